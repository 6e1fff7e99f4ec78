// A whole run over XML-RPC that sends every kind of init-info (testsuite,
// clean section, testscript, testcase, subtest) and reads each value back
// from the client's side, in every output that shows it: the two XML
// reports, the diagnostics and script reports, the test-management records
// and the log view.
#include <filesystem>
#include <fstream>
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
using testing_support::ProgramRun;
using testing_support::read_file;

// The text keys a testcase's or a subtest's init-info keeps.
constexpr const char* TEST_TEXT_KEYS[] = {"name",     "description", "swversion", "hwversion", "fwversion",
                                          "tstversion", "platform",  "interface", "pargs",     "testee"};

// Every key of a test's init-info, each text its owner and key.
Map every_test_key(const std::string& who) {
    // The value kinds are mixed on purpose: begin goes as the text "5" and line as the number 30,
    // and expect_test_keys reads both back as text. The testplan inside id is a key that must not
    // reach the report.
    Map keys{{"logfile", Map{{"begin", "5"}}},
             {"xref", Map{{"file", "/suites/" + who + ".py"}, {"line", 30}}},
             {"id", Map{{"variance", who + " variance"}, {"testplan", "ignored"}}}};
    // Putting the owner in each text keeps the testcase's values apart from the subtest's: for
    // "case" the key platform holds "case platform", for "sub" it holds "sub platform". A value
    // filed under the wrong test therefore fails the comparison.
    for (const char* key : TEST_TEXT_KEYS) keys.set(key, who + " " + key);
    return keys;
}

// Mirror of every_test_key, so a key added or changed there needs its check here. The ASSERT on a
// missing node leaves only this helper; the calling test goes on with its next statement.
void expect_test_keys(pugi::xml_node info, const std::string& who) {
    ASSERT_TRUE(info) << who;
    for (const char* key : TEST_TEXT_KEYS) EXPECT_EQ(info.child_value(key), who + " " + key) << who;
    EXPECT_STREQ(info.child("logfile").attribute("begin").value(), "5") << who;
    EXPECT_EQ(info.child("xref").child_value("file"), "/suites/" + who + ".py") << who;
    EXPECT_STREQ(info.child("xref").child_value("line"), "30") << who;
    EXPECT_EQ(info.child("id").child_value("variance"), who + " variance") << who;
    EXPECT_FALSE(info.child("id").child("testplan")) << who;
}

class InitInfoRun : public ProgramRun {
protected:
    InitInfoRun() : ProgramRun("initinfo-run") {}
};

