#include "server/reports/xml_reports.hpp"

#include "platform/containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "platform/logging.hpp"
#include "results/summary.hpp"

namespace ledgra {

namespace {

// The text of an init-info field as the summary writes it: a text as it
// is, anything else (none, false) as nothing.
std::string text_or_empty(const LedgraNode& node, std::string_view field) {
    const Value* v = node.find(field);
    return v && v->is_text() ? v->as_text() : std::string();
}

void warn_replaced(const platform::XmlText& text, std::string_view file) {
    if (text.replaced == 0) return;
    platform::get_logger("zorvat.ledgra.ledgrad")
        .warning(std::string(file) + ": " + std::to_string(text.replaced) +
                 " character(s) that XML 1.0 cannot hold were written as U+FFFD");
}

}  // namespace

platform::XmlText resultsdetails_text(Ledgra& root) {
    auto doc = root.generate_dom();
    return platform::pretty_xml(doc->document_element());
}

platform::XmlText resultssummary_text(Ledgra& root) {
    auto ts = std::dynamic_pointer_cast<TestSuite>(root.testsuite);
    if (!ts) throw platform::TypeError("the report root holds no testsuite container");
    auto info = ts->initinfo();
    pugi::xml_document doc;
    pugi::xml_node summary_root = doc.append_child("jobSummary");
    summary_root.append_attribute("archiveFilename").set_value(text_or_empty(*ts, "archivefile").c_str());
    summary_root.append_attribute("vekTreePath").set_value(text_or_empty(*info->vek(), "path").c_str());
    std::string job_name = text_or_empty(*info, "name");
    std::string image = text_or_empty(*info, "image");
    auto append_text = [&](const char* name, const std::string& text) {
        pugi::xml_node node = summary_root.append_child(name);
        if (!text.empty()) node.text().set(text.c_str());
    };
    append_text("jobName", job_name);
    append_text("image", image);
    ts->get_node<Summary>("summary")->generate_resultsonly_dom(summary_root);
    for (const char* field : {"starttime", "stoptime", "runtime"}) ts->generate_simple_elt_dom(summary_root, field);
    for (const char* field : {"testbed", "release", "submitter", "user"})
        info->generate_simple_elt_dom(summary_root, field);
    append_text("debugProfile", "0");
    auto hosts = info->get_node<PlainSeq>("hosts");
    if (hosts && hosts->size() > 0) {
        hosts->generate_dom(summary_root);
    } else {
        summary_root.append_child("host");
    }
    return platform::pretty_xml(summary_root);
}

void write_xml_reports(Ledgra& root, const std::string& logsdir) {
    platform::XmlText details = resultsdetails_text(root);
    warn_replaced(details, RESULTS_DETAILS_FILE);
    platform::write_file_atomically(logsdir + "/" + std::string(RESULTS_DETAILS_FILE), details.text);
    platform::XmlText summary = resultssummary_text(root);
    warn_replaced(summary, RESULTS_SUMMARY_FILE);
    platform::write_file_atomically(logsdir + "/" + std::string(RESULTS_SUMMARY_FILE), summary.text);
}

}  // namespace ledgra
