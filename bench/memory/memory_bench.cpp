// Memory benchmark: the resident memory a forked server grows by per
// testcase of 5 sections of 4 steps (each started, given a result and
// stopped), over a run of many testcases sent by one client, beside the
// target of 40 KB per testcase. Then the peak a fresh server grows by while
// it reads one 15 MiB request whose string is blank pieces between
// comments, beside the body's size (target: 3 times at most).
//
//   build/bin/memory_bench [testcases, default 2000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/process_status.hpp"
#include "server/ledgrad.hpp"
#include "tests/robustness/load_mix.hpp"
#include "tools/command_line.hpp"

using namespace ledgra;

namespace {

constexpr int SECTIONS = load_mix::STEP_SECTIONS;
constexpr int STEPS = load_mix::STEPS_PER_SECTION;
constexpr double TARGET_BYTES = 40.0 * 1024;
// Testcases sent before the first reading, so that the allocator, the
// server log and the client registry have settled.
constexpr int WARM_UP = 200;

void send_testcases(load_mix::RpcClient& c, const std::string& log, int first, int count) {
    for (int tc = first; tc < first + count; ++tc) {
        load_mix::send_testcase_of_steps([&c](const char* request, Map args) { c.call_named(request, std::move(args)); },
                                         "tc-" + std::to_string(tc), log, load_mix::fails(tc) ? "failed" : "passed");
    }
}

// A call whose one string is " <!---->" repeated to `bytes` in all.
std::string comment_split_call(size_t bytes) {
    const std::string head = "<?xml version=\"1.0\"?><methodCall><methodName>test_connection</methodName>"
                             "<params><param><value><string>";
    const std::string tail = "</string></value></param></params></methodCall>";
    std::string body = head;
    body.reserve(bytes);
    while (body.size() + 8 + tail.size() <= bytes) body += " <!---->";
    return body + tail;
}

// The peak resident growth of a fresh server reading `body`.
long peak_growth_reading(const std::filesystem::path& dir, const std::string& body) {
    Ledgrad server(dir.string(), "server.log");
    const auto [pid, port, host] = server.start_server();
    load_mix::RpcClient c(load_mix::HOST, load_mix::RUNNER_PID);
    c.connect("127.0.0.1", static_cast<uint16_t>(port));
    c.call("test_connection");
    const long before = bench::status_bytes(pid, "VmRSS");
    if (c.exchange("POST", "/RPC2", body).status != 200) {
        std::fprintf(stderr, "the request was not answered\n");
        std::exit(1);
    }
    const long peak = bench::status_bytes(pid, "VmHWM");
    server.terminate_server();
    return peak - before;
}

}  // namespace

int main(int argc, char** argv) {
    int testcases = 2000;
    CLI::App app{"The resident memory a forked server grows by per testcase."};
    app.add_option("testcases", testcases, "testcases of the run (default 2000)")->check(tools::Count);
    if (auto status = tools::read_command_line(app, argc, argv)) return *status;
    auto dir = std::filesystem::temp_directory_path() / ("ledgra-memory-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    long growth = 0;
    double seconds = 0;
    {
        Ledgrad server(dir.string(), "server.log");
        const auto [pid, port, host] = server.start_server();
        load_mix::RpcClient c(load_mix::HOST, load_mix::RUNNER_PID);
        c.connect("127.0.0.1", static_cast<uint16_t>(port));
        const std::string log = (dir / "script.log").string();
        load_mix::open_run(c, log);
        c.call_named("start_testscript", Map{{"logfilepath", log}, {"taskid", "task-1"}});
        send_testcases(c, log, 0, WARM_UP);
        const long before = bench::status_bytes(pid, "VmRSS");
        auto start = std::chrono::steady_clock::now();
        send_testcases(c, log, WARM_UP, testcases);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        growth = bench::status_bytes(pid, "VmRSS") - before;
        c.call_named("stop_testscript");
        load_mix::close_run(c);
        server.terminate_server();
    }
    std::filesystem::remove_all(dir);
    const double per_testcase = static_cast<double>(growth) / testcases;
    std::printf("%d testcases of %d sections x %d steps (after %d to warm up), %.1f s\n", testcases, SECTIONS,
                STEPS, WARM_UP, seconds);
    std::printf("server resident memory growth: %.1f MB, %.0f bytes per testcase\n", growth / 1e6, per_testcase);
    std::printf("per testcase / target of 40 KB: %.2f (target <= 1)\n", per_testcase / TARGET_BYTES);

    const std::string body = comment_split_call(15u << 20);
    const long peak = peak_growth_reading(dir, body);
    std::filesystem::remove_all(dir);
    std::printf("reading a %.1f MB request of comment-split blanks: peak growth %.1f MB, %.2fx the body "
                "(target <= 3)\n",
                body.size() / 1e6, peak / 1e6, static_cast<double>(peak) / static_cast<double>(body.size()));
    return 0;
}