// set_initinfo names no target: it applies to whichever section was started last and is still
// open. Each call therefore has to stay between the start of its section and the next start or
// stop, or the values land elsewhere.
TEST_F(InitInfoRun, EveryInitInfoValueReachesEveryOutput) {
    auto& r = runner;
    r.call_named("start_testsuite", Map{{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"},
                                        {"archivefile", ""}});
    // The host is looked for in both XML reports. The keys "unknown" and params "reason" are sent
    // to show that they are dropped without a fault, unlike a value of the wrong kind.
    r.call_named("set_initinfo", Map{{"host", "lab-7"},
                                     {"params", Map{{"cli", "run --all"},
                                                    {"errors", "10"},
                                                    {"reason", "nightly"},
                                                    {"type", "full"},
                                                    {"qal", Map{{"alignment", true}, {"traceback", false}}}}},
                                     {"unknown", "ignored"}});
    // A refused switch keeps the whole request out, its command line too.
    Map refused_switch{{"cli", "lost"}, {"qal", Map{{"alignment", "yes"}}}};
    // If part of this request were kept, "lost" would replace "run --all", which the diagnostics,
    // the test-management records and the detailed report are all checked for later.
    EXPECT_EQ(testing_support::fault_code([&] { r.call_named("set_initinfo", Map{{"params", refused_switch}}); }), 1);
    r.call_named("start_clean");
    // For a clean section the script is a plain text; for the testscript below it is a map of
    // name, path and version.
    r.call_named("set_initinfo", Map{{"script", "wipe.sh"}, {"pargs", "--all"}});
    r.call_named("stop_clean");
    r.call_named("start_taskrun");
    r.call_named("start_testscript", with_log(Map{{"taskid", "task-1"}}));
    Map script{{"name", "checks"}, {"path", "/suites/checks.py"}, {"version", "2.4"}};
    r.call_named("set_initinfo", Map{{"script", script}, {"pargs", "--quick"}});
    // A script field that is not a text keeps the whole request out.
    Map refused_script{{"name", "lost"}, {"version", 3}};
    EXPECT_EQ(testing_support::fault_code(
                  [&] { r.call_named("set_initinfo", Map{{"script", refused_script}, {"pargs", "lost"}}); }),
              1);
    r.call_named("start_testcase", with_log(Map{{"tcid", "tc-1"}}));
    // Sent before the first subtest starts, while the testcase is still the open section.
    r.call_named("set_initinfo", every_test_key("case"));
    // This subtest gets its variance from the start request and no set_initinfo at all; the second
    // one gets it only from its init-info. Both ways must end up in the record ids and in the XML.
    r.call_named("start_subtest", with_log(Map{{"subtcid", "st-1"}, {"variance", "fast"}}));
    r.call_named("stop_subtest", Map{{"result", Map{{"value", "passed"}}}});
    r.call_named("start_subtest", with_log(Map{{"subtcid", "st-2"}}));
    r.call_named("set_initinfo", every_test_key("sub"));
    r.call_named("stop_subtest", Map{{"result", Map{{"value", "passed"}}}});
    r.call_named("stop_testcase", Map{{"result", Map{{"value", "passed"}}}});
    r.call_named("stop_testscript");

    // Asked in the job run: the script is named by its init-info.
    Value scripts = r.call_named("generate_script_report");
    EXPECT_EQ(scripts.as_map().at("taskrun").as_list().at(0).as_map().at("name"), Value("checks"));
    r.call_named("stop_taskrun");

    // In this report the testsuite's params is just the cli text, not the map that was sent.
    Map diagnostics = r.call_named("generate_diagnostics_report").as_map();
    EXPECT_EQ(diagnostics.at("suite").as_map().at("params"), Value("run --all"));
    const Map& script_entry = diagnostics.at("taskrun").as_list().at(0).as_map();
    EXPECT_EQ(script_entry.at("name"), Value("checks"));
    EXPECT_EQ(script_entry.at("path"), Value("/suites/checks.py"));
    EXPECT_EQ(script_entry.at("version"), Value("2.4"));
    EXPECT_EQ(script_entry.at("pargs"), Value("--quick"));

    // The page is made only while the testsuite is the current context, so this has to come before
    // stop_testsuite.
    fs::path page = dir / "page.html";
    r.call_named("generate_html_logs", Map{{"file", page.string()}});
    EXPECT_NE(read_file(page).find("<h2>checks<small>"), std::string::npos);

    r.call_named("stop_testsuite");

    // Test-management records (of a stopped testsuite): one per subtest,
    // then the testcase's.
    List parts = r.call("generate_vemo_results").as_list();
    // The size checks are ASSERTs because the fixed indexes below would otherwise read past the
    // end of the lists.
    ASSERT_EQ(parts.size(), 3u);
    const List& records = parts[1].as_list();
    ASSERT_EQ(records.size(), 3u);
    // An id is the testcase id, a dot, the subtest id and the variance in parentheses: "tc-1",
    // "st-1" and "fast" give "tc-1.st-1(fast)".
    EXPECT_EQ(records[0].as_map().at("id"), Value("tc-1.st-1(fast)"));
    EXPECT_EQ(records[1].as_map().at("id"), Value("tc-1.st-2(sub variance)"));
    EXPECT_EQ(records[1].as_map().at("pargs"), Value("sub pargs"));
    // The testcase's record and both subtests' records take these from the testscript's init-info,
    // with the script given by its path, not by its name "checks".
    for (const Value& record : records) {
        EXPECT_EQ(record.as_map().at("script"), Value("/suites/checks.py"));
        EXPECT_EQ(record.as_map().at("script_version"), Value("2.4"));
    }
    EXPECT_EQ(parts[2].as_map().at("cli_arguments"), Value("run --all"));

    r.call_named("generate_xml_reports");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((logs / "ResultsDetails.xml").c_str()));
    pugi::xml_node suite = doc.child("ledgra").child("testsuite");
    pugi::xml_node suite_info = suite.child("initinfo");
    // A missing pugixml node gives an empty text instead of failing, so a lost element shows up
    // here as "" against the expected value.
    EXPECT_STREQ(suite_info.child_value("host"), "lab-7");
    EXPECT_STREQ(suite_info.child("params").child_value("cli"), "run --all");
    pugi::xml_node qal = suite_info.child("params").child("report").child("qal");
    // The switches were sent as booleans and are written as 1 and 0.
    EXPECT_STREQ(qal.child_value("alignment"), "1");
    EXPECT_STREQ(qal.child_value("traceback"), "0");
    EXPECT_FALSE(suite_info.child("unknown") || suite_info.child("params").child("reason"));
    pugi::xml_document job;
    ASSERT_TRUE(job.load_file((logs / "ResultsSummary.xml").c_str()));
    EXPECT_STREQ(job.child("jobSummary").child_value("host"), "lab-7");
    EXPECT_STREQ(suite.child("clean").child("initinfo").child_value("script"), "wipe.sh");
    EXPECT_STREQ(suite.child("clean").child("initinfo").child_value("pargs"), "--all");

    pugi::xml_node script_info = suite.child("taskrun").child("testscript").child("initinfo");
    EXPECT_STREQ(script_info.child("script").child_value("name"), "checks");
    EXPECT_STREQ(script_info.child("script").child_value("path"), "/suites/checks.py");
    EXPECT_STREQ(script_info.child("script").child_value("version"), "2.4");
    EXPECT_STREQ(script_info.child_value("pargs"), "--quick");

    pugi::xml_node testcase = suite.child("taskrun").child("testscript").child("testcase");
    expect_test_keys(testcase.child("initinfo"), "case");
    pugi::xml_node first_subtest = testcase.child("subtest");
    // No init-info was sent for this subtest, yet it has an initinfo element holding the variance
    // of its start.
    EXPECT_STREQ(first_subtest.child("initinfo").child("id").child_value("variance"), "fast");
    expect_test_keys(first_subtest.next_sibling("subtest").child("initinfo"), "sub");
}

