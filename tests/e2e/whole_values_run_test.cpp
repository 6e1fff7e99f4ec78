// Values a client sent reach the answers and reports whole: integers past
// 32 bits come back in every answer that holds them, and a NUL character
// (sent as &#0;) never ends a text early in a report: it is written as
// U+FFFD, with a warning in the server log.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "platform/rpc/rpc_client.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "tests/server/program_run.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;
using platform::List;
using platform::Map;
using platform::Value;
using testing_support::ProgramRun;
using testing_support::read_file;

const std::string FFFD = "\xEF\xBF\xBD";

class WholeValues : public ProgramRun {
protected:
    WholeValues() : ProgramRun("whole-values") {}
    // Sends the request as its body is written, after `edit` changed it.
    void raw_call(const char* request, Map args, const std::function<void(std::string&)>& edit) {
        args.set("clienthost", runner.clienthost());
        args.set("pid", runner.pid());
        std::string body = platform::rpc::encode_call(request, List{Value(std::move(args))});
        edit(body);
        auto answer = runner.exchange("POST", "/RPC2", body);
        ASSERT_EQ(answer.status, 200);
        platform::rpc::Response response = platform::rpc::parse_response(answer.body);
        ASSERT_FALSE(response.is_fault) << request << ": " << platform::text_form(response.fault_string);
    }
};

// Every <tag> in the body renamed.
void retag(std::string& body, const std::string& from, const std::string& to) {
    for (std::string end : {"<", "</"}) {
        const std::string tag = end + from + ">";
        for (size_t at = body.find(tag); at != std::string::npos; at = body.find(tag, at + 1))
            body.replace(at, tag.size(), end + to + ">");
    }
}

const int64_t BIG = 3000000000;
const int64_t BIGGER = int64_t{1} << 40;

class WideIntegers : public WholeValues, public ::testing::WithParamInterface<const char*> {};

