#include "server/reports/xunit_report.hpp"

#include <array>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "platform/xmlnode.hpp"
#include "results/summary.hpp"
#include "server/ledgrad.hpp"
#include "server/reports/xml_reports.hpp"
#include "testscript/result.hpp"
#include "testscript/verdictcore.hpp"

namespace ledgra {

namespace {

// A testscript's sections, list by list in this order.
constexpr std::array<const char*, 5> SECTION_LISTS = {"commonSetup", "commonVerify", "commonModify", "testcases",
                                                      "commonCleanup"};

constexpr std::string_view STDOUT_TEXT = "# FIXME: fill this with the STDOUT of the test run";
constexpr std::string_view STDERR_TEXT = "# FIXME: fill this with the STDERR of the test run";

// The page's fields: {title}, the seven counters, {success_rate:.2f} and
// the icon. The lines keep their leading blanks; no line feed at the end.
constexpr std::string_view PAGE_TEMPLATE =
    "<style type='text/css'>\n"
    "    div#main-panel-content>table table{{min-width:580px;}}\n"
    "    div#main-panel-content>table table tbody td.tdFirst{{width:141px;}}\n"
    "    div#main-panel-content>table.tblReport {{margin-top: 1em; margin-left: 1em;}}\n"
    "</style>\n"
    "<table class='tblReport'>\n"
    "    <tbody>\n"
    "        <tr>\n"
    "            <td class='tdFirst'>\n"
    "                <img style=\"width: 48px; height: 48px;\n"
    "                           \"src=\n"
    "                           \"{icon}\"\n"
    "                />\n"
    "            </td>\n"
    "            <td>\n"
    "                {title} (P: {passed}, Px: {passx},\n"
    "                         F: {failed},\n"
    "                         S: {skipped}, B: {blocked},\n"
    "                         E: {errored}, A: {aborted})\n"
    "                <br /><b>Success Rate</b>: {success_rate:.2f}%\n"
    "            </td>\n"
    "        </tr>\n"
    "    </tbody>\n"
    "</table>";

std::shared_ptr<TestSuite> testsuite_of(const Ledgra& root) {
    auto ts = node_cast<TestSuite>(root.testsuite);
    if (!ts) throw platform::TypeError("the report root holds no testsuite container");
    return ts;
}

// The fields the walk reads from every section, looked up once.
const FieldName STARTTIME("starttime");
const FieldName STOPTIME("stoptime");
const FieldName EXTRA("extra");
const FieldName INITINFO("initinfo");
const FieldName NAME("name");
const FieldName RESULT("result");
const FieldName VALUE("value");

// A field that holds no element of the expected class.
platform::AttributeError no_element(const LedgraNode& node, const FieldName& field) {
    return platform::AttributeError(
        fmt::format("'{}' object has no element '{}'", node._get_type_as_str(), field.text()));
}

// The element in `field`; the tree holds it for the whole request, so no
// reference is taken.
template <class T = LedgraNode>
const T& required(const LedgraNode& node, const FieldName& field) {
    const T* child = element_of<T>(node.get(field));  // AttributeError when absent
    if (!child) throw no_element(node, field);
    return *child;
}

// The section's result word. A stopped section keeps its result record as
// the tuple of its values; reading it there leaves it so, and reads memory
// laid out while the run went, not a record made anew for the report.
const Value& result_word(const LedgraNode& section) {
    auto [record, word] = section.record_field(RESULT, VALUE);
    if (!element_cast<Result>(record)) throw no_element(section, RESULT);
    return word ? *word : record->get(VALUE);  // the missing field's error
}

// A testcase is named by its init-info, a common section by its id. The
// value stays in the tree, which outlives the request.
const Value& section_name(const LedgraNode& section) {
    if (element_cast<VerdictCore>(&section)) return required(section, INITINFO).get(NAME);
    return section.get(NAME);
}

// The last dotted piece of the section's "module" extra; none when the
// section declares no module as a text.
std::optional<std::string_view> module_of(const LedgraNode& section) {
    const Value& extra = section.get(EXTRA);
    if (!extra.is_map()) return std::nullopt;
    const Value* module = extra.as_map().find("module");
    if (!module || !module->is_text()) return std::nullopt;
    std::string_view text = module->as_text();
    size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

double elapsed_seconds(const LedgraNode& section) {
    Duration d = section.get(STOPTIME).as_datetime() - section.get(STARTTIME).as_datetime();
    return static_cast<double>(d.micros) / 1e6;
}

// The kind of information a result word adds; none leaves the case passed.
std::optional<JUnitCase::Outcome> outcome_of(const Value& word) {
    using Outcome = JUnitCase::Outcome;
    if (!word.is_text()) return std::nullopt;
    // A view compares lengths first: most words are "passed".
    const std::string_view w = word.as_text();
    if (w == "failed") return Outcome::Failure;
    if (w == "errored" || w == "aborted") return Outcome::Error;
    if (w == "skipped" || w == "blocked") return Outcome::Skipped;
    return std::nullopt;
}

// The parts of a section link that are the same for the whole request.
struct LinkBase {
    std::string url;  // `lumet_url`, the empty text when absent or nil
    bool extended;    // whether sections get their parameters

    explicit LinkBase(const Map& request) {
        const Value* given = request.find("lumet_url");
        url = given && given->is_text() ? given->as_text() : std::string();
        extended = url.rfind("http", 0) == 0;
    }
    std::string link(std::string_view taskid, std::string_view section_name) const;
};

struct SectionRef {
    const platform::Object* object;
    const char* list_name;
};

// Sections lie far apart in a large tree. While one is read, the next four
// are fetched, each a step further the nearer it comes: its object, its
// field store, the records read from it, then their field stores.
void prefetch_ahead(const std::vector<SectionRef>& sections, size_t i) {
    auto ahead = [&](size_t steps) {
        return i + steps < sections.size() ? element_cast(sections[i + steps].object) : nullptr;
    };
    if (i + 4 < sections.size()) LedgraNode::prefetch_object(sections[i + 4].object);
    if (const LedgraNode* next = ahead(3)) next->prefetch_fields();
    if (const LedgraNode* next = ahead(2)) {
        next->prefetch_element(INITINFO);
        next->prefetch_element(RESULT);
    }
    if (const LedgraNode* next = ahead(1)) {
        next->prefetch_element_fields(INITINFO);
        next->prefetch_element_fields(RESULT);
    }
}

JUnitSuite suite_of(const TestScript& script, size_t number, const LinkBase& links, platform::Logger& log) {
    const std::string taskid = platform::text_form(required(script, INITINFO).get("taskid"));
    std::set<std::string, std::less<>> modules;
    std::vector<SectionRef> sections;
    for (const char* list_name : SECTION_LISTS)
        for (const Value& item : script.get(list_name).as_list())
            sections.push_back({item.is_node() ? item.as_object().get() : nullptr, list_name});
    std::vector<JUnitCase> cases;
    cases.reserve(sections.size());
    for (size_t i = 0; i < sections.size(); ++i) {
        prefetch_ahead(sections, i);
        const LedgraNode* section = element_cast(sections[i].object);
        if (!section)
            throw platform::TypeError(fmt::format("'{}' holds a value that is no element", sections[i].list_name));
        double seconds = elapsed_seconds(*section);
        if (auto module = module_of(*section)) {
            if (modules.find(*module) == modules.end()) modules.emplace(*module);
        } else {
            log.log_with(platform::LogLevel::Debug, [section](std::string& out) {
                out += "No testcase module declared for section ";
                section->append_repr(out);
                out += '.';
            });
        }
        const Value& name_value = section_name(*section);
        std::string name_text = name_value.is_text() ? std::string() : platform::text_form(name_value);
        const std::string& name = name_value.is_text() ? name_value.as_text() : name_text;
        std::string case_name = pad_number(i + 1);
        case_name += '_';
        case_name += name;
        JUnitCase& c = cases.emplace_back(std::move(case_name), std::nullopt, seconds, STDOUT_TEXT, STDERR_TEXT);
        // Only the cases with information show the link.
        const Value& word = result_word(*section);
        auto outcome = outcome_of(word);
        if (!outcome) continue;
        std::string message = "Test " + word.as_text();
        std::string output = " Please see the lumet link to view the log: " + links.link(taskid, name);
        switch (*outcome) {
            case JUnitCase::Outcome::Failure: c.add_failure_info(std::move(message), std::move(output)); break;
            case JUnitCase::Outcome::Error: c.add_error_info(std::move(message), std::move(output)); break;
            case JUnitCase::Outcome::Skipped: c.add_skipped_info(std::move(message), std::move(output)); break;
        }
    }
    std::string suite_name = modules.size() == 1 ? *modules.begin() : taskid;
    return JUnitSuite(pad_number(number) + "_" + suite_name, std::move(cases));
}

std::string html_escaped(std::string_view text, size_t& replaced) {
    std::string out;
    replaced += platform::append_xml_escaped(out, text, {.attribute = true});
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string path_in(const std::string& logsdir, std::string_view file) {
    return (std::filesystem::path(logsdir) / file).string();
}

}  // namespace

std::string LinkBase::link(std::string_view taskid, std::string_view section_name) const {
    if (!extended) return url;
    std::string out = url;
    out.append("&t=").append(taskid).append("&tc=").append(section_name).append("&top=tc");
    replace_all(out, "resultsviewer.faces", "Vantpane.jsp");
    return out;
}

std::string get_lumet_url(const Map& request, const Value& taskid, const Value& section_name) {
    return LinkBase(request).link(platform::text_form(taskid), platform::text_form(section_name));
}

std::vector<JUnitSuite> xunit_suites(const Ledgra& root, const Map& request, platform::Logger& log) {
    auto ts = testsuite_of(root);
    const LinkBase links(request);
    std::vector<JUnitSuite> suites;
    size_t number = 0;
    for (const Value& item : ts->taskrun()->get("testscripts").as_list()) {
        auto script = item.node_as<TestScript>();
        if (!script) throw platform::TypeError("the job run holds a testscript that is no TestScript");
        suites.push_back(suite_of(*script, ++number, links, log));
    }
    return suites;
}

platform::XmlText summary_page(const Ledgra& root, const Map& request) {
    auto ts = testsuite_of(root);
    const Summary& summary = required<Summary>(*ts, FieldName("summary"));
    platform::XmlText page;
    std::string title = html_escaped(platform::text_form(required(*ts, INITINFO).get(NAME)), page.replaced);
    if (const Value* url = request.find("lumet_url")) {
        std::string href = url->is_text() ? url->as_text() : std::string();
        title = "<a href=\"" + html_escaped(href, page.replaced) + "\">" + title + "</a>";
    }
    // Counters are whole numbers unless a client set one to a text.
    auto counter = [&](const char* name) {
        return html_escaped(platform::text_form(summary.item(name)), page.replaced);
    };
    page.text = fmt::format(PAGE_TEMPLATE, fmt::arg("icon", SUMMARY_PAGE_ICON), fmt::arg("title", title),
                            fmt::arg("passed", counter("passed")), fmt::arg("passx", counter("passx")),
                            fmt::arg("failed", counter("failed")), fmt::arg("skipped", counter("skipped")),
                            fmt::arg("blocked", counter("blocked")), fmt::arg("errored", counter("errored")),
                            fmt::arg("aborted", counter("aborted")),
                            fmt::arg("success_rate", summary.item("success_rate").as_double()));
    return page;
}

void write_xunit_report(const Ledgra& root, const Map& request, const std::string& logsdir, platform::Logger& log) {
    std::vector<JUnitSuite> suites = xunit_suites(root, request, log);
    platform::AtomicFile xunit(path_in(logsdir, XUNIT_FILE));
    size_t replaced = JUnitXmlWriter::write(suites, [&xunit](std::string_view piece) { xunit.write(piece); });
    xunit.commit();
    warn_replaced(replaced, XUNIT_FILE);
    platform::XmlText page = summary_page(root, request);
    warn_replaced(page.replaced, SUMMARY_PAGE_FILE);
    platform::write_file_atomically(path_in(logsdir, SUMMARY_PAGE_FILE), page.text);
}

}  // namespace ledgra