// A set_initinfo the testsuite refuses (a run parameter or a report switch
// of the wrong kind) changes nothing of its init-info: neither the texts
// beside the parameters nor the switches sent with them.
TEST_F(InitInfoRun, ARefusedTestsuiteInitInfoChangesNothing) {
    runner.call_named("start_testsuite",
                      Map{{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"}, {"archivefile", ""}});
    runner.call_named("set_initinfo", Map{{"params", Map{{"cli", "run --all"}, {"qal", Map{{"alignment", false}}}}}});
    // Writes the reports afresh and returns only the testsuite's initinfo element as text, so a
    // single string comparison covers every value in it. The load is checked with EXPECT because
    // an ASSERT cannot be used in a lambda that returns a value.
    auto suite_initinfo = [&] {
        runner.call_named("generate_xml_reports");
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file((logs / "ResultsDetails.xml").c_str()));
        std::ostringstream text;
        doc.child("ledgra").child("testsuite").child("initinfo").print(text);
        return text.str();
    };
    const std::string before = suite_initinfo();
    // Guards the comparisons below: an empty text would equal itself every time. The 0 also
    // matters because the rows send alignment as true, so a leaked switch would turn it into 1.
    ASSERT_NE(before.find("<alignment>0</alignment>"), std::string::npos) << before;

    const Map switches_and_text_cli{{"qal", Map{{"alignment", true}, {"traceback", true}}}, {"cli", 5}};
    // Each row joins values that would be accepted alone with one of the wrong kind. In the last,
    // alignment is a proper boolean but traceback is the number 1, which is refused even though
    // the report itself writes true as 1.
    const std::pair<const char*, Map> refused[] = {
        {"texts beside a command line that is no text",
         Map{{"name", "renamed"}, {"jobid", "j-9"}, {"user", "other"}, {"params", Map{{"cli", 5}}}}},
        {"texts beside a switch that is no boolean",
         Map{{"name", "renamed"}, {"release", "r2"}, {"params", Map{{"qal", Map{{"alignment", "yes"}}}}}}},
        {"switches beside a command line that is no text", Map{{"params", switches_and_text_cli}}},
        {"switches beside a switch that is no boolean",
         Map{{"params", Map{{"qal", Map{{"alignment", true}, {"traceback", 1}}}}}}},
    };
    // The rows share one testsuite and one baseline, so a value leaked by one row also fails the
    // rows after it; the first label reported is the one to look at.
    for (const auto& [label, args] : refused) {
        const Map& sent = args;  // clang 14 cannot capture a structured binding in a lambda
        EXPECT_EQ(testing_support::fault_code([&] { runner.call_named("set_initinfo", sent); }), 1) << label;
        EXPECT_EQ(suite_initinfo(), before) << label;
    }
}

}  // namespace
}  // namespace ledgra
