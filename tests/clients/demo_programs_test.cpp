// The demo programs run one by one against a server of the test, the test
// standing in for the program above them: their command lines, their
// registration under their parent, the contexts they open and close, their
// children (two at once for demopart) and how a child's failure ends them.
#include <signal.h>

#include <gtest/gtest.h>

#include "tests/clients/client_test_support.hpp"

namespace ledgra::client_testing {
namespace {

std::string shown(const ProgramRun& run) {
    return "status " + std::to_string(run.code) + ", signal " + std::to_string(run.signal) +
           (run.timed_out ? ", timed out" : "") + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

struct CommandLineCase {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* output;  // expected in standard output (help) or error
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.program << " " << c.output; }

class DemoCommandLine : public ClientProgramTest, public ::testing::WithParamInterface<CommandLineCase> {};

// Help and a missing value end the program before it connects: the server
// sees no new client.
TEST_P(DemoCommandLine, EndsBeforeConnecting) {
    const auto& c = GetParam();
    ProgramRun r = run(c.program, c.args);
    EXPECT_EQ(r.code, c.status) << shown(r);
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.output), std::string::npos) << shown(r);
    EXPECT_EQ(live->server._clients->size, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, DemoCommandLine,
    ::testing::Values(
        CommandLineCase{"demotrial", {"--help"}, 0, "-t TCID, --tcid TCID  tcid to be used by the testcase"},
        CommandLineCase{"demopart", {"-h"}, 0, "-t SUBTCID, --subtcid SUBTCID"},
        CommandLineCase{"demopart", {"--help"}, 0, "subtcid to be used by the subtest"},
        CommandLineCase{"demophase", {"--help"}, 0, "sectionid to be used by the section"},
        CommandLineCase{"demotrial", {"--port", "1", "--tcid"}, 2, "argument -t/--tcid: expected one argument"},
        CommandLineCase{"demopart", {"-t"}, 2, "argument -t/--subtcid: expected one argument"},
        CommandLineCase{"demophase", {"-sid"}, 2, "argument -sid/--sectionid: expected one argument"}));

struct SectionCase {
    std::vector<std::string> args;
    std::string sectionid;
};

TEST_F(ClientProgramTest, DemophaseOpensAndClosesOneSectionInItsParentsSubtest) {
    const std::vector<SectionCase> cases{
        {{"--sectionid", "section1"}, "section1"}, {{"-sid", "section2"}, "section2"}, {{"-sid=s3"}, "s3"},
        {{"--tcid", "x"}, ""},                     {{}, ""},                           {{"--sectionid", ""}, ""},
    };
    open_testcase();
    std::vector<ProgramRun> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        open_subtest("st" + std::to_string(i));
        runs.push_back(run("demophase", cases[i].args));
        EXPECT_EQ(runs.back().code, 0) << shown(runs.back());
        runner->call_named("stop_subtest");
    }
    auto testcase = details().child("testsuite").child("taskrun").child("testscript").child("testcase");
    size_t i = 0;
    for (auto subtest : testcase.children("subtest")) {
        ASSERT_LT(i, cases.size());
        auto sections = sections_of(subtest);
        ASSERT_EQ(sections.size(), 1u) << "case " << i;
        ASSERT_TRUE(sections.contains(cases[i].sectionid)) << "case " << i << ": " << sections.begin()->first;
        auto section = sections.at(cases[i].sectionid);
        EXPECT_STREQ(section.child("xref").child_value("file"), "/init/info/file");
        EXPECT_STREQ(section.child("xref").child_value("line"), "30");
        EXPECT_STRNE(section.child_value("stoptime"), "") << "case " << i;
        // Registered as a child of the process that started it, with nothing left open.
        ClientNode* node = client_of(runs[i]);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->parent, root());
        EXPECT_TRUE(node->ctx_stack.empty());
        ++i;
    }
    EXPECT_EQ(i, cases.size());
}

