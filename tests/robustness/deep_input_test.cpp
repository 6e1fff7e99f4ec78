// Input nested far deeper than any real run, sent over XML-RPC as a careless
// or hostile client would: the server refuses it with a fault, keeps
// serving, and every walk over what it did accept (report writing, the
// report text, freeing the tree) survives.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/rpc/xmlrpc.hpp"
#include "testscript/caseact.hpp"
#include "tests/case_contexts/live_server.hpp"

namespace ledgra::case_testing {
namespace {

using testing_support::count_of;
using testing_support::fresh_dir;
using testing_support::read_file;

// A call of test_connection whose one parameter nests `depth` containers.
std::string nested_call(const std::string& open, const std::string& close, int depth) {
    std::string body = "<?xml version=\"1.0\"?><methodCall><methodName>test_connection</methodName><params><param>";
    body.reserve(body.size() + (open.size() + close.size()) * depth + 100);
    for (int i = 0; i < depth; ++i) body += open;
    body += "<value><int>1</int></value>";
    for (int i = 0; i < depth; ++i) body += close;
    return body + "</param></params></methodCall>";
}

struct DeepBody {
    const char* name;
    std::string open;
    std::string close;
};

class DeepValues : public ::testing::TestWithParam<DeepBody> {};

TEST_P(DeepValues, AreRefusedWithAFaultAndTheServerKeepsItsRun) {
    auto dir = fresh_dir("deep-values");
    {
        LiveServer live(dir);
        auto runner = live.client("h", "1");
        runner->register_client("", "");
        runner->call_named("start_testsuite", Map{{"name", "deep"}, {"submitter", "s"}, {"user", "u"},
                                                  {"archivefile", ""}});
        const DeepBody& deep = GetParam();
        auto answer = runner->exchange("POST", "/RPC2", nested_call(deep.open, deep.close, 50'000));
        ASSERT_EQ(answer.status, 200);
        platform::rpc::Response r = platform::rpc::parse_response(answer.body);
        ASSERT_TRUE(r.is_fault) << answer.body.substr(0, 300);
        EXPECT_EQ(r.fault_code, 1);
        EXPECT_NE(platform::text_form(r.fault_string).find("nested more than 200 deep"), std::string::npos)
            << platform::text_form(r.fault_string);

        EXPECT_EQ(runner->call("test_connection"), Value(true));
        runner->call_named("generate_xml_reports");
        EXPECT_NE(read_file(dir / "ResultsDetails.xml").find("<name>deep</name>"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Nesting, DeepValues,
    ::testing::Values(DeepBody{"arrays", "<value><array><data>", "</data></array></value>"},
                      DeepBody{"structs", "<value><struct><member><name>k</name>", "</member></struct></value>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that starts steps inside steps and never stops them: the server
// refuses the first step beyond the nesting limit, and the chain it accepted
// is written into both reports, built as text, and freed with the server.
TEST(DeepSteps, StopAtTheNestingLimitAndEveryWalkSurvivesIt) {
    auto dir = fresh_dir("deep-steps");
    const std::string log = (dir / "script.log").string();
    {
        LiveServer live(dir);
        append(log, "run\n");
        auto runner = live.client("h", "1");
        runner->register_client("", "");
        runner->call_named("start_testsuite", Map{{"name", "deep"}, {"submitter", "s"}, {"user", "u"},
                                                  {"archivefile", ""}});
        runner->call_named("start_taskrun");
        runner->call_named("start_testscript", Map{{"logfilepath", log}, {"taskid", "t"}});
        runner->call_named("start_testcase", Map{{"tcid", "tc"}, {"logfilepath", log}});
        runner->call_named("start_casephase", Map{{"sectionid", "sec"}, {"logfilepath", log}});

        // Far more starts than the limit allow: without it this chain would
        // reach 100,000 levels before the report is asked for.
        int accepted = 0;
        std::string refusal;
        for (int level = 1; level <= 100'000 && refusal.empty(); ++level) {
            refusal = fault_text([&] {
                runner->call_named("start_caseact", Map{{"id", "s" + std::to_string(level)}, {"index", "1"},
                                                        {"name", "s"}, {"continue_", true}, {"logfilepath", log}});
            });
            if (refusal.empty()) ++accepted;
        }
        EXPECT_EQ(accepted, CaseAct::MAX_NESTING);
        EXPECT_NE(refusal.find("steps nest at most " + std::to_string(CaseAct::MAX_NESTING) + " deep"),
                  std::string::npos)
            << refusal;

        runner->call_named("generate_xml_reports");
        std::string details = read_file(dir / "ResultsDetails.xml");
        EXPECT_EQ(count_of(details, "<step>"), static_cast<size_t>(CaseAct::MAX_NESTING));
        EXPECT_NE(read_file(dir / "ResultsSummary.xml").find("jobSummary"), std::string::npos);
        std::string text = runner->call_named("generate_resultsdetails").as_text();
        EXPECT_EQ(count_of(text, "<step>"), static_cast<size_t>(CaseAct::MAX_NESTING));
        EXPECT_EQ(fault_code([&] { runner->call_named("generate_resultsdetails_dom"); }), 1) << "built, not sent";
        // The other outputs walk the same chain, once the run is closed.
        for (int level = 0; level < accepted; ++level) runner->call_named("stop_caseact");
        for (const char* stop : {"stop_casephase", "stop_testcase", "stop_testscript", "stop_taskrun", "stop_testsuite"})
            runner->call_named(stop);
        const std::string page = (dir / "log.html").string();
        EXPECT_EQ(fault_text([&] { runner->call_named("generate_html_logs", Map{{"file", page}}); }), "");
        EXPECT_EQ(fault_text([&] { runner->call_named("generate_xunit"); }), "");
        List methods = runner->call("system.listMethods").as_list();
        for (const char* query : {"generate_script_report", "get_summary",
                                  "get_summary_detail", "get_summary_test", "get_results", "get_rerun_info"})
            if (std::find(methods.begin(), methods.end(), Value(query)) != methods.end())
                EXPECT_EQ(fault_text([&] { runner->call_named(query); }), "") << query;
        if (std::find(methods.begin(), methods.end(), Value("generate_vemo_results")) != methods.end())
            EXPECT_EQ(fault_text([&] { runner->call("generate_vemo_results"); }), "");
        EXPECT_EQ(runner->call("test_connection"), Value(true));
    }  // the tree, with its chain of steps, is freed here
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ledgra::case_testing
