// The setters of the test system, the test-management settings and the
// keyword setter, and the start requests that keep a value as received, over
// XML-RPC: a value the detailed report could not write (or a reader of the
// test-management records or an answer could not read) is refused with
// fault 1 and nothing of the request is kept, so every report and every
// answer is still given after it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "platform/rpc/rpc_client.hpp"
#include "tests/server/program_run.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;
using platform::List;
using platform::Map;
using platform::Value;
using testing_support::fault_text;
using testing_support::ProgramRun;

enum class Where { Suite, Script, SharedStage, Testcase, Subtest, Section, Step };

struct Refusal {
    Where where;
    const char* request;
    Map args;  // beside the refused value, one that would be kept on its own
    const char* message;  // "Kind'>:text" of the fault "<class 'Kind'>:Kind(arguments): text"
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) {
    return os << r.request << " " << platform::quoted_form(Value(r.args));
}

Value list(std::initializer_list<Value> items) { return List(items); }

// Stands for the client log in a row's arguments: a start that the check
// let through would open.
const Value CLIENT_LOG("(the client log)");

Map attribute(Value name, Value value) { return Map{{"name", std::move(name)}, {"value", std::move(value)}}; }

const Map KEPT_VEMO{{"dnsname", "kept?"}, {"post", Map{{"status", "kept?"}}}};

// `kept` with `key` set to `value`.
Map with(Map kept, const char* key, Value value) {
    kept.set(key, std::move(value));
    return kept;
}

