/*
 * Turns the tree of a test suite into flat records: a global one, one for every subtest and
 * testcase, and a summary. VemoRecords::generate_vemo_results walks scripts, testcases and
 * subtests, and the record builders collect named fields into a map that the library object
 * converts into a record. A required field of the wrong kind raises an exception that nothing here
 * catches, so a single bad time stamp ends the whole generation. Replacing NUL characters is a
 * separate pass over finished records, which the generation does not run itself.
 */
#include "server/reports/vemo_records.hpp"

#include "infra/infra.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/text_case.hpp"
#include "platform/utf8.hpp"
#include "results/summary.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/partverdict.hpp"
#include "testscript/result.hpp"
#include "testsuite/taskrun.hpp"

namespace ledgra {
namespace {

using platform::TypeError;

// The summary and the results write times differently: 5 March 2024, 14:07:09 is "Mar-05-24
// 14:07:09" in the summary and "2024-03-05 14:07:09" in a result.
constexpr std::string_view SUMMARY_TIME_FORMAT = "%b-%d-%y %H:%M:%S";
constexpr std::string_view RESULT_TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

// A time field written with `pattern`; a field that holds no time fails.
std::string time_text(const LedgraNode& elt, std::string_view field, std::string_view pattern) {
    // The message carries the node's type, the field and the value found, because the exception
    // leaves the generation without further context about which element was at fault.
    const Value& value = elt.get(field);
    if (!value.is_datetime())
        throw TypeError(elt._get_type_as_str() + " has no " + std::string(field) + " to write (it is " +
                        platform::quoted_form(value) + ")");
    return platform::format_datetime(value.as_datetime(), pattern);
}

// A missing field and one that is not a list both give null, so callers treat either as having no
// children. The pointer leads into the node and is good only while the node keeps that list.
const List* list_field(const LedgraNode& elt, std::string_view field) {
    const Value* value = elt.find(field);
    return value && value->is_list() ? &value->as_list() : nullptr;
}

// The id of a testcase or subtest as the client gave it.
const Value& id_name(const VerdictCore& test) {
    // The result refers into the id node's attributes, so it stays valid only as long as the tree
    // holds that node; the local pointer ends with this function.
    auto id = test.initinfo()->id();
    if (!id->attrs) throw platform::KeyError("name");
    return id->attrs->at("name");
}

// The testscript of a testcase (its parent) or of a subtest (its testcase's parent).
std::shared_ptr<TestScript> testscript_of(const VerdictCore& test) {
    // One step up finds the script of a testcase, two steps up that of a subtest. A test without a
    // parent, or with other nodes above it, ends in the AttributeError.
    NodePtr parent = test.get_parent();
    if (auto script = node_cast<TestScript>(parent)) return script;
    if (auto script = node_cast<TestScript>(parent ? parent->get_parent() : nullptr)) return script;
    throw platform::AttributeError(test.repr() + " is not held by a testscript");
}

// A node without runinfo adds nothing.
void append_own_diags(const LedgraNode& elt, std::vector<std::string>& out) {
    auto runinfo = elt.get_node<RunInfo>("runinfo");
    if (!runinfo) return;
    const auto& items = runinfo->diags()->items;
    out.insert(out.end(), items.begin(), items.end());
}

// The texts of every step below `top`, then those of `top` itself.
void append_diags_below_and_own(const LedgraNode& top, std::vector<std::string>& out) {
    // A node on the way down and the index of its next step to visit. The explicit stack takes the
    // place of recursion, so deeply nested steps do not use up the call stack.
    struct Frame {
        const LedgraNode* elt;
        size_t next_step;
    };
    // Texts come out children first: for a top T with steps A and B, where A holds A1, the order
    // is A1, A, B, T.
    std::vector<Frame> stack{{&top, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const List* steps = list_field(*frame.elt, "caseacts");
        if (steps && frame.next_step < steps->size()) {
            // The index advances before the push, since push_back may move the frames and leave
            // the reference `frame` dangling; the loop then fetches it anew. The stack keeps plain
            // pointers, so the tree must stay unchanged during the walk. Items that are not nodes
            // are passed over.
            if (auto step = (*steps)[frame.next_step++].node_as<LedgraNode>()) stack.push_back({step.get(), 0});
            continue;
        }
        append_own_diags(*frame.elt, out);
        stack.pop_back();
    }
}

}  // namespace

// Gathers the texts section by section, in list order. The runinfo of the test itself is not read,
// and a test without sections gives an empty list.
std::vector<std::string> diag_texts(const VerdictCore& test) {
    std::vector<std::string> out;
    if (const List* sections = list_field(test, "sections"))
        for (const Value& item : *sections)
            if (auto section = item.node_as<LedgraNode>()) append_diags_below_and_own(*section, out);
    return out;
}

namespace {

// Works in place and descends through nested maps and lists, adding up the replacements. Only the
// values of a map are repaired, not its keys.
size_t replace_nul_characters(Value& value) {
    size_t replaced = 0;
    // The search comes first so that a text without NUL is neither copied nor reassigned.
    if (value.is_text() && value.as_text().find('\0') != std::string::npos) {
        std::string text;
        replaced = platform::append_nul_replaced(text, value.as_text());
        value = Value(std::move(text));
    } else if (value.is_map()) {
        for (auto& entry : value.as_map()) replaced += replace_nul_characters(entry.second);
    } else if (value.is_list()) {
        for (Value& item : value.as_list()) replaced += replace_nul_characters(item);
    }
    return replaced;
}

}  // namespace

size_t replace_nul_characters(VemoResults& records) {
    size_t replaced = 0;
    // The calls inside pass a Value, which selects the overload above rather than this function.
    auto repair = [&replaced](Record& record) {
        for (auto& entry : record.fields) replaced += replace_nul_characters(entry.second);
    };
    repair(records.global);
    for (Record& record : records.results) repair(record);
    repair(records.summary);
    return replaced;
}

VemoRecords::VemoRecords(const VemoLibrary& library, std::string test_host)
    : library_(library), test_host_(std::move(test_host)) {}

// Subtests precede their testcase: a testcase T with subtests S1 and S2 yields the records S1, S2,
// T. Items of an unexpected node type are skipped, while testcases and subtests must be present as
// lists.
VemoResults VemoRecords::generate_vemo_results(const TestSuite& suite) const {
    VemoResults out{global_record(suite), {}, {}};
    for (const Value& script_item : std::static_pointer_cast<TaskRun>(suite.taskrun())->testscripts()) {
        auto script = script_item.node_as<TestScript>();
        if (!script) continue;
        for (const Value& case_item : script->get("testcases").as_list()) {
            auto testcase = case_item.node_as<CaseVerdict>();
            if (!testcase) continue;
            for (const Value& sub_item : testcase->get("subtests").as_list())
                if (auto subtest = sub_item.node_as<PartVerdict>())
                    out.results.push_back(get_vemo_resultrecord(*subtest));
            out.results.push_back(get_vemo_resultrecord(*testcase));
        }
    }
    out.summary = summary_record(suite);
    return out;
}

Record VemoRecords::global_record(const TestSuite& suite) const {
    Map fields;
    // The suite's name is set first, so an attribute called test_suite replaces it; among
    // attributes of equal name the last one counts.
    fields.set("test_suite", suite.initinfo()->get("name"));
    for (const Value& item : suite.vemo()->get("attributes").as_list()) {
        auto attribute = item.node_as<LedgraNode>();
        if (!attribute) continue;
        // An attribute node without attrs gets an empty Value here, which then fails the text
        // check instead of dereferencing null. The conditional yields a temporary whose life the
        // reference extends.
        const Value& name = attribute->attrs ? attribute->attrs->at("name") : Value();
        if (!name.is_text())
            throw TypeError("a test-management attribute's name must be a text, not " + platform::quoted_form(name));
        fields.set(name.as_text(), attribute->get("value"));
    }
    // An attribute may have supplied the map already; the archive file then
    // joins it unless it names one of its own.
    const Value& archive = suite.get("archivefile");
    // The pointer leads into `fields`, so the archive file is added to the map already stored
    // there.
    if (Value* custom = fields.find("custom_attr_c")) {
        if (!custom->is_map())
            throw TypeError("custom_attr_c must be a map to take archive_file, not " + platform::quoted_form(*custom));
        if (!custom->as_map().contains("archive_file")) custom->as_map().set("archive_file", archive);
    } else {
        fields.set("custom_attr_c", Map{{"archive_file", archive}});
    }
    return library_.GlobalRecord(std::move(fields));
}

Record VemoRecords::summary_record(const TestSuite& suite) const {
    auto info = suite.initinfo();
    auto summary = std::static_pointer_cast<Summary>(suite.summary());
    // `count` hands on the counter as the summary holds it, while `sum` always yields an integer.
    // With passed as the text "7" and passx as 2, num_successes is 9.
    auto count = [&](std::string_view name) { return summary->item(name); };
    // Counted as the summary's own total counts them: a text of digits as its
    // number, none and any other text as 0.
    auto sum = [&](std::initializer_list<std::string_view> names) {
        int64_t total = 0;
        for (std::string_view name : names) total += summary->counter_int(name);
        return Value(total);
    };
    Map fields{
        {"vek_user", info->get("submitter")},
        {"vek_version", info->vek()->get("version")},
        {"cli_arguments", info->params()->get("cli")},
        {"test_bed", info->get("testbed")},
        {"suite_file_name", info->get("jobid")},
        {"submitter", info->get("submitter")},
        {"test_host", test_host_},
        {"arch_file", suite.get("archivefile")},
        {"start_time", time_text(suite, "starttime", SUMMARY_TIME_FORMAT)},
        {"num_scripts", sum({"passed", "passx", "aborted", "errored", "skipped", "failed", "blocked"})},
        {"num_successes", sum({"passed", "passx"})},
        {"num_failures", count("failed")},
        {"num_aborted", count("aborted")},
        {"num_never_ran", count("blocked")},
        {"num_crashes", count("errored")},
        {"num_pauses", 0},
        {"num_reloads", 0},
        {"num_skipped", count("skipped")},
        {"end_time", time_text(suite, "stoptime", SUMMARY_TIME_FORMAT)},
    };
    return library_.SummaryRecord(std::move(fields));
}

Record VemoRecords::get_vemo_resultrecord(const VerdictCore& test) const {
    auto info = test.initinfo();
    // A copy, because a subtest's id is rebuilt below and the name in the tree must stay as it is.
    Value id = id_name(test);
    if (element_cast<PartVerdict>(&test)) {
        auto testcase = node_cast<CaseVerdict>(test.get_parent());
        if (!testcase) throw platform::AttributeError(test.repr() + " is not held by a testcase");
        // The testcase's name qualifies the subtest's: testcase "login", subtest "retry" and
        // variance "v=2" give "login.retry(v=2)". An empty variance leaves out the parentheses.
        std::string text = platform::text_form(id_name(*testcase)) + "." + platform::text_form(id);
        const Value& variance = info->id()->get("variance");
        if (variance.truthy()) text += "(" + platform::text_form(variance) + ")";
        id = text;
    }
    auto script = testscript_of(test)->initinfo()->get_node<Script>("script");
    const Value& pargs = info->get("pargs");
    std::string diag;
    std::vector<std::string> diags = diag_texts(test);
    // The line break goes only between texts: "a" and "b" become two lines without a trailing
    // break, and no texts leave an empty string.
    for (size_t i = 0; i < diags.size(); ++i) diag += (i ? "\n" : "") + diags[i];

    // The result is written in capitals, so "passed" becomes "PASSED", and pargs that count as
    // false become an empty text.
    Map fields{
        {"descr", info->get("description")},
        {"id", id},
        {"starttime", time_text(test, "starttime", RESULT_TIME_FORMAT)},
        {"stoptime", time_text(test, "stoptime", RESULT_TIME_FORMAT)},
        {"logfile", info->get_node<LogFile>("logfile")->get("filepath")},
        {"name", info->get("name")},
        {"pargs", pargs.truthy() ? pargs : Value("")},
        {"result", platform::upper_case_of(test.get_node<Result>("result")->get("value"))},
        {"script", script->get("path")},
        {"script_version", script->get("version")},
        {"swversion", info->get("swversion")},
        {"hwversion", info->get("hwversion")},
        {"fwversion", info->get("fwversion")},
        {"tstversion", info->get("tstversion")},
        {"diag", diag},
    };
    // Extra fields follow; one of an existing name replaces it in place.
    if (const Value& extra = test.get("vemoextra"); extra.is_map())
        for (const auto& [name, value] : extra.as_map()) fields.set(name, value);
    return library_.ResultRecord(std::move(fields));
}

}  // namespace ledgra
