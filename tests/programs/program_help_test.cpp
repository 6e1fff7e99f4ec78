// Every program of the build answers -h and --help with its usage on
// standard output and status 0, and does nothing else: it writes no file,
// starts no server, runs no benchmark. A benchmark refuses an argument it
// cannot read with its usage and status 2, before it runs.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/clients/program_runner.hpp"

namespace {

namespace fs = std::filesystem;
using ledgra::testing_support::build_program;
using ledgra::testing_support::ProgramRun;
using ledgra::testing_support::run_program;

std::string shown(const ProgramRun& run) {
    return "status " + std::to_string(run.code) + ", signal " + std::to_string(run.signal) +
           (run.timed_out ? ", timed out" : "") + "\nstdout: " + run.out.substr(0, 2000) +
           "\nstderr: " + run.err.substr(0, 2000);
}

// Runs each program in a folder of its own, which also stands for every
// place it would write to (the temporary folder, the home, the logs and
// client log of the demo programs): anything found there afterwards was
// done besides answering.
class ProgramCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ledgrad-help-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        sandbox = pattern;
        ASSERT_EQ(chdir(sandbox.c_str()), 0);
    }
    void TearDown() override {
        (void)chdir("/");
        fs::remove_all(sandbox);
    }

    ProgramRun run(const std::string& program, const std::vector<std::string>& args) {
        return run_program(program, args,
                           {{"TMPDIR", sandbox.string()},
                            {"HOME", sandbox.string()},
                            {"LEDGRA_MIMIC_LOGSDIR", (sandbox / "mimic").string()},
                            {"LEDGRA_CLIENT_LOGFILE", (sandbox / "client.log").string()}});
    }
    std::vector<std::string> left_behind() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sandbox)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path sandbox;
};

// The usage line names the program; a GoogleTest program answers with its
// own flags instead.
bool is_test_program(const std::string& name) { return name.ends_with("_test"); }

std::regex usage_of(const std::string& name) {
    return std::regex("(^|\n)[Uu]sage: (\\S*/)?" + name + "( |\n)");
}

TEST_F(ProgramCommandLine, EveryProgramAnswersHelpWithItsUsageAndDoesNothingElse) {
    std::vector<fs::path> programs;
    for (const auto& entry : fs::directory_iterator(LEDGRA_BIN_DIR)) {
        // libFuzzer's targets (in the checking build) take libFuzzer's own -help=1.
        if (entry.is_regular_file() && !entry.path().filename().string().ends_with("_fuzz"))
            programs.push_back(entry.path());
    }
    ASSERT_FALSE(programs.empty());
    for (const fs::path& program : programs) {
        const std::string name = program.filename().string();
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(name + " " + help);
            ProgramRun r = run(program.string(), {help});
            EXPECT_EQ(r.code, 0) << shown(r);
            EXPECT_EQ(r.err, "") << shown(r);
            if (is_test_program(name)) {
                EXPECT_NE(r.out.find("Google Test"), std::string::npos) << shown(r);
            } else {
                EXPECT_TRUE(std::regex_search(r.out, usage_of(name))) << shown(r);
            }
            EXPECT_EQ(left_behind(), std::vector<std::string>{});
            for (const std::string& left : left_behind()) fs::remove_all(sandbox / left);
        }
    }
}

#if LEDGRA_WITH_BENCHMARKS
struct RefusedCase {
    const char* program;
    std::vector<std::string> args;
    const char* why;  // in the error line
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.program; }

class BenchmarkRefuses : public ProgramCommandLine, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BenchmarkRefuses, AnArgumentItCannotReadWithItsUsageBeforeItRuns) {
    const auto& c = GetParam();
    ProgramRun r = run(build_program(c.program), c.args);
    EXPECT_EQ(r.code, 2) << shown(r);
    EXPECT_EQ(r.out, "") << shown(r);
    EXPECT_TRUE(std::regex_search(r.err, usage_of(c.program))) << shown(r);
    EXPECT_NE(r.err.find(c.why), std::string::npos) << shown(r);
    EXPECT_EQ(left_behind(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BenchmarkRefuses,
    ::testing::Values(RefusedCase{"load_bench", {"many"}, "testcases"},
                      RefusedCase{"logview_bench", {"10", "5", "lots"}, "bytes"},
                      RefusedCase{"logview_bench", {"0"}, "testcases"},
                      RefusedCase{"memory_bench", {"12abc"}, "testcases"},
                      RefusedCase{"memory_bench", {"-5"}, "-5"},
                      RefusedCase{"query_bench", {"--testcases=ten"}, "--testcases"},
                      RefusedCase{"query_bench", {"500"}, "500"},
                      RefusedCase{"report_bench", {"--testcases=x"}, "--testcases"},
                      RefusedCase{"report_bench", {"--benchmark_filterr=all"}, "--benchmark_filterr"},
                      RefusedCase{"rpc_bench", {"1e9x"}, "requests"},
                      RefusedCase{"decode_bench", {"100000", "2"}, "2"},
                      RefusedCase{"cost_bench", {"--fast"}, "--fast"},
                      RefusedCase{"registry_bench", {"20000", "long"}, "chain"},
                      RefusedCase{"log_search_bench", {"0"}, "MiB"},
                      RefusedCase{"logview_stretch_bench", {"256", "dense"}, "kind"}),
    [](const auto& info) { return std::string(info.param.program) + "_" + std::to_string(info.index); });
#endif

}  // namespace
