// The load mix shared by the load test and the load benchmark: client
// processes, each registered under one job runner, each sending a whole
// testscript of testcases with sections at the same time as the others.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/rpc/rpc_client.hpp"

namespace ledgra::load_mix {

using platform::Map;
using platform::Value;
using platform::rpc::RpcClient;

inline constexpr const char* HOST = "load-host";
inline constexpr const char* RUNNER_PID = "runner";
inline constexpr int SECTIONS = 2;

// Every tenth testcase fails, the others and every section pass.
inline bool fails(int testcase) { return testcase % 10 == 9; }

inline Map result(const char* word) { return Map{{"result", Map{{"value", word}}}}; }

// The benchmarks' heavier testcase: its sections, and the steps of each.
inline constexpr int STEP_SECTIONS = 5;
inline constexpr int STEPS_PER_SECTION = 4;

// One such testcase, `tcid`, each step and section stopped with "passed",
// the testcase with `word`. `send(request, map)` sends one request.
template <class Send>
void send_testcase_of_steps(Send&& send, const std::string& tcid, const std::string& log, const char* word) {
    send("start_testcase", Map{{"tcid", tcid}, {"logfilepath", log}});
    for (int s = 0; s < STEP_SECTIONS; ++s) {
        send("start_casephase", Map{{"sectionid", "section-" + std::to_string(s)}, {"logfilepath", log}});
        for (int st = 0; st < STEPS_PER_SECTION; ++st) {
            send("start_caseact", Map{{"id", "step-" + std::to_string(st)},
                                      {"index", std::to_string(st)},
                                      {"logfilepath", log},
                                      {"name", "step " + std::to_string(st)},
                                      {"continue_", true}});
            send("stop_caseact", result("passed"));
        }
        send("stop_casephase", result("passed"));
    }
    send("stop_testcase", result(word));
}

// One testscript of `testcases` testcases with their sections, sent by a
// client registered under the job runner. Returns the requests it sent.
inline size_t run_testscript(uint16_t port, const std::string& log, int testcases) {
    RpcClient c(HOST, std::to_string(getpid()));
    c.connect("127.0.0.1", port);
    c.register_client(HOST, RUNNER_PID);
    size_t sent = 1;
    auto send = [&](const char* request, Map args = {}) {
        c.call_named(request, std::move(args));
        ++sent;
    };
    send("start_testscript", Map{{"logfilepath", log}, {"taskid", "task-" + c.pid()}});
    for (int tc = 0; tc < testcases; ++tc) {
        send("start_testcase", Map{{"tcid", "tc-" + std::to_string(tc)}, {"logfilepath", log}});
        for (int s = 0; s < SECTIONS; ++s) {
            send("start_casephase", Map{{"sectionid", "section-" + std::to_string(s)}, {"logfilepath", log}});
            send("stop_casephase", result("passed"));
        }
        send("stop_testcase", result(fails(tc) ? "failed" : "passed"));
    }
    send("stop_testscript");
    return sent;
}

// Runs `work` in `count` child processes at once; true when every child
// ended with status 0 (an exception in a child ends it with 1).
inline bool in_processes(int count, const std::function<void()>& work) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            int status = 0;
            try {
                work();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "client %d: %s\n", static_cast<int>(getpid()), e.what());
                status = 1;
            }
            _exit(status);
        }
        if (pid > 0) children.push_back(pid);
    }
    bool all_ok = static_cast<int>(children.size()) == count;
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        all_ok = all_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return all_ok;
}

// The job runner's side: registration, testsuite and job run, and the log
// file the testscripts record their offsets in.
inline void open_run(RpcClient& runner, const std::string& log) {
    std::ofstream(log) << "run\n";
    runner.register_client("", "");
    runner.call_named("start_testsuite",
                      Map{{"name", "load"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    runner.call_named("start_taskrun");
}

inline void close_run(RpcClient& runner) {
    runner.call_named("stop_taskrun");
    runner.call_named("stop_testsuite");
}

}  // namespace ledgra::load_mix
