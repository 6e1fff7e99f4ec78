// A run driven over XML-RPC for the query tests: a job runner holding the
// testsuite, the job run and two testscripts (the first with a common setup
// with two common subsections, a testcase with sections, nested steps and
// two subtests, a testcase without a result and a common cleanup; the second
// with one testcase), and a child client registered under the runner.
#pragma once

#include <regex>

#include "tests/case_contexts/live_server.hpp"

namespace ledgra::query_testing {

using case_testing::LiveServer;
using platform::rpc::RpcClient;
using testing_support::fault_code;
using testing_support::fresh_dir;

inline Map result(const char* word) { return Map{{"result", Map{{"value", word}}}}; }

// The answer's text, in the form Python's repr gives it, with the texts of
// start and stop times shown as <time> (after checking their form).
inline void mask_times(Value& v) {
    static const std::regex date(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?)");
    if (v.is_list()) {
        for (Value& item : v.as_list()) mask_times(item);
    } else if (v.is_map()) {
        for (auto& [key, item] : v.as_map()) {
            if ((key == "starttime" || key == "stoptime") && item.is_text() && std::regex_match(item.as_text(), date))
                item = Value("<time>");
            else
                mask_times(item);
        }
    }
}

inline std::string shown(Value v) {
    mask_times(v);
    return platform::quoted_form(v);
}

class QueryRun {
public:
    QueryRun() : dir_(fresh_dir("queries")) {
        std::filesystem::create_directories(dir_);
        log = (dir_ / "run.log").string();
        case_testing::append(log, "");
        live = std::make_unique<LiveServer>(dir_);
        runner = live->client("h", "100");
        runner->register_client("h", "0");
        child = live->client("h", "200");
        child->register_client("h", "100");
    }
    ~QueryRun() {
        live.reset();
        std::filesystem::remove_all(dir_);
    }

    Value ask(RpcClient& c, const char* name, Map args = {}) { return c.call_named(name, std::move(args)); }
    void req(const char* name, Map args = {}) { runner->call_named(name, std::move(args)); }
    void write(size_t bytes) { case_testing::append(log, std::string(bytes, 'x')); }

    // The testsuite and its job run, left open.
    void start_job() {
        req("start_testsuite", {{"name", "nightly"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
        req("set_initinfo", {{"testbed", "lab-3"}, {"release", "r7"}, {"image", "img-1"}});
        req("start_taskrun");
    }

    // The two testscripts; the runner's context is the job run afterwards.
    void run_scripts() {
        req("start_testscript", {{"logfilepath", log}, {"taskid", "t1"}});
        req("set_initinfo", {{"pargs", "--fast"}});
        write(10);
        req("start_commonsetup", {{"logfilepath", log}, {"description", "prepare"}});
        // A file unlike the testcase's, which the rerun information would take next.
        req("set_attribute", {{"xref", Map{{"file", "/runs/jobs/common_lib.py"}}}});
        req("start_sharedstage", {{"name", "sub1"}, {"xref", Map{{"file", "/runs/jobs/setup_lib.py"}}}});
        req("set_attribute", {{"diag", "link ready"}});
        write(5);
        req("stop_sharedstage", result("passed"));
        req("start_sharedstage", {{"name", "sub2"}});
        req("stop_sharedstage", result("errored"));
        req("stop_commonsetup", result("passed"));
        write(7);
        req("start_testcase", {{"tcid", "tc1"},
                               {"logfilepath", log},
                               {"name", "Link up"},
                               {"description", "  checks the links\n"},
                               {"xref", Map{{"file", "/runs/jobs/link_checks.py"}}},
                               {"swversion", "1.2"},
                               {"hwversion", "none"}});
        req("start_casephase", {{"sectionid", "setup"}, {"logfilepath", log}});
        req("stop_casephase", result("passed"));
        req("start_casephase", {{"sectionid", "ping"}, {"logfilepath", log}});
        write(3);
        req("set_attribute", {{"runinfo", Map{{"diag", "rtt 3 ms"},
                                              {"comment", "first try"},
                                              {"pause", Map{{"condition", "operator"}, {"pausefile", "/tmp/p1"}}},
                                              {"error", Map{{"cause", "timeout"}}}}}});
        // A condition sent as a number travels back as one.
        req("set_attribute", {{"runinfo", Map{{"pause", Map{{"condition", 3}, {"pausefile", "/tmp/p2"}}}}}});
        step("s1");
        step("s1.1");
        req("set_attribute", {{"runinfo", Map{{"diag", "inner"}}}});
        req("stop_caseact", result("passed"));
        req("stop_caseact", result("failed"));
        step("s2");
        req("stop_caseact");
        req("stop_casephase", result("failed"));
        req("start_subtest", {{"subtcid", "a"}, {"logfilepath", log}, {"variance", "fast"}});
        req("stop_subtest", result("passed"));
        req("start_subtest", {{"subtcid", "b"}, {"logfilepath", log}, {"name", "bee"}});
        req("stop_subtest", result("blocked"));
        req("stop_testcase", result("failed"));
        req("start_testcase", {{"tcid", "tc2"}, {"logfilepath", log}});
        req("stop_testcase");
        req("start_commoncleanup", {{"logfilepath", log}});
        req("stop_commoncleanup", result("passed"));
        req("stop_testscript");

        req("start_testscript", {{"logfilepath", log}, {"taskid", "t2"}});
        req("start_testcase", {{"tcid", "tc3"}, {"logfilepath", log}, {"scriptname", "power_cycle"}});
        req("stop_testcase", result("errored"));
        req("stop_testscript");
    }

    void step(const char* id) {
        req("start_caseact", {{"id", id}, {"index", id}, {"name", id}, {"continue_", true}, {"logfilepath", log}});
    }

    std::string log;
    std::unique_ptr<LiveServer> live;
    std::unique_ptr<RpcClient> runner;
    std::unique_ptr<RpcClient> child;

private:
    std::filesystem::path dir_;
};

}  // namespace ledgra::query_testing