const Refusal REFUSALS[] = {
    // A handler section whose name no table checks writes it in its text
    // form; a list or a map would be read as names of its fields.
    {Where::Suite, "start_setuphandler", Map{{"name", list({"a", "b"})}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got list, for name"},
    {Where::Suite, "start_setuphandler", Map{{"name", list({"initinfo"})}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got list, for name"},
    {Where::Suite, "start_postrunhandler", Map{{"name", list({"starttime"})}, {"logfilepath", Value()}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got list, for name"},
    {Where::Suite, "start_postrunhandler", Map{{"name", Map{{"a", 1}}}, {"logfilepath", ""}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got dict, for name"},
    {Where::Testcase, "start_posttestcasehandler", Map{{"name", list({1})}, {"logfilepath", ""}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got list, for name"},
    // The answers key each test by its id.
    {Where::Script, "start_testcase", Map{{"tcid", Value()}, {"logfilepath", CLIENT_LOG}},
     "TypeMismatchError'>:Expecting str, Got NoneType, for tcid"},
    {Where::Testcase, "start_subtest", Map{{"subtcid", Value()}, {"logfilepath", CLIENT_LOG}},
     "TypeMismatchError'>:Expecting str, Got NoneType, for subtcid"},
    {Where::Suite, "set_vemo", Map{{"dnsname", list({"a"})}, {"post", Map{{"status", "kept?"}}}},
     "TypeMismatchError'>:Expecting str, Got list, for dnsname"},
    {Where::Suite, "set_vemo", Map{{"dnsname", "kept?"}, {"post", Map{{"status", list({"a"})}}}},
     "TypeMismatchError'>:Expecting str, Got list, for status"},
    {Where::Suite, "set_vemo", Map{{"dnsname", "kept?"}, {"post", Map{{"cmd", Map{}}}}},
     "TypeMismatchError'>:Expecting str, Got dict, for cmd"},
    {Where::Suite, "set_vemo", with(KEPT_VEMO, "bgPost", list({"a"})),
     "TypeMismatchError'>:Expecting bool, Got list, for bgPost"},
    {Where::Suite, "set_vemo", with(KEPT_VEMO, "attributes", List{Value(Map{{"name", "rel"}})}),
     "DictMissingMandatoryKeyError'>:Key value was not provided."},
    {Where::Suite, "set_vemo", with(KEPT_VEMO, "attributes", List{Value(Map{{"value", "7"}})}),
     "DictMissingMandatoryKeyError'>:Key name was not provided."},
    {Where::Suite, "set_vemo", with(KEPT_VEMO, "attributes", attribute("rel", "7")),
     "TypeMismatchError'>:Expecting list, Got dict, for attributes"},
    {Where::Suite, "set_vemo", with(KEPT_VEMO, "attributes", list({"rel"})),
     "TypeMismatchError'>:Expecting dict, Got str, for attributes"},
    {Where::Suite, "set_vemo", with(KEPT_VEMO, "attributes", Value()),
     "TypeMismatchError'>:Expecting list, Got NoneType, for attributes"},
    {Where::Suite, "set_vemo",
     with(KEPT_VEMO, "attributes", List{Value(attribute("rel", "7")), Value(attribute(list({"a"}), "7"))}),
     "TypeMismatchError'>:Expecting str, Got list, for name"},
    {Where::Suite, "set_vemo", with(KEPT_VEMO, "attributes", List{Value(attribute(Value(), "7"))}),
     "TypeMismatchError'>:Expecting str, Got NoneType, for name"},
    // The test-management records add the archive file to this map.
    {Where::Suite, "set_vemo", with(KEPT_VEMO, "attributes", List{Value(attribute("custom_attr_c", "text"))}),
     "TypeMismatchError'>:Expecting dict, Got str, for custom_attr_c"},
    {Where::Suite, "set_vek", Map{{"path", list({"a"})}, {"version", "kept?"}},
     "TypeMismatchError'>:Expecting str, Got list, for path"},
    {Where::Suite, "set_vek", Map{{"path", "kept?"}, {"version", 9}},
     "TypeMismatchError'>:Expecting str, Got int, for version"},
    {Where::Suite, "set_vek", Map{{"version", "kept?"}, {"package", Map{{"name", list({"a"})}}}},
     "TypeMismatchError'>:Expecting str, Got list, for name"},
    {Where::Suite, "set_vek", Map{{"version", "kept?"}, {"package", Map{{"name", "core"}, {"version", list({})}}}},
     "TypeMismatchError'>:Expecting str, Got list, for version"},
    {Where::Suite, "set_vek", Map{{"version", "kept?"}, {"package", "core"}},
     "TypeMismatchError'>:Expecting dict, Got str, for package"},
    {Where::Suite, "add_vek_packages", Map{{"packages", List{list({list({"a"}), "1"})}}},
     "TypeMismatchError'>:Expecting str, Got list, for name"},
    {Where::Suite, "add_vek_packages", Map{{"packages", List{list({"core", "1"}), list({"net", Map{}})}}},
     "TypeMismatchError'>:Expecting str, Got dict, for version"},
    {Where::Suite, "set_attribute", Map{{"archivefile", "kept?"}, {"abort", Map{{"type", 5}}}},
     "TypeMismatchError'>:Expecting str, Got int, for type"},
    // The id record is checked before the name beside it is kept.
    {Where::SharedStage, "set_attribute", Map{{"name", "kept?"}, {"id", Map{{"idtypevalue", 5}}}},
     "TypeMismatchError'>:Expecting str, Got int, for idtypevalue"},
    {Where::Testcase, "set_attribute", Map{{"description", "kept?"}, {"variance", list({"a"})}},
     "TypeMismatchError'>:Expecting [str, bool], Got list, for variance"},
    // A record refused after the values before it would have been kept.
    {Where::Testcase, "set_attribute", Map{{"description", "kept?"}, {"result", Map{{"mode", "auto"}}}},
     "MissingArgError'>:Argument value not provided"},
    {Where::Testcase, "set_attribute",
     Map{{"description", "kept?"}, {"comment", "kept?"}, {"abort", Map{{"condition", Map{}}}}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got dict, for condition"},
    {Where::Testcase, "set_runinfo", Map{{"comment", "kept?"}, {"abort", Map{{"condition", list({"a"})}}}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got list, for condition"},
    {Where::Testcase, "set_runinfo", Map{{"comment", "kept?"}, {"pause", Map{{"pausefile", list({})}}}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got list, for pausefile"},
    {Where::Testcase, "set_runinfo",
     Map{{"pause", Map{{"condition", "kept?"}}}, {"customKv", Map{{"name", "n"}, {"value", 5}}}},
     "TypeMismatchError'>:Expecting str, Got int, for value"},
    {Where::Testcase, "set_vemoextra", Map{{"first", "kept?"}, {"second", 5}},
     "AttributeError'>:'int' object has no attribute 'upper'"},
    {Where::Subtest, "set_attribute", Map{{"description", "kept?"}, {"variance", 3}},
     "TypeMismatchError'>:Expecting [str, bool], Got int, for variance"},
    // A subtest's parent, a testcase, has no script record to name.
    {Where::Subtest, "set_attribute",
     Map{{"description", "kept?"}, {"comment", "kept?"}, {"result", Map{{"value", "failed"}}}, {"scriptname", "run"}},
     "AttributeError'>:'InitInfo' object has no attribute 'script'"},
    // The init-info's own refusal comes first.
    {Where::Subtest, "set_attribute", Map{{"description", Value()}, {"scriptname", "run"}},
     "TypeMismatchError'>:Expecting str, Got NoneType, for description"},
    // Kept, these would make the stop's size overflow: the test stops
    // without setting its offsets again.
    {Where::Testcase, "set_initinfo", Map{{"description", "kept?"}, {"logfile", Map{{"begin", INT64_MIN}}}},
     "ValueError'>:Expecting a whole number from 0 to 4611686018427387903, Got -9223372036854775808, for begin"},
    {Where::Subtest, "set_initinfo",
     Map{{"description", "kept?"}, {"logfile", Map{{"begin", "-9223372036854775808"}}}},
     "ValueError'>:Expecting a whole number from 0 to 4611686018427387903, Got '-9223372036854775808', for "
     "begin"},
    {Where::Section, "set_attribute", Map{{"description", "kept?"}, {"name", list({"a"})}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got list, for name"},
    {Where::Section, "set_attribute", Map{{"description", "kept?"}, {"checkpoint", Map{{"name", list({"a"})}}}},
     "TypeMismatchError'>:Expecting str, Got list, for name"},
    {Where::Section, "set_attribute", Map{{"name", "kept?"}, {"xref", Map{{"line", "12"}}}},
     "TypeMismatchError'>:Expecting int, Got str, for line"},
    {Where::Section, "set_attribute", Map{{"name", "kept?"}, {"result", Map{{"value", Value()}}}},
     "TypeMismatchError'>:Expecting str, Got NoneType, for value"},
    // The section's description is written from its extra values.
    {Where::Section, "set_attribute", Map{{"name", "kept?"}, {"extra", Map{{"description", list({"a"})}}}},
     "TypeMismatchError'>:Expecting str, Got list, for description"},
    // The run-info keeps diagnostics and comments as texts.
    {Where::Section, "set_runinfo", Map{{"diag", "kept?"}, {"comment", 5}},
     "TypeMismatchError'>:Expecting str, Got int, for comment"},
    {Where::Section, "set_runinfo", Map{{"comment", "kept?"}, {"diag", list({"a"})}},
     "TypeMismatchError'>:Expecting str, Got list, for diag"},
    // Log offsets of sections and steps are bounded as those of init-info.
    {Where::Section, "set_attribute", Map{{"description", "kept?"}, {"logfile", Map{{"begin", -1}}}},
     "ValueError'>:Expecting a whole number from 0 to 4611686018427387903, Got -1, for begin"},
    {Where::Section, "set_attribute", Map{{"description", "kept?"}, {"logfile", Map{{"size", INT64_MAX}}}},
     "ValueError'>:Expecting a whole number from -4611686018427387904 to 4611686018427387903, Got "
     "9223372036854775807, for size"},
    {Where::Step, "set_attribute",
     Map{{"name", "kept?"}, {"runinfo", Map{{"pause", Map{{"pausefile", Map{{"f", 1}}}}}}}},
     "TypeMismatchError'>:Expecting [str, int, float, datetime, bytes], Got dict, for pausefile"},
    {Where::Step, "set_attribute",
     Map{{"description", "kept?"}, {"logfile", Map{{"begin", "-9223372036854775808"}}}},
     "ValueError'>:Expecting a whole number from 0 to 4611686018427387903, Got '-9223372036854775808', for begin"},
};

// "" when the texts are the same, else their first line that differs.
std::string first_difference(const std::string& before, const std::string& after) {
    std::istringstream a(before), b(after);
    std::string line_a, line_b;
    for (int line = 1;; ++line) {
        bool more_a = static_cast<bool>(std::getline(a, line_a));
        bool more_b = static_cast<bool>(std::getline(b, line_b));
        if (!more_a && !more_b) return "";
        if (more_a != more_b || line_a != line_b)
            return "line " + std::to_string(line) + ": " + line_a + " became " + line_b;
    }
}

class SetterChecks : public ProgramRun {
protected:
    SetterChecks() : ProgramRun("setter-checks") {}

    std::string details() { return runner.call("generate_resultsdetails", List{Value(1)}).as_text(); }

    // Sends every refusal made at `where`; the detailed report must be
    // the same after each.
    void expect_refusals(Where where) {
        for (const Refusal& r : REFUSALS) {
            if (r.where != where) continue;
            const std::string before = details();
            Map args = r.args;
            if (const Value* path = args.find("logfilepath"); path && *path == CLIENT_LOG) args.set("logfilepath", log);
            const auto fault = testing_support::fault_of([&] { call(r.request, args); });
            EXPECT_EQ(fault.code, 1) << r;
            EXPECT_TRUE(testing_support::fault_is(fault.text, r.message)) << r;
            EXPECT_EQ(first_difference(before, details()), "") << r;
        }
    }
};

TEST_F(SetterChecks, RefusedValuesKeepNothingAndEveryReportIsWrittenAfterThem) {
    call("start_testsuite", {{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"}, {"archivefile", ""}});
    expect_refusals(Where::Suite);
    // The forms these setters take.
    call("set_vemo", {{"dnsname", "db1"},
                      {"post", Map{{"status", "new"}, {"error", Value()}}},
                      {"bgPost", true},
                      {"attributes", List{Value(attribute("rel", "7")), Value(attribute("count", 3)),
                                          Value(attribute("custom_attr_c", Map{{"k", "v"}}))}}});
    call("set_vek", {{"path", "/opt/vek"}, {"version", Value()}, {"package", Map{{"name", "core"}}}});
    call("add_vek_packages", {{"packages", List{list({"net", "2.3"})}}});
    // A handler section's name of another kind than a list or a map.
    call("start_setuphandler", {{"name", 5}});
    call("stop_setuphandler");
    call("start_postrunhandler", {{"name", true}, {"logfilepath", Value()}});
    call("stop_postrunhandler");
    call("start_taskrun");
    call("start_testscript", with_log({{"taskid", "task-1"}}));
    expect_refusals(Where::Script);
    call("start_commonsetup", with_log({}));
    call("start_sharedstage", with_log({{"name", "connect"}}));
    expect_refusals(Where::SharedStage);
    call("stop_sharedstage", {{"result", Map{{"value", "passed"}}}});
    call("stop_commonsetup", {{"result", Map{{"value", "passed"}}}});
    call("start_testcase", with_log({{"tcid", "tc-1"}}));
    expect_refusals(Where::Testcase);
    call("set_attribute", {{"variance", "fast"}, {"scriptname", "checks"}});
    call("start_posttestcasehandler", {{"name", 2.5}, {"logfilepath", log}});
    call("stop_posttestcasehandler");
    // A pause or abort keeps a number or truth value and writes its text form.
    call("set_runinfo", {{"abort", Map{{"condition", 5}, {"abortfile", "f"}}}});
    call("set_runinfo", {{"pause", Map{{"condition", 7}, {"pausefile", "g"}}}});
    call("set_attribute", {{"abort", Map{{"condition", true}, {"abortfile", "f2"}}}});
    call("start_subtest", with_log({{"subtcid", "st-1"}}));
    expect_refusals(Where::Subtest);
    call("stop_subtest", {{"result", Map{{"value", "passed"}}}});
    call("start_casephase", with_log({{"sectionid", "work"}}));
    expect_refusals(Where::Section);
    call("set_attribute", {{"logfile", Map{{"begin", 0}}}});
    // Log offsets that are truth values count as 1 and 0 wherever they are read.
    call("set_attribute", {{"logfile", Map{{"begin", true}}}});
    call("start_caseact", with_log({{"id", "s1"}, {"name", "step"}, {"index", "1"}, {"continue_", false}}));
    expect_refusals(Where::Step);
    call("set_attribute", {{"runinfo", Map{{"pause", Map{{"condition", 2.5}, {"pausefile", "s"}}}}}});
    call("stop_caseact");
    call("stop_casephase", {{"result", Map{{"value", "passed"}}}});
    // A duplicate start updates the stopped section before it is refused,
    // so this size is not measured again.
    EXPECT_EQ(testing_support::fault_code([&] {
                  call("start_casephase", with_log({{"sectionid", "work"}, {"logfile", Map{{"size", false}}}}));
              }),
              111);
    // A plain section keeps a name of another kind than a list or a map.
    call("start_casephase", with_log({{"sectionid", "numbered"}}));
    call("set_attribute", {{"name", 5}});
    call("stop_casephase", {{"result", Map{{"value", "passed"}}}});
    call("start_casephase", with_log({{"sectionid", "unnamed"}}));
    call("set_attribute", {{"name", Value()}});
    call("stop_casephase");
    call("stop_testcase", {{"result", Map{{"value", "passed"}}}});

    // Every answer and report, each without a fault.
    auto answer = [&](const char* request, const std::function<Value()>& ask) {
        Value answered;
        EXPECT_EQ(fault_text([&] { answered = ask(); }), "") << request;
        return answered;
    };
    auto ask = [&](const char* request) { return answer(request, [&] { return call(request); }); };
    auto ask_plain = [&](const char* request) {
        return answer(request, [&] { return runner.call(request, List{Value()}); });
    };
    answer("get_tc_result", [&] { return call("get_tc_result", {{"tcid", "tc-1"}}); });
    call("stop_testscript");
    const Value scripts = ask("generate_script_report");
    call("stop_taskrun");
    for (const char* query : {"get_summary_test", "get_results", "get_rerun_info", "get_testsuite_info"})
        ask_plain(query);
    EXPECT_EQ(ask_plain("get_results"),
              Value(Map{{"task-1", Map{{"tc-1.st-1", "passed"}, {"tc-1", "passed"}}}}));
    ask("get_summary");
    ask("get_summary_detail");
    ask("generate_diagnostics_report");
    fs::path page = dir / "page.html";
    answer("generate_html_logs", [&] { return call("generate_html_logs", {{"file", page.string()}}); });
    call("stop_testsuite");
    ask("generate_xml_reports");
    ask("generate_xunit");
    answer("generate_vemo_report", [&] { return runner.call("generate_vemo_report"); });
    answer("generate_vemo_results", [&] { return runner.call("generate_vemo_results"); });

    // The section's offsets as the script report gives them; the cases are
    // the common setup, then the testcase.
    ASSERT_TRUE(scripts.is_map());
    const Map& script = scripts.as_map().at("taskrun").as_list().at(0).as_map();
    const Map& testcase = script.at("testcases").as_list().at(1).as_map();
    const Map& work = testcase.at("sections").as_list().at(0).as_map();
    ASSERT_EQ(work.at("name"), Value("work"));
    // Quoted, so that a truth value (equal to 1 or 0) shows as one.
    EXPECT_EQ(platform::quoted_form(work.at("begin")), "1");
    EXPECT_EQ(platform::quoted_form(work.at("size")), "0");
    EXPECT_NE(testing_support::read_file(page).find("<h2>checks<small>"), std::string::npos);

    pugi::xml_document doc, summary, xunit;
    ASSERT_TRUE(doc.load_file((logs / "ResultsDetails.xml").c_str()));
    ASSERT_TRUE(summary.load_file((logs / "ResultsSummary.xml").c_str()));
    ASSERT_TRUE(xunit.load_file((logs / "xunit.xml").c_str()));
    pugi::xml_node suite = doc.child("ledgra").child("testsuite");
    pugi::xml_node vemo = suite.child("vemo");
    EXPECT_STREQ(vemo.child_value("dnsname"), "db1");
    EXPECT_STREQ(vemo.child("post").child_value("status"), "new");
    EXPECT_STREQ(vemo.find_child_by_attribute("attribute", "name", "count").child_value(), "3");
    pugi::xml_node vek = suite.child("initinfo").child("vek");
    EXPECT_STREQ(vek.child_value("path"), "/opt/vek");
    EXPECT_STREQ(vek.child("package").child_value("name"), "core");
    EXPECT_STREQ(vek.child("package").next_sibling("package").child_value("version"), "2.3");
    EXPECT_TRUE(fs::exists(logs / "vemo.results"));
    const std::pair<const char*, const char*> conditions[] = {
        {"//testcase/runinfo/abort[abortfile='f']/condition", "5"},
        {"//testcase/runinfo/pause[pausefile='g']/condition", "7"},
        {"//testcase/runinfo/abort[abortfile='f2']/condition", "1"},
        {"//step/runinfo/pause[pausefile='s']/condition", "2.5"},
    };
    for (const auto& [path, text] : conditions)
        EXPECT_STREQ(doc.select_node(path).node().child_value(), text) << path;
    // The handler sections' names in their text form; the offsets as stored.
    const std::pair<const char*, const char*> written[] = {
        {"//setupHandler/name", "5"},
        {"//postrunHandler/name", "1"},
        {"//posttestcaseHandler/name", "2.5"},
        {"//testscript/initinfo/script/name", "checks"},
        {"//section[name='work']/logfile/@begin", "True"},
        {"//section[name='work']/logfile/@size", "False"},
    };
    for (const auto& [path, text] : written) {
        pugi::xpath_node found = doc.select_node(path);
        EXPECT_STREQ(found.attribute() ? found.attribute().value() : found.node().child_value(), text) << path;
    }
}

}  // namespace
}  // namespace ledgra
