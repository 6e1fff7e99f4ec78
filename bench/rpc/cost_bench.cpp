// cost_bench [testcases]: the server's own CPU time per request, measured
// on the forked server process (its CPU clock, not the wall clock), each
// beside a baseline of the same run:
// - the load mix (a testcase of 5 sections of 4 steps, with their stops and
//   results) beside `test_connection` (target: <= 1.8x);
// - the start and stop of a testcase named by a 4 MiB text beside the
//   server decoding and refusing the same text (target: <= 2x).
// Loopback only; every loop is bounded by its count.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/server_cpu.hpp"
#include "platform/rpc/rpc_client.hpp"
#include "server/ledgrad.hpp"
#include "tests/robustness/load_mix.hpp"
#include "tools/command_line.hpp"

using namespace ledgra;
using platform::List;
using platform::Map;
using bench::cpu_seconds;
using bench::cpu_us_per_request;
using platform::rpc::RpcClient;

namespace {

constexpr int SECTIONS = load_mix::STEP_SECTIONS;
constexpr int STEPS = load_mix::STEPS_PER_SECTION;
constexpr size_t LARGE_TEXT = 4 << 20;

// One testcase of the load mix; returns the requests it sent.
size_t send_testcase(RpcClient& c, const std::string& log, int tc) {
    size_t sent = 0;
    auto send = [&](const char* request, Map args = {}) {
        c.call_named(request, std::move(args));
        ++sent;
    };
    load_mix::send_testcase_of_steps(send, "tc-" + std::to_string(tc), log, tc % 10 ? "passed" : "failed");
    return sent;
}

}  // namespace

int main(int argc, char** argv) {
    int testcases = 500;
    CLI::App app{"The server's CPU time per request of the load mix and of a 4 MiB value, beside baselines."};
    app.add_option("testcases", testcases, "testcases of the load mix, 10 at least (default 500)")
        ->check(tools::Count);
    if (auto status = tools::read_command_line(app, argc, argv)) return *status;
    testcases = std::max(10, testcases);
    auto dir = std::filesystem::temp_directory_path() / ("ledgra-cost-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    {
        Ledgrad server(dir.string(), "server.log");  // the server log at debug level: call logging on
        auto [pid, port, host] = server.start_server();
        const std::string log = (dir / "client.log").string();
        std::ofstream(log) << "run\n";
        RpcClient c("cost-host", std::to_string(getpid()));
        c.connect("127.0.0.1", static_cast<uint16_t>(port));
        c.register_client("", "");
        c.call_named("start_testsuite", Map{{"name", "cost"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
        c.call_named("start_taskrun");
        c.call_named("start_testscript", Map{{"logfilepath", log}, {"taskid", "task-1"}});
        for (int tc = 0; tc < 20; ++tc) send_testcase(c, log, -1 - tc);  // warm-up

        // Rounds of each in turn, so that a change in the host's load meets both alike.
        constexpr int ROUNDS = 10;
        const int per_round = std::max(1, testcases / ROUNDS);
        const size_t round_requests = static_cast<size_t>(per_round) * (3 + SECTIONS * (2 + 2 * STEPS));
        double mix = 0, floor = 0;
        for (int round = 0; round < ROUNDS; ++round) {
            mix += cpu_us_per_request(pid, round_requests, [&] {
                for (int tc = 0; tc < per_round; ++tc) send_testcase(c, log, round * per_round + tc);
            }) / ROUNDS;
            floor += cpu_us_per_request(pid, round_requests, [&] {
                for (size_t i = 0; i < round_requests; ++i) c.call("test_connection", {});
            }) / ROUNDS;
        }
        std::printf("server CPU per request (%d testcases of %d sections of %d steps, call logging at debug level)\n",
                    per_round * ROUNDS, SECTIONS, STEPS);
        std::printf("%-44s %10s %8s\n", "request", "us", "ratio");
        std::printf("%-44s %10.1f %8.2f\n", "test_connection (baseline)", floor, 1.0);
        std::printf("%-44s %10.1f %8.2f  (target: <= 1.8)\n", "load mix", mix, mix / floor);

        const std::string large(LARGE_TEXT, 'n');
        constexpr int LARGE_ROUNDS = 20;
        double refused = 0, started = 0;
        for (int i = 0; i < LARGE_ROUNDS; ++i) {
            refused += cpu_us_per_request(pid, LARGE_ROUNDS, [&] {
                try {
                    c.call("test_connection", List{Value(large)});
                } catch (const platform::XmlRpcFault&) {
                }
            });
            started += cpu_us_per_request(pid, LARGE_ROUNDS, [&] {
                c.call_named("start_testcase",
                             Map{{"tcid", "large-" + std::to_string(i)}, {"logfilepath", log}, {"name", large}});
                c.call_named("stop_testcase");
            });
        }
        std::printf("\nserver CPU for a 4 MiB text\n");
        std::printf("%-44s %10s %8s\n", "request", "us", "ratio");
        std::printf("%-44s %10.0f %8.2f\n", "decoded and refused (baseline)", refused, 1.0);
        std::printf("%-44s %10.0f %8.2f  (target: <= 2)\n", "start_testcase + stop_testcase, 4 MiB name", started,
                    started / refused);
        c.call_named("stop_testscript");
        c.call_named("stop_taskrun");
        c.call_named("stop_testsuite");
        server.terminate_server();
    }
    std::filesystem::remove_all(dir);
    return 0;
}
