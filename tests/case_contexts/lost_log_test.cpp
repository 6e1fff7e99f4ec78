// A testcase or subtest whose log file cannot be measured at its stop: it is
// gone, or its record names a file that does not exist. Every way of closing
// it must end it as a readable log would, counting its result once, with the
// size recorded as not measured (-1 minus begin) and one warning each,
// logged by the server module (the element itself does not log).
#include <filesystem>
#include <string>
#include <vector>

#include "platform/framework.hpp"
#include "testscript/verdictcore.hpp"
#include "tests/case_contexts/live_server.hpp"

namespace ledgra::case_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::fresh_dir;

enum class Loss { Removed, PathBySetAttribute, PathBySetInitinfo };
enum class Closing { StopWithResult, StopClient, StrictMisfit, LenientRepair };

struct LostLogCase {
    bool subtest;       // else the testcase is closed
    bool per_testcase;  // the testscript's logging mode
    Loss loss;
    Closing closing;
};

std::string name_of(const LostLogCase& c) {
    static const char* const losses[] = {"Removed", "PathBySetAttribute", "PathBySetInitinfo"};
    static const char* const closings[] = {"StopWithResult", "StopClient", "StrictMisfit", "LenientRepair"};
    return std::string(c.subtest ? "Subtest" : "Testcase") + (c.per_testcase ? "PerTestcase" : "SingleFile") +
           losses[static_cast<int>(c.loss)] + closings[static_cast<int>(c.closing)];
}

void PrintTo(const LostLogCase& c, std::ostream* os) { *os << name_of(c); }

// What a client sees of the closing, and what the element keeps of it.
struct Outcome {
    int closing_fault = 0;
    int next_fault = 0;          // the client's next request
    Value stack_size;            // after the closing
    std::string script_tally;    // the counters not 0
    std::string suite_tally;
    bool stopped = false;
    Value begin;
    Value size;
    size_t warnings = 0;         // of a log that could not be measured
    std::string server_log;
    fs::path dir;                // the run's folder, which holds its client log
};

