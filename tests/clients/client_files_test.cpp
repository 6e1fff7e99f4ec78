// The files the client programs name at fixed places: the log file that
// every context they open names is created when missing and never
// truncated, and neither it nor the simulator's logs directory is used
// through a symbolic link planted at its place.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/clients/client_test_support.hpp"

namespace ledgra::client_testing {
namespace {

std::string shown(const ProgramRun& run) {
    return "status " + std::to_string(run.code) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// demopart with stand-in sections that succeed at once, and demophase:
// both open a context that names the log file.
class LogFileOfTheChain : public ClientProgramTest, public ::testing::WithParamInterface<const char*> {
protected:
    ProgramRun run_program_under_test() {
        std::string program = GetParam();
        open_testcase();
        if (program == "demophase") {
            open_subtest("st");
            return run(program, {"--sectionid", "s"});
        }
        fs::path copy = program_with_fake_child(dir / "bin", "demopart", "demophase", "exit 0\n");
        return run(copy.string(), {"--subtcid", "st"});
    }
};

TEST_P(LogFileOfTheChain, IsCreatedWhenMissing) {
    ASSERT_FALSE(fs::exists(logfile));
    ProgramRun r = run_program_under_test();
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_TRUE(fs::is_regular_file(logfile));
}

TEST_P(LogFileOfTheChain, KeepsWhatItHolds) {
    std::ofstream(logfile) << "lines of an earlier run\n";
    ProgramRun r = run_program_under_test();
    EXPECT_EQ(r.code, 0) << shown(r);
    EXPECT_EQ(read_file(logfile), "lines of an earlier run\n");
}

// A link planted at the log file's place, dangling or to a file of
// someone else, is refused before the program registers.
TEST_P(LogFileOfTheChain, PlantedSymlinkIsRefused) {
    for (bool victim_exists : {false, true}) {
        fs::path victim = dir / "victim";
        fs::remove(victim);
        fs::remove(logfile);
        if (victim_exists) std::ofstream(victim) << "precious\n";
        fs::create_symlink(victim, logfile);
        ProgramRun r = run(GetParam(), {});
        EXPECT_EQ(r.code, 1) << shown(r);
        EXPECT_NE(r.err.find("refusing to use " + logfile + ": it is a symbolic link"), std::string::npos) << shown(r);
        if (victim_exists) EXPECT_EQ(read_file(victim), "precious\n");
        else EXPECT_FALSE(fs::exists(victim));
        EXPECT_EQ(live->server._clients->size, 1) << "the program registered";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, LogFileOfTheChain, ::testing::Values("demopart", "demophase"));

// brisko_mimic checks its two paths before it starts its server.
class MimicPaths : public ClientProgramTest {
protected:
    ProgramRun mimic(const std::string& logsdir) {
        return run_program(build_program("brisko_mimic"), {},
                           {{"LEDGRA_MIMIC_LOGSDIR", logsdir}, {"LEDGRA_CLIENT_LOGFILE", logfile}});
    }
};

TEST_F(MimicPaths, PlantedLinkAtTheLogsDirectoryIsRefused) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "new_ledgra");
    // With the trailing slash of the default path, which would follow the link.
    std::string logsdir = (dir / "new_ledgra").string() + "/";
    ProgramRun r = mimic(logsdir);
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_NE(r.err.find("refusing to use " + logsdir + ": it is a symbolic link"), std::string::npos) << shown(r);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_EQ(r.out, "");
}

TEST_F(MimicPaths, PlantedLinkAtTheLogFileIsRefused) {
    fs::create_symlink(dir / "victim", logfile);
    ProgramRun r = mimic((dir / "new_ledgra/").string());
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_NE(r.err.find("refusing to use " + logfile + ": it is a symbolic link"), std::string::npos) << shown(r);
    EXPECT_FALSE(fs::exists(dir / "victim"));
}

TEST_F(MimicPaths, LogsDirectoryOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
    fs::create_directories(dir / "new_ledgra");
    ASSERT_EQ(chown((dir / "new_ledgra").c_str(), 65534, 65534), 0);
    ProgramRun r = mimic((dir / "new_ledgra/").string());
    EXPECT_EQ(r.code, 1) << shown(r);
    EXPECT_NE(r.err.find("it belongs to another user"), std::string::npos) << shown(r);
    EXPECT_TRUE(fs::is_empty(dir / "new_ledgra"));
}

}  // namespace
}  // namespace ledgra::client_testing
