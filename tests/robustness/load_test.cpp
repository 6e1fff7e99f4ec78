// Sixteen client processes, registered as children of one job runner, each
// send a testscript of 200 testcases with sections at the same time to one
// forked server. The report must hold every element and exact counters.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "server/ledgrad.hpp"
#include "tests/robustness/load_mix.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

using testing_support::fresh_dir;

constexpr int CLIENTS = 16;
// A multiple of ten, so that TESTCASES / 10 is exactly the number of testcases load_mix::fails
// picks: 9, 19, up to 199, which makes 20.
constexpr int TESTCASES = 200;

// Text of the first node the XPath matches. Without a match pugixml hands back a null node whose
// text is "", so a missing element shows up as a failed comparison.
std::string text_at(const pugi::xml_node& node, const char* path) {
    return node.select_node(path).node().child_value();
}

TEST(Load, SixteenTestscriptsAtOnceAreReportedWhole) {
    auto dir = fresh_dir("load");
    Ledgrad server(dir.string(), "server.log");
    const auto port = static_cast<uint16_t>(std::get<1>(server.start_server()));
    const std::string log = (dir / "script.log").string();
    {
        load_mix::RpcClient runner(load_mix::HOST, load_mix::RUNNER_PID);
        runner.connect("127.0.0.1", port);
        load_mix::open_run(runner, log);
        // Each child process opens its own RpcClient, so none shares the runner's connection. The
        // call returns only after it has waited for the children, so the run is closed after the
        // last testscript has stopped.
        ASSERT_TRUE(load_mix::in_processes(
            CLIENTS, [&] { load_mix::run_testscript(port, log, TESTCASES); }))
            << "a client's request failed";
        load_mix::close_run(runner);
        runner.call_named("generate_xml_reports");
    }
    server.terminate_server();

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((dir / "ResultsDetails.xml").c_str()));
    auto suite = doc.document_element().child("testsuite");
    auto scripts = suite.select_nodes("taskrun/testscript");
    ASSERT_EQ(scripts.size(), static_cast<size_t>(CLIENTS));
    const int failed = TESTCASES / 10;
    std::set<std::string> taskids;
    for (const auto& s : scripts) {
        auto script = s.node();
        // A taskid is "task-" plus the child's pid. All children are forked before any is waited
        // for, so no pid is reused and the ids stay distinct.
        taskids.insert(text_at(script, "initinfo/taskid"));
        auto testcases = script.select_nodes("testcase");
        // Must stop the test on a mismatch, as the loop below indexes up to TESTCASES.
        ASSERT_EQ(testcases.size(), static_cast<size_t>(TESTCASES));
        for (int tc = 0; tc < TESTCASES; ++tc) {
            auto testcase = testcases[tc].node();
            // Sections count whether they sit in a <sections> wrapper or directly under the
            // testcase.
            ASSERT_EQ(testcase.select_nodes("sections/section").size() + testcase.select_nodes("section").size(),
                      static_cast<size_t>(load_mix::SECTIONS))
                << "testcase " << tc;
            // One client sends its testcases in order, so position tc in the report is testcase
            // tc.
            EXPECT_EQ(std::string(testcase.child("result").child_value()), load_mix::fails(tc) ? "failed" : "passed");
        }
        // Counts testcases, not their sections: 180 passed, 20 failed, 200 in total.
        EXPECT_EQ(text_at(script, "summary/pass"), std::to_string(TESTCASES - failed));
        EXPECT_EQ(text_at(script, "summary/fail"), std::to_string(failed));
        EXPECT_EQ(text_at(script, "summary/total"), std::to_string(TESTCASES));
    }
    EXPECT_EQ(taskids.size(), static_cast<size_t>(CLIENTS)) << "one testscript per client";
    // Sums over the 16 scripts: 2880 passed, 320 failed, 3200 in total.
    EXPECT_EQ(text_at(suite, "summary/pass"), std::to_string(CLIENTS * (TESTCASES - failed)));
    EXPECT_EQ(text_at(suite, "summary/fail"), std::to_string(CLIENTS * failed));
    EXPECT_EQ(text_at(suite, "summary/total"), std::to_string(CLIENTS * TESTCASES));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ledgra