// Sent as <i8> (our client's form) or as <int> (some clients write any
// integer so); each answer that holds them carries them back.
TEST_P(WideIntegers, ComeBackInEveryAnswer) {
    auto as_sent = [&](std::string& body) { retag(body, "i8", GetParam()); };
    call("start_testsuite", {{"name", "n"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    raw_call("set_summary", {{"passx", BIG}, {"skipped", BIGGER}}, as_sent);
    call("start_taskrun");
    call("start_testscript", with_log({{"taskid", "t"}}));
    raw_call("start_testcase", with_log({{"tcid", "tc"}, {"extra", Map{{"module", BIG}}}}), as_sent);
    raw_call("set_initinfo", {{"logfile", Map{{"begin", BIGGER}}}}, as_sent);
    call("start_casephase", with_log({{"sectionid", "work"}}));
    raw_call("set_runinfo", {{"error", Map{{"code", -BIG}}}}, as_sent);
    call("stop_casephase", {{"result", Map{{"value", "passed"}}}});
    call("stop_testcase", {{"result", Map{{"value", "passed"}}}});

    List cases = runner.call("get_summary_test", List{Value()}).as_map().at("t").as_list();
    EXPECT_EQ(cases.at(0).as_map().at("module"), Value(BIG));
    EXPECT_TRUE(runner.call("get_rerun_info", List{Value()}).is_map());
    call("stop_testscript");
    Map scripts = call("generate_script_report").as_map();
    EXPECT_EQ(scripts.at("taskrun").as_list().at(0).as_map().at("testcases").as_list().at(0).as_map().at("begin"),
              Value(BIGGER));
    call("stop_taskrun");
    Map summary = call("get_summary").as_map();
    EXPECT_EQ(summary.at("passx"), Value(BIG));
    EXPECT_EQ(summary.at("skipped"), Value(BIGGER));
    EXPECT_EQ(call("get_summary_detail").as_map().at("total"), Value(BIG + BIGGER + 1));
    Map diagnostics = call("generate_diagnostics_report").as_map();
    const Map& script = diagnostics.at("taskrun").as_list().at(0).as_map();
    const Map& section = script.at("testcases").as_list().at(0).as_map().at("sections").as_list().at(0).as_map();
    EXPECT_EQ(section.at("errors"), Value(List{Map{{"code", -BIG}}}));
    call("stop_testsuite");
    List records = runner.call("generate_vemo_results").as_list();
    EXPECT_EQ(records.at(2).as_map().at("num_skipped"), Value(BIGGER));
}

INSTANTIATE_TEST_SUITE_P(SentAs, WideIntegers, ::testing::Values("i8", "int"));

// Summary counters a client sets are bounded at 2^58 either way, as <i8>
// or as the text of a whole number: past the bound the request is refused
// with fault 1 and keeps nothing; at it, results counted on top and the
// sums of all nine counters are exact in every output.
TEST_F(WholeValues, SummaryCountersAtTheBoundCountAndSumExactly) {
    const int64_t bound = int64_t{1} << 58;
    call("start_testsuite", {{"name", "n"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    const std::pair<Map, std::string> refused[] = {
        {{{"passed", INT64_MAX}}, "9223372036854775807, for passed"},
        {{{"failed", INT64_MAX}, {"blocked", 1}}, "9223372036854775807, for failed"},
        {{{"passed", 1}, {"skipped", bound + 1}}, "288230376151711745, for skipped"},
        {{{"aborted", -bound - 1}}, "-288230376151711745, for aborted"},
        {{{"passed", "9223372036854775807"}}, "'9223372036854775807', for passed"},
        {{{"unknown", "288230376151711745"}}, "'288230376151711745', for unknown"},
        {{{"never_ran", "-288230376151711745"}}, "'-288230376151711745', for never_ran"},
    };
    for (const auto& row : refused) {
        const auto fault = testing_support::fault_of([&] { call("set_summary", row.first); });
        EXPECT_EQ(fault.code, 1) << platform::quoted_form(Value(row.first));
        EXPECT_TRUE(testing_support::fault_is(
            fault.text,
            "ValueError'>:Expecting a whole number from -288230376151711744 to 288230376151711744, Got " + row.second));
    }
    EXPECT_EQ(call("get_summary_detail").as_map().at("total"), Value(0));
    call("set_summary", {{"passed", bound}, {"failed", -bound}, {"blocked", "288230376151711744"}, {"skipped", bound}});
    call("start_taskrun");
    call("start_testscript", with_log({{"taskid", "t"}}));
    call("set_summary", {{"passed", bound}, {"passx", bound}});
    EXPECT_EQ(testing_support::fault_code([&] { call("set_summary", {{"passed", bound + 1}}); }), 1);
    for (const char* tcid : {"tc1", "tc2", "tc3"}) {
        call("start_testcase", with_log({{"tcid", tcid}}));
        call("stop_testcase", {{"result", Map{{"value", "passed"}}}});
    }
    call("stop_testscript");
    call("stop_taskrun");

    // The testsuite: passed 2^58 + 3, failed -2^58, blocked 2^58 (a text), skipped 2^58.
    Map suite = call("get_summary_detail").as_map();
    EXPECT_EQ(suite.at("passed"), Value(bound + 3));
    EXPECT_EQ(suite.at("blocked"), Value("288230376151711744"));
    EXPECT_EQ(suite.at("total"), Value(2 * bound + 3));
    EXPECT_DOUBLE_EQ(suite.at("success_rate").as_double(),
                     static_cast<double>(bound + 3) * 100.0 / static_cast<double>(2 * bound + 3));
    call("stop_testsuite");
    call("generate_xml_reports");
    runner.call("generate_vemo_report");

    pugi::xml_document summary;
    ASSERT_TRUE(summary.load_file((logs / "ResultsSummary.xml").c_str()));
    pugi::xml_node job = summary.child("jobSummary");
    EXPECT_STREQ(job.child_value("passed"), std::to_string(bound + 3).c_str());
    EXPECT_STREQ(job.child_value("total"), std::to_string(2 * bound + 3).c_str());
    pugi::xml_document details;
    ASSERT_TRUE(details.load_file((logs / "ResultsDetails.xml").c_str()));
    pugi::xml_node script_summary =
        details.child("ledgra").child("testsuite").child("taskrun").child("testscript").child("summary");
    EXPECT_STREQ(script_summary.child_value("pass"), std::to_string(bound + 3).c_str());
    EXPECT_STREQ(script_summary.child_value("passx"), std::to_string(bound).c_str());
    EXPECT_STREQ(script_summary.child_value("total"), std::to_string(2 * bound + 3).c_str());
    const std::string results = read_file(logs / "vemo.results");
    EXPECT_NE(results.find("\"num_successes\": " + std::to_string(bound + 3)), std::string::npos) << results;
}

// Every U+FFFD in the body sent as a raw NUL byte, as some clients send one.
void nul_for_each_fffd(std::string& body) {
    for (size_t at; (at = body.find(FFFD)) != std::string::npos;) body.replace(at, FFFD.size(), std::string(1, '\0'));
}

// A raw NUL in the run's name, a testcase's id and its description: it is
// read as U+FFFD, and the texts reach both XML reports, the results file and
// the log view whole, with nothing left to replace in any of them.
TEST_F(WholeValues, RawNulCharactersAreReadAsReplacementCharactersInEveryReport) {
    raw_call("start_testsuite", {{"name", "run" + FFFD + "one"}, {"submitter", "s"}, {"user", "u"},
                                 {"archivefile", ""}}, nul_for_each_fffd);
    call("start_taskrun");
    call("start_testscript", with_log({{"taskid", "t"}}));
    raw_call("start_testcase", with_log({{"tcid", "n" + FFFD + "abc"}}), nul_for_each_fffd);
    raw_call("set_initinfo", {{"description", "d" + FFFD + "xyz"}}, nul_for_each_fffd);
    call("start_casephase", with_log({{"sectionid", "work"}}));
    call("stop_casephase", {{"result", Map{{"value", "passed"}}}});
    call("stop_testcase", {{"result", Map{{"value", "passed"}}}});
    call("stop_testscript");
    call("stop_taskrun");
    fs::path page = dir / "page.html";
    call("generate_html_logs", {{"file", page.string()}});
    call("stop_testsuite");
    call("generate_xml_reports");
    runner.call("generate_vemo_report");

    pugi::xml_document details, summary;
    ASSERT_TRUE(details.load_file((logs / "ResultsDetails.xml").c_str()));
    ASSERT_TRUE(summary.load_file((logs / "ResultsSummary.xml").c_str()));
    pugi::xml_node suite = details.child("ledgra").child("testsuite");
    EXPECT_EQ(suite.child("initinfo").child_value("name"), "run" + FFFD + "one");
    pugi::xml_node info = suite.child("taskrun").child("testscript").child("testcase").child("initinfo");
    EXPECT_EQ(info.child_value("name"), "n" + FFFD + "abc");
    EXPECT_EQ(std::string(info.child("id").attribute("name").value()), "n" + FFFD + "abc");
    EXPECT_EQ(info.child("id").child_value("idtypevalue"), "n" + FFFD + "abc");
    EXPECT_EQ(info.child_value("description"), "d" + FFFD + "xyz");
    EXPECT_EQ(summary.child("jobSummary").child_value("jobName"), "run" + FFFD + "one");

    const std::string results = read_file(logs / "vemo.results");
    EXPECT_NE(results.find("\"name\": \"n" + FFFD + "abc\""), std::string::npos) << results;
    EXPECT_NE(results.find("\"descr\": \"d" + FFFD + "xyz\""), std::string::npos) << results;
    EXPECT_NE(results.find("\"test_suite\": \"run" + FFFD + "one\""), std::string::npos) << results;
    EXPECT_EQ(results.find("\\u0000"), std::string::npos) << results;

    const std::string html = read_file(page);
    EXPECT_EQ(html.find('\0'), std::string::npos);
    EXPECT_NE(html.find("<h1>run" + FFFD + "one "), std::string::npos);
    EXPECT_NE(html.find("n" + FFFD + "abc"), std::string::npos);
    EXPECT_NE(html.find("d" + FFFD + "xyz"), std::string::npos);

    const std::string server_log = read_file(logs / "server.log");
    EXPECT_EQ(server_log.find("were written as U+FFFD"), std::string::npos) << server_log;
}

// A raw NUL inside a list, at any depth of a test-management attribute's
// value (a list, or a map that holds one): read as U+FFFD, the results file
// writes it so, never as \u0000.
TEST_F(WholeValues, RawNulCharactersInsideListsAreReadAsReplacementCharactersInTheResultsFile) {
    call("start_testsuite", {{"name", "lists"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    raw_call("set_vemo",
             {{"attributes", List{Map{{"name", "tags"}, {"value", List{"a" + FFFD + "b", List{"c" + FFFD + "d"}}}},
                                  Map{{"name", "custom_attr_c"}, {"value", Map{{"owners", List{"e" + FFFD + "f"}}}}}}}},
             nul_for_each_fffd);
    call("start_taskrun");
    call("stop_taskrun");
    call("stop_testsuite");
    runner.call("generate_vemo_report");

    const std::string results = read_file(logs / "vemo.results");
    for (const std::string& text : {"a" + FFFD + "b", "c" + FFFD + "d", "e" + FFFD + "f"})
        EXPECT_NE(results.find("\"" + text + "\""), std::string::npos) << text << " in\n" << results;
    EXPECT_EQ(results.find("\\u0000"), std::string::npos) << results;
}

}  // namespace
}  // namespace ledgra
