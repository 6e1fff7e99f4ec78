// One whole run over XML-RPC: a parent client holds the testsuite, job run,
// testscript, testcases and a subtest; a forked child process, registered
// under it, opens the common sections and the testcases' sections and
// steps inside the parent's contexts. Both write the run's log file
// between their requests. The report tree must hold every element in its
// order, with log offsets that cover exactly the bytes written inside it,
// and the summaries must count the results by their owners.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "tests/case_contexts/live_server.hpp"

namespace ledgra::case_testing {
namespace {

using testing_support::fresh_dir;
using testing_support::read_file;

// Lines of the log file are "<path> <text>": the path names the innermost
// element open while the line was written, e.g. "tc1/sec1/s1".
void write_line(const std::filesystem::path& log, const std::string& path, const std::string& text) {
    append(log, path + " " + text + "\n");
}

std::string read_line(FILE* in) {
    char buf[256] = {};
    if (!std::fgets(buf, sizeof buf, in)) return "";
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

Map result(const char* value, const char* mode = nullptr) {
    Map r{{"value", value}};
    if (mode) r.set("mode", mode);
    return r;
}

// The child's side: common sections, and the sections and steps of the
// testcase its parent has open.
void run_phase(RpcClient& c, const std::string& phase, const std::filesystem::path& log) {
    auto req = [&](const char* name, Map args = {}) { c.call_named(name, std::move(args)); };
    const std::string lp = log.string();
    if (phase == "commonsetup") {
        req("start_commonsetup", {{"logfilepath", lp}, {"description", "prepare"}});
        write_line(log, "commonSetup", "begins");
        req("start_sharedstage", {{"name", "sub1"}});
        write_line(log, "commonSetup/sub1", "configures");
        req("stop_sharedstage", {{"result", result("Failed")}});
        req("start_sharedstage", {{"name", "sub2"}, {"logfilepath", lp}});
        write_line(log, "commonSetup/sub2", "checks");
        req("start_caseact", {{"id", "st"}, {"index", "1"}, {"name", "st"}, {"continue_", true}, {"logfilepath", lp}});
        write_line(log, "commonSetup/sub2/st", "steps");
        req("stop_caseact");
        req("stop_sharedstage", {{"result", result("passed")}});
        write_line(log, "commonSetup", "ends");
        req("stop_commonsetup", {{"result", result("Passed")}});
    } else if (phase == "commoncleanup") {
        req("start_commoncleanup", {{"logfilepath", lp}});
        write_line(log, "commonCleanup", "tidies");
        req("stop_commoncleanup", {{"result", result("SKIPPED")}});
    } else {  // the sections of testcase `phase`
        const std::string tc = phase;
        auto section = [&](const char* id, Map stop_args, const std::function<void()>& inside = {}) {
            req("start_casephase", {{"sectionid", id}, {"logfilepath", lp}});
            write_line(log, tc + "/" + id, "a");
            if (inside) inside();
            write_line(log, tc + "/" + id, "b");
            req("stop_casephase", std::move(stop_args));
        };
        auto step = [&](const char* id, bool go_on) {
            req("start_caseact", {{"id", id}, {"index", id}, {"name", id}, {"continue_", go_on}, {"logfilepath", lp}});
        };
        section("setup", {{"result", result("passed")}});
        section("sec1", {}, [&] {
            step("s1", true);
            write_line(log, tc + "/sec1/s1", "a");
            step("s1.1", false);
            write_line(log, tc + "/sec1/s1/s1.1", "x");
            req("stop_caseact", {{"result", result("Passed", "override")}});
            write_line(log, tc + "/sec1/s1", "b");
            req("stop_caseact");
        });
        section("sec2", {{"result", result("failed")}});
        section("cleanup", {});
    }
}

[[noreturn]] void child_main(FILE* commands, FILE* answers, const std::string& host, const std::string& parent_pid,
                             const std::filesystem::path& log) {
    int code = 0;
    try {
        uint16_t port = static_cast<uint16_t>(std::stoi(read_line(commands)));
        RpcClient c(host, std::to_string(getpid()));
        c.connect("127.0.0.1", port);
        c.register_client(host, parent_pid);
        std::fputs("ok\n", answers);
        std::fflush(answers);
        for (std::string phase = read_line(commands); !phase.empty() && phase != "quit"; phase = read_line(commands)) {
            try {
                run_phase(c, phase, log);
                std::fputs("ok\n", answers);
            } catch (const std::exception& e) {
                std::fprintf(answers, "%s failed: %s\n", phase.c_str(), e.what());
            }
            std::fflush(answers);
        }
    } catch (...) {
        code = 1;
    }
    _exit(code);
}

// One XML element of the tree with a log-file record, and its path.
struct Span {
    std::string path;
    int64_t begin;
    int64_t size;
};

pugi::xml_node logfile_of(pugi::xml_node elt) {
    if (auto lf = elt.child("logfile")) return lf;
    return elt.child("initinfo").child("logfile");
}

std::string label_of(pugi::xml_node elt) {
    if (std::string(elt.name()) == "testcase" || std::string(elt.name()) == "subtest")
        return elt.child("initinfo").child("name").text().get();
    return elt.child("name").text().get();
}

// Every element below `node` that has a log-file record, in document order.
void collect(pugi::xml_node node, const std::string& prefix, std::vector<Span>& out) {
    for (pugi::xml_node child : node.children()) {
        pugi::xml_node lf = logfile_of(child);
        if (!lf || std::string(child.name()) == "initinfo") {
            collect(child, prefix, out);
            continue;
        }
        std::string path = prefix.empty() ? label_of(child) : prefix + "/" + label_of(child);
        out.push_back({path, lf.attribute("begin").as_llong(-99), lf.attribute("size").as_llong(-99)});
        collect(child, path, out);
    }
}

// The lines of the log written while the element of `path` was open.
std::string lines_within(const std::string& log_text, const std::string& path) {
    std::string out;
    size_t pos = 0;
    while (pos < log_text.size()) {
        size_t end = log_text.find('\n', pos) + 1;
        std::string line = log_text.substr(pos, end - pos);
        std::string line_path = line.substr(0, line.find(' '));
        if (line_path == path || line_path.rfind(path + "/", 0) == 0) out += line;
        pos = end;
    }
    return out;
}

TEST(CaseRun, ParentAndChildProcessBuildTheTreeAndCountTheResults) {
    auto dir = fresh_dir("caserun");
    std::filesystem::create_directories(dir);
    auto log = dir / "script.log";
    append(log, "script header\n");  // the testscript's own lines come first
    const std::string host = "casehost";
    const std::string parent_pid = std::to_string(getpid());

    // The child is forked before the serving thread exists.
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(to_child[1]);
        close(from_child[0]);
        child_main(fdopen(to_child[0], "r"), fdopen(from_child[1], "w"), host, parent_pid, log);
    }
    close(to_child[0]);
    close(from_child[1]);
    FILE* commands = fdopen(to_child[1], "w");
    FILE* answers = fdopen(from_child[0], "r");
    auto child_does = [&](const std::string& phase) {
        std::fprintf(commands, "%s\n", phase.c_str());
        std::fflush(commands);
        EXPECT_EQ(read_line(answers), "ok") << phase;
    };

    {
        LiveServer live(dir);
        auto parent = live.client(host, parent_pid);
        parent->register_client("anyhost", "0");
        auto req = [&](const char* name, Map args = {}) { return parent->call_named(name, std::move(args)); };
        const std::string lp = log.string();
        req("start_testsuite", {{"name", "job"}, {"submitter", "me"}, {"user", "me"}, {"archivefile", "a.zip"}});
        req("start_taskrun");
        req("start_testscript", {{"logfilepath", lp}, {"taskid", "t1"}});

        child_does(std::to_string(live.port()));  // the child connects and registers under the parent
        child_does("commonsetup");

        EXPECT_EQ(req("start_testcase", {{"tcid", "tc1"}, {"logfilepath", lp}}), Value());
        write_line(log, "tc1", "opens");
        child_does("tc1");
        req("start_subtest", {{"subtcid", "st1"}, {"logfilepath", lp}});
        write_line(log, "tc1/st1", "runs");
        req("stop_subtest", {{"result", result("Failed")}});
        write_line(log, "tc1", "closes");
        req("stop_testcase", {{"result", result("PASSED", "override")}});

        req("start_testcase", {{"tcid", "tc2"}, {"logfilepath", lp}});
        write_line(log, "tc2", "opens");
        child_does("tc2");
        req("stop_testcase", {{"result", result("Errored")}});

        child_does("commoncleanup");
        std::fputs("quit\n", commands);
        std::fflush(commands);

        auto suite = std::dynamic_pointer_cast<TestSuite>(live.server._ledgra->testsuite);
        auto script = suite->taskrun()->get("testscripts").as_list().at(0).node_as<TestScript>();
        ASSERT_TRUE(script);
        // Testcases and the subtest always count; common setup and cleanup
        // count while the switch is on (its default); subsections, steps and
        // plain, setup and cleanup sections never do.
        EXPECT_EQ(tally(script->summary()), "passed=2 skipped=1 errored=1 failed=1");
        EXPECT_EQ(tally(suite->summary()), "passed=2 skipped=1 errored=1 failed=1");

        req("stop_testscript");
        req("stop_taskrun");
        req("stop_testsuite");

        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        auto doc = live.server._ledgra->generate_dom();
        pugi::xml_node xml_script = doc->document_element().child("testsuite").child("taskrun").child("testscript");
        ASSERT_TRUE(xml_script);
        std::vector<Span> spans;
        collect(xml_script, "", spans);
        std::vector<std::string> paths;
        for (const auto& s : spans) paths.push_back(s.path);
        EXPECT_EQ(paths, (std::vector<std::string>{
                             "commonSetup", "commonSetup/sub1", "commonSetup/sub2", "commonSetup/sub2/st",
                             "tc1", "tc1/setup", "tc1/sec1", "tc1/sec1/s1", "tc1/sec1/s1/s1.1", "tc1/sec2",
                             "tc1/cleanup", "tc1/st1", "tc2", "tc2/setup", "tc2/sec1", "tc2/sec1/s1",
                             "tc2/sec1/s1/s1.1", "tc2/sec2", "tc2/cleanup", "commonCleanup"}));
        std::string log_text = read_file(log);
        for (const auto& s : spans) {
            std::string expected = lines_within(log_text, s.path);
            ASSERT_FALSE(expected.empty()) << s.path;
            ASSERT_GE(s.begin, 0) << s.path;
            EXPECT_EQ(log_text.substr(static_cast<size_t>(s.begin), static_cast<size_t>(s.size)), expected)
                << s.path << " begin " << s.begin << " size " << s.size;
        }

        // Results as recorded: lower-cased through set_result, a step's as sent.
        pugi::xml_node common = xml_script.child("commonSetup");
        EXPECT_STREQ(common.child("result").text().get(), "passed");
        EXPECT_STREQ(common.child("description").text().get(), "prepare");
        EXPECT_STREQ(common.child("subSection").child("result").text().get(), "failed");
        pugi::xml_node inner = xml_script.select_node(".//step/step").node();
        ASSERT_TRUE(inner);
        EXPECT_STREQ(inner.child("result").text().get(), "Passed");
        EXPECT_STREQ(inner.child("result").attribute("mode").value(), "override");
        pugi::xml_node tc1 = xml_script.child("testcase");
        EXPECT_STREQ(tc1.child("result").text().get(), "passed");
        EXPECT_STREQ(tc1.child("result").attribute("mode").value(), "override");

        // The inner requests of a common-section start are logged inside it.
        std::string server_log = live.log_text();
        size_t outer = server_log.find("Entering start_commonsetup");
        size_t casephase = server_log.find("Entering start_casephase", outer);
        size_t attribute = server_log.find("Entering set_attribute", casephase);
        size_t attribute_end = server_log.find("Exiting set_attribute", attribute);
        size_t outer_end = server_log.find("Exiting start_commonsetup", attribute_end);
        EXPECT_LT(outer, casephase);
        EXPECT_NE(outer_end, std::string::npos) << "start_casephase, then set_attribute, inside start_commonsetup";
    }
    std::fclose(commands);
    std::fclose(answers);
}

}  // namespace
}  // namespace ledgra::case_testing
