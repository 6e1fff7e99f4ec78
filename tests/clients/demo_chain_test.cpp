// The whole demo chain started by the test inside a job run the test has
// open, as the job-runner simulator starts it.
#include <gtest/gtest.h>

#include "tests/clients/chain_checks.hpp"
#include "tests/clients/client_test_support.hpp"

namespace ledgra::client_testing {
namespace {

TEST_F(ClientProgramTest, DemoplanRunsTheChainInsideTheParentsJobRun) {
    open_job_run();
    ProgramRun r = run("demoplan", {});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    auto taskrun = details().child("testsuite").child("taskrun");
    ASSERT_TRUE(taskrun.child("testscript"));
    EXPECT_FALSE(taskrun.child("testscript").next_sibling("testscript"));
    expect_demo_chain(taskrun.child("testscript"));

    // One process per level, each under the one that started it.
    ClientNode* plan = client_of(r);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->parent, root());
    ASSERT_EQ(plan->children.size(), 1u);
    ClientNode* trial = plan->children[0].get();
    ASSERT_EQ(trial->children.size(), 1u);
    ClientNode* part = trial->children[0].get();
    EXPECT_EQ(part->children.size(), 2u);
    for (ClientNode* n : {plan, trial, part}) EXPECT_TRUE(n->ctx_stack.empty());
}

// The chain's programs copied into `folder`, where demopart finds the
// test's stand-in for demophase: a shell script. Gives demoplan's path.
fs::path chain_with_fake_demophase(const fs::path& folder, const std::string& script) {
    program_with_fake_child(folder, "demopart", "demophase", script);
    for (const char* program : {"demoplan", "demotrial"}) {
        fs::copy_file(build_program(program), folder / program);
        fs::permissions(folder / program, fs::perms::owner_all);
    }
    return folder / "demoplan";
}

// A failure deep in the chain reaches the top: every parent ends with a
// failure status after closing its own context.
TEST_F(ClientProgramTest, AFailedDemophaseFailsEveryProgramAboveIt) {
    fs::path folder = dir / "bin";
    fs::path demoplan = chain_with_fake_demophase(folder, "exit 4\n");
    open_job_run();
    ProgramRun r = run(demoplan.string(), {});
    EXPECT_EQ(r.code, 1);
    for (const char* says : {"demopart: ", "demotrial: ", "demoplan: "})
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;

    auto testscript = details().child("testsuite").child("taskrun").child("testscript");
    EXPECT_STRNE(testscript.child_value("stoptime"), "");
    auto testcase2 = testcases_of(testscript).at("testcase2");
    EXPECT_STREQ(testcase2.child_value("result"), "failed");
    EXPECT_STRNE(testcase2.child("subtest").child_value("stoptime"), "");
}

// Each program's connection and files are its own: a demophase (here a
// script listing what it holds, as /proc shows it) inherits no socket and
// no file of the programs above it.
TEST_F(ClientProgramTest, ADemophaseHoldsNothingOfTheProgramsAboveIt) {
    fs::path folder = dir / "bin";
    fs::path demoplan = chain_with_fake_demophase(
        folder, "for fd in /proc/$$/fd/*; do echo \"${fd##*/} $(readlink \"$fd\")\"; done > \"${0%/*}/fds.$2\"\n");
    open_job_run();
    ProgramRun r = run(demoplan.string(), {});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* section : {"section1", "section2"}) {
        std::string held = read_file(folder / (std::string("fds.") + section));
        EXPECT_NE(held.find("0 "), std::string::npos) << section;
        EXPECT_EQ(held.find("socket:"), std::string::npos) << held;
        EXPECT_EQ(held.find(logfile), std::string::npos) << held;
    }
}

}  // namespace
}  // namespace ledgra::client_testing