TEST_F(ClientProgramTest, DemopartRunsTwoDemophasesInItsSubtest) {
    open_testcase();
    ProgramRun r = run("demopart", {"-t", "subtest2"});
    ASSERT_EQ(r.code, 0) << shown(r);

    auto testcase = details().child("testsuite").child("taskrun").child("testscript").child("testcase");
    auto subtest = testcase.child("subtest");
    ASSERT_TRUE(subtest);
    EXPECT_FALSE(subtest.next_sibling("subtest"));
    EXPECT_STREQ(subtest.child("initinfo").child("id").child_value("idtypevalue"), "subtest2");
    EXPECT_STREQ(subtest.child("initinfo").child_value("name"), "aName");
    EXPECT_STREQ(subtest.child_value("result"), "passed");
    EXPECT_STREQ(subtest.child("result").attribute("mode").value(), "override");
    EXPECT_STRNE(subtest.child_value("stoptime"), "");
    auto sections = sections_of(subtest);
    EXPECT_EQ(sections.size(), 2u);
    for (const char* id : {"section1", "section2"}) {
        ASSERT_TRUE(sections.contains(id)) << id;
        EXPECT_STRNE(sections.at(id).child_value("stoptime"), "") << id;
    }

    // demopart under the test process, both demophases under demopart.
    ClientNode* part = client_of(r);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->parent, root());
    EXPECT_EQ(part->children.size(), 2u);
    EXPECT_TRUE(part->ctx_stack.empty());
    for (const auto& phase : part->children) EXPECT_TRUE(phase->ctx_stack.empty());
}

// Outside the chain there is no context to open a section in: the server
// refuses the start, and the program ends with that fault.
TEST_F(ClientProgramTest, ARefusedRequestEndsTheProgramWithItsFault) {
    open_job_run();
    ProgramRun r = run("demophase", {"-sid", "s"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("demophase: start_casephase failed: "), std::string::npos) << shown(r);
    EXPECT_NE(r.err.find("<Fault 111: "), std::string::npos) << shown(r);
    EXPECT_NE(r.err.find("INVALID_START_REQUEST"), std::string::npos) << shown(r);
}

// Stand-ins for demophase: each records its arguments, then waits until
// the other has started too (so they must run at the same time), then does
// what its case file says.
std::string barrier_script(const fs::path& folder) {
    std::string d = folder.string();
    return "d='" + d + "'\n"
           "echo \"$@\" > \"$d/$2.tmp\" && mv \"$d/$2.tmp\" \"$d/$2.args\"\n"
           "i=0\n"
           "while [ ! -e \"$d/section1.args\" ] || [ ! -e \"$d/section2.args\" ]; do\n"
           "  i=$((i+1)); [ $i -gt 200 ] && exit 7\n"
           "  sleep 0.05\n"
           "done\n"
           "[ -f \"$d/$2.do\" ] && . \"$d/$2.do\"\n"
           "exit 0\n";
}

struct ChildEndCase {
    const char* what;
    const char* first;   // what the first demophase does at its end, "" to succeed
    const char* second;  // the same for the second
    int status;          // demopart's exit status
    const char* says;    // on demopart's standard error
};

void PrintTo(const ChildEndCase& c, std::ostream* os) { *os << c.what; }

class DemopartChildren : public ClientProgramTest, public ::testing::WithParamInterface<ChildEndCase> {};

TEST_P(DemopartChildren, RunAtOnceAndTheirFailureEndsDemopartAfterItClosedItsSubtest) {
    const auto& c = GetParam();
    fs::path folder = dir / "bin";
    fs::path demopart = program_with_fake_child(folder, "demopart", "demophase", barrier_script(folder));
    if (*c.first) std::ofstream(folder / "section1.do") << c.first << "\n";
    if (*c.second) std::ofstream(folder / "section2.do") << c.second << "\n";
    open_testcase();

    ProgramRun r = run(demopart.string(), {"--subtcid", "st"});
    EXPECT_EQ(r.code, c.status) << shown(r);
    // One line for the failed child, nothing else.
    EXPECT_EQ(r.err, *c.says ? "demopart: " + (folder / "demophase").string() + " " + c.says + "\n" : "") << shown(r);

    std::string port = std::to_string(live->port());
    EXPECT_EQ(read_file(folder / "section1.args"), "--sectionid section1 --port " + port + " --servername 127.0.0.1\n");
    EXPECT_EQ(read_file(folder / "section2.args"), "--sectionid section2 --port " + port + " --servername 127.0.0.1\n");
    // The subtest was closed all the same.
    auto subtest = details().child("testsuite").child("taskrun").child("testscript").child("testcase").child("subtest");
    EXPECT_STRNE(subtest.child_value("stoptime"), "");
    ClientNode* part = client_of(r);
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(part->ctx_stack.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DemopartChildren,
    ::testing::Values(ChildEndCase{"both_succeed", "", "", 0, ""},
                      ChildEndCase{"first_fails", "exit 3", "", 1, "exited with status 3"},
                      ChildEndCase{"second_killed", "", "kill -9 $$", 1, "was killed by signal 9"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ledgra::client_testing
