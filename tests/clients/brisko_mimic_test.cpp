// brisko_mimic end to end: its own server, the demo chain inside its job
// run, the summary it prints and the two reports it leaves.
#include <pwd.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "tests/clients/chain_checks.hpp"
#include "tests/clients/program_runner.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra::client_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::build_program;
using testing_support::read_file;

std::string account() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : std::to_string(geteuid());
}

class BriskoMimic : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing_support::fresh_dir("mimic");
        fs::create_directories(dir);
        logsdir = dir / "new_ledgra";
    }
    void TearDown() override { fs::remove_all(dir); }
    testing_support::ProgramRun mimic(const std::string& program = build_program("brisko_mimic")) {
        return testing_support::run_program(program, {},
                                            {{"LEDGRA_MIMIC_LOGSDIR", logsdir.string() + "/"},
                                             {"LEDGRA_CLIENT_LOGFILE", (dir / "logfile.log").string()}},
                                            std::chrono::seconds(60));
    }
    fs::path dir, logsdir;
};

TEST_F(BriskoMimic, DrivesAWholeRunAndLeavesBothReports) {
    auto r = mimic();
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The summary as the job run left it (the results of the two programs'
    // testcases and the subtest), its kind, then none once the testsuite is closed.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("(\\{[^\n]*\\})\ntype: dict\nNone\n"))) << r.out;
    std::string summary = m[1];
    for (const char* count : {"'passed': 2", "'failed': 1", "'skipped': 1", "'errored': 0", "'total': 4"})
        EXPECT_NE(summary.find(count), std::string::npos) << count << " in " << summary;
    EXPECT_TRUE(std::regex_search(summary, std::regex("'weight': 1(\\.0)?[,}]"))) << summary;

    pugi::xml_document details, jobsummary;
    ASSERT_TRUE(details.load_file((logsdir / "ResultsDetails.xml").c_str()));
    ASSERT_TRUE(jobsummary.load_file((logsdir / "ResultsSummary.xml").c_str()));
    EXPECT_TRUE(fs::exists(logsdir / "logfile.log"));

    auto suite = details.child("ledgra").child("testsuite");
    EXPECT_STREQ(suite.child("initinfo").child_value("name"), "job1");
    EXPECT_STREQ(suite.child("initinfo").child_value("submitter"), "runuser");
    EXPECT_EQ(suite.child("initinfo").child_value("user"), account());
    // The testsuite's init-info: host, command line and report switches.
    EXPECT_STREQ(suite.child("initinfo").child_value("host"), "aHost");
    EXPECT_STREQ(suite.child("initinfo").child("params").child_value("cli"), "aCli");
    auto qal = suite.child("initinfo").child("params").child("report").child("qal");
    EXPECT_STREQ(qal.child_value("alignment"), "1");
    EXPECT_STREQ(qal.child_value("traceback"), "0");
    EXPECT_STRNE(suite.child_value("stoptime"), "");

    // The job run: demoplan's testscript first, then the simulator's own.
    auto taskrun = suite.child("taskrun");
    auto plan_script = taskrun.child("testscript");
    auto own_script = plan_script.next_sibling("testscript");
    ASSERT_TRUE(own_script);
    EXPECT_FALSE(own_script.next_sibling("testscript"));
    expect_demo_chain(plan_script);

    EXPECT_STREQ(own_script.child("initinfo").child("script").child_value("version"), "1.1");
    EXPECT_STREQ(own_script.child("commonSetup").child("subSection").child_value("name"), "comsubsec1");
    auto testcases = testcases_of(own_script);
    ASSERT_EQ(testcases.size(), 1u);
    auto tc = testcases.begin()->second;
    EXPECT_EQ(testcases.begin()->first, "some_tc_id1");
    EXPECT_STREQ(tc.child_value("result"), "passed");
    EXPECT_STREQ(tc.child("initinfo").child_value("name"), "initinfo_name");
    EXPECT_TRUE(holds_text(tc, "apretestcasehandler"));
    EXPECT_TRUE(holds_text(tc.child("runinfo"), "aSuperValue"));
    auto section = tc.child("section");
    ASSERT_TRUE(section);
    EXPECT_STREQ(section.child_value("name"), "aTestcaseSection");
    EXPECT_STREQ(section.child("xref").child_value("line"), "30");
    EXPECT_TRUE(holds_text(section, "aTestcaseaCheckpoint"));
    EXPECT_TRUE(holds_text(section, "aTestcaseCheckpoint2"));

    // The counters the simulator set last, beside the ones counted.
    auto job = jobsummary.child("jobSummary");
    EXPECT_STREQ(job.child_value("jobName"), "job1");
    EXPECT_STREQ(job.child_value("passed"), "1");
    EXPECT_STREQ(job.child_value("failed"), "4");
    EXPECT_STREQ(job.child_value("skipped"), "1");
    EXPECT_STREQ(job.child_value("errored"), "0");
    EXPECT_EQ(job.child("user").text().get(), account());
    EXPECT_STREQ(job.child_value("host"), "aHost");

    // The job run was stopped with the number of tasks it ran.
    EXPECT_TRUE(std::regex_search(read_file(logsdir / "logfile.log"),
                                  std::regex("Entering stop_taskrun #+\n[^\n]*'num_tasks': 2[,}]")));
}

// A demoplan that fails does not stop the run: brisko_mimic completes it,
// reports written and server stopped, and then ends with a failure status.
TEST_F(BriskoMimic, AFailedDemoplanFailsTheProgramAfterTheWholeRun) {
    fs::path folder = dir / "bin";
    fs::create_directories(folder);
    fs::copy_file(build_program("brisko_mimic"), folder / "brisko_mimic");
    fs::permissions(folder / "brisko_mimic", fs::perms::owner_all);
    std::ofstream(folder / "demoplan") << "#!/bin/sh\nexit 5\n";
    fs::permissions(folder / "demoplan", fs::perms::owner_all);

    auto r = mimic((folder / "brisko_mimic").string());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "brisko_mimic: " + (folder / "demoplan").string() + " exited with status 5\n");
    EXPECT_TRUE(std::regex_search(r.out, std::regex("'passed': 1,.*\ntype: dict\nNone\n$"))) << r.out;
    pugi::xml_document details;
    ASSERT_TRUE(details.load_file((logsdir / "ResultsDetails.xml").c_str()));
    auto script = details.child("ledgra").child("testsuite").child("taskrun").child("testscript");
    EXPECT_EQ(testcases_of(script).count("some_tc_id1"), 1u) << "the simulator's own testscript comes alone";
    EXPECT_FALSE(script.next_sibling("testscript"));
    EXPECT_TRUE(fs::exists(logsdir / "ResultsSummary.xml"));
}

}  // namespace
}  // namespace ledgra::client_testing