class LostLog : public ::testing::TestWithParam<LostLogCase> {
public:
    // One run on a server of its own; `lose` takes the element's log away
    // before the closing, else the run keeps it readable.
    static Outcome run(const LostLogCase& c, bool lose) {
        const fs::path dir = fresh_dir("lost-log");
        fs::create_directories(dir);
        const fs::path log = dir / "client.log";
        const std::string lp = log.string();
        const std::string missing = (dir / "missing.log").string();
        append(log, "start\n");
        LiveServer live{dir};
        auto client = live.client("h", "1");
        client->register_client("anyhost", "0");
        client->call_named("start_testsuite", {{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", "a"}});
        client->call_named("start_taskrun");
        client->call_named("start_testscript", {{"logfilepath", lp},
                                                {"taskid", "t"},
                                                {"logging", c.per_testcase ? "filepertestcase" : "singlefile"}});
        client->call_named("start_testcase", {{"tcid", "tc"}, {"logfilepath", lp}});
        if (c.subtest) client->call_named("start_subtest", {{"subtcid", "st"}, {"logfilepath", lp}});
        const NodePtr element = live.server._get_current_context(Value("h"), Value("1"));
        append(log, "written by the test\n");

        // The control run sends the same setter with the readable path.
        const Map record{{"logfile", Map{{"filepath", lose ? missing : lp}}}};
        switch (c.loss) {
            case Loss::Removed:
                if (lose) fs::remove(log);
                break;
            case Loss::PathBySetAttribute: client->call_named("set_attribute", record); break;
            case Loss::PathBySetInitinfo: client->call_named("set_initinfo", record); break;
        }

        Outcome out;
        out.dir = dir;
        out.closing_fault = fault_code([&] {
            switch (c.closing) {
                case Closing::StopWithResult:
                    client->call_named(c.subtest ? "stop_subtest" : "stop_testcase",
                                       {{"result", Map{{"value", "passed"}}}});
                    break;
                case Closing::StopClient: client->call("stop_client", {"h", "1"}); break;
                case Closing::StrictMisfit:
                    client->call_named("start_testscript", {{"logfilepath", lp}, {"taskid", "t2"}});
                    break;
                case Closing::LenientRepair:
                    client->call_named("set_mode", {{"mode", "lenient"}});
                    client->call_named("stop_testscript");
                    break;
            }
        });
        out.stack_size = client->call_named("get_stack_size");
        auto suite = std::dynamic_pointer_cast<TestSuite>(live.server._ledgra->testsuite);
        auto script = suite->taskrun()->get("testscripts").as_list().at(0).node_as<TestScript>();
        out.script_tally = tally(script->summary());
        out.suite_tally = tally(suite->summary());
        out.stopped = element->isstopped();
        const NodePtr lf = element->get_logfile();
        out.begin = lf->attrs->at("begin");
        out.size = lf->attrs->at("size");
        // The client goes on as it would have: its stops after the closing
        // meet the same log, gone or not.
        out.next_fault = fault_code([&] { client->call_named("stop_testscript"); });
        out.server_log = live.log_text();
        for (size_t at = 0; (at = out.server_log.find("Cannot measure log file", at)) != std::string::npos; ++at)
            ++out.warnings;
        return out;
    }
};

TEST_P(LostLog, TheElementClosesAsWithAReadableLog) {
    const LostLogCase& c = GetParam();
    const Outcome kept = run(c, false);
    const Outcome lost = run(c, true);

    EXPECT_EQ(lost.closing_fault, kept.closing_fault);
    EXPECT_EQ(lost.next_fault, kept.next_fault);
    EXPECT_EQ(lost.stack_size, kept.stack_size) << "popped as with a readable log";
    EXPECT_EQ(lost.script_tally, kept.script_tally);
    EXPECT_EQ(lost.suite_tally, kept.suite_tally);
    EXPECT_TRUE(lost.stopped);
    EXPECT_TRUE(kept.stopped);
    EXPECT_EQ(lost.begin, kept.begin);
    EXPECT_EQ(kept.warnings, 0u);

    const bool with_result = c.closing == Closing::StopWithResult;
    EXPECT_EQ(kept.script_tally, with_result ? "passed=1" : "") << "counted once";
    EXPECT_EQ(kept.closing_fault, c.closing == Closing::StrictMisfit ? 111 : 0);

    if (c.per_testcase) {
        // Nothing is measured at the stop in this mode.
        EXPECT_EQ(lost.size, Value(-1));
        EXPECT_EQ(kept.size, Value(-1));
        EXPECT_EQ(lost.warnings, 0u);
        return;
    }
    EXPECT_EQ(kept.size, Value(int64_t{20})) << "the bytes written while it was open";
    EXPECT_EQ(lost.size, Value(-1 - lost.begin.as_int())) << "not measured";
    // One warning for each element closed on the lost log: a removed log is
    // the testcase's too, a path set names the current element's alone.
    const size_t lost_elements = c.loss == Loss::Removed && c.subtest ? 2 : 1;
    EXPECT_EQ(lost.warnings, lost_elements) << lost.server_log;
    // Each names the file, the element and the error, on the server's logger.
    const std::string path = (lost.dir / (c.loss == Loss::Removed ? "client.log" : "missing.log")).string();
    std::vector<std::string> elements{c.subtest ? "SubTest(id=st)" : "Testcase(id=tc)"};
    if (lost_elements == 2) elements.push_back("Testcase(id=tc)");
    for (const std::string& element : elements) {
        const std::string line = " - zorvat.ledgra.ledgrad - WARNING - Cannot measure log file '" + path + "' of " +
                                 element + " at its stop (OSError: (2, 'No such file or directory', '" + path +
                                 "')): its size is recorded as -1 minus its begin\n";
        EXPECT_EQ(testing_support::count_of(lost.server_log, line), 1u) << line << " in\n" << lost.server_log;
    }
}

std::vector<LostLogCase> all_cases() {
    std::vector<LostLogCase> cases;
    for (bool subtest : {false, true})
        for (bool per_testcase : {false, true})
            for (Loss loss : {Loss::Removed, Loss::PathBySetAttribute, Loss::PathBySetInitinfo})
                for (Closing closing :
                     {Closing::StopWithResult, Closing::StopClient, Closing::StrictMisfit, Closing::LenientRepair})
                    cases.push_back({subtest, per_testcase, loss, closing});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Stops, LostLog, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
}  // namespace ledgra::case_testing
