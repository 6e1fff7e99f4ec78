/*
 * Produces the two XML reports of a run from the report tree. The detailed report is streamed by
 * the tree itself through write_root, either into memory or piece by piece into a file; the
 * summary is put together here from the testsuite, its init-info and its Summary, and is held in
 * memory. Each writer counts the characters it had to replace, and write_xml_reports passes that
 * count on to warn_replaced for the file concerned.
 */
#include "server/reports/xml_reports.hpp"

#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "platform/logging.hpp"
#include "results/summary.hpp"

namespace ledgra {

namespace {

// The text of an init-info field as the summary writes it: a text as it
// is, anything else (none, false) as nothing.
std::string text_or_empty(const LedgraNode& node, std::string_view field) {
    // An absent field is treated like one that holds no text, so callers need no check of their
    // own.
    const Value* v = node.find(field);
    return v && v->is_text() ? v->as_text() : std::string();
}

}  // namespace

void warn_replaced(size_t replaced, std::string_view file) {
    if (replaced == 0) return;
    platform::get_logger("zorvat.ledgra.ledgrad")
        .warning(std::string(file) + ": " + std::to_string(replaced) +
                 " character(s) that XML 1.0 cannot hold were written as U+FFFD");
}

// The text is streamed straight from the report elements: the same rule
// that builds the element tree, without holding the tree.
platform::XmlText resultsdetails_text(Ledgra& root) {
    platform::XmlTextWriter writer;
    root.write_root(writer.document());
    platform::XmlText result;
    // The count is read after finish(), when the whole text has passed through the writer.
    result.text = writer.finish();
    result.replaced = writer.replaced();
    return result;
}

size_t write_resultsdetails(Ledgra& root, platform::AtomicFile& file) {
    // The writer keeps a reference to `file` and hands it each piece as it comes. Nothing is
    // committed here: that is left to the caller, once this function has returned without an
    // exception.
    platform::XmlTextWriter writer([&file](std::string_view piece) { file.write(piece); });
    root.write_root(writer.document());
    writer.finish();
    return writer.replaced();
}

// Streamed like the details, so a text reaches the file whole, a NUL in it
// included (as U+FFFD).
platform::XmlText resultssummary_text(Ledgra& root) {
    auto ts = node_cast<TestSuite>(root.testsuite);
    if (!ts) throw platform::TypeError("the report root holds no testsuite container");
    auto info = ts->initinfo();
    platform::XmlTextWriter writer;
    platform::XmlNode summary_root = writer.document().append_child("jobSummary");
    summary_root.append_attribute("archiveFilename").set_value(text_or_empty(*ts, "archivefile"));
    summary_root.append_attribute("vekTreePath").set_value(text_or_empty(*info->vek(), "path"));
    std::string job_name = text_or_empty(*info, "name");
    std::string image = text_or_empty(*info, "image");
    auto append_text = [&](const char* name, const std::string& text) {
        // The element is appended before the text is tested, so an empty job name or image still
        // shows up as an element without content.
        platform::XmlNode node = summary_root.append_child(name);
        if (!text.empty()) node.text().set(text);
    };
    append_text("jobName", job_name);
    append_text("image", image);
    ts->get_node<Summary>("summary")->generate_resultsonly_dom(summary_root);
    for (const char* field : {"starttime", "stoptime", "runtime"}) ts->generate_simple_elt_dom(summary_root, field);
    for (const char* field : {"testbed", "release", "submitter", "user"})
        info->generate_simple_elt_dom(summary_root, field);
    append_text("debugProfile", "0");
    // With no hosts, whether the sequence is missing or empty, one empty `host` element is written
    // in its place.
    auto hosts = info->get_node<PlainSeq>("hosts");
    if (hosts && hosts->size() > 0) {
        hosts->generate_dom(summary_root);
    } else {
        summary_root.append_child("host");
    }
    platform::XmlText result;
    result.text = writer.finish();
    result.replaced = writer.replaced();
    return result;
}

void write_xml_reports(Ledgra& root, const std::string& logsdir) {
    platform::AtomicFile details(logsdir + "/" + std::string(RESULTS_DETAILS_FILE));
    size_t replaced = write_resultsdetails(root, details);
    details.commit();
    warn_replaced(replaced, RESULTS_DETAILS_FILE);
    // The summary is complete in memory before its file is touched, so an exception while it is
    // built leaves an earlier summary file as it was.
    platform::XmlText summary = resultssummary_text(root);
    warn_replaced(summary.replaced, RESULTS_SUMMARY_FILE);
    platform::write_file_atomically(logsdir + "/" + std::string(RESULTS_SUMMARY_FILE), summary.text);
}

}  // namespace ledgra
