// Load benchmark: the load test's mix (client processes registered under
// one job runner, each sending a testscript of testcases with two sections)
// against one forked server logging every call at debug level. Prints the
// requests per second one client gets, those 16 clients get together, and
// their ratio; and 16 clients' rate beside 16 clients sending as many
// `test_connection` requests to the same server kind (the baseline).
//
//   build/bin/load_bench [testcases per client, default 200]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/ledgrad.hpp"
#include "tests/robustness/load_mix.hpp"
#include "tools/command_line.hpp"

using namespace ledgra;

namespace {

// Requests each client sends for a testscript of `testcases`.
size_t requests_per_client(int testcases) {
    return 3 + static_cast<size_t>(testcases) * (2 + 2 * load_mix::SECTIONS);
}

// Requests per second of `clients` clients running the mix at once, or,
// with `baseline`, sending as many `test_connection` requests instead.
double requests_per_second(int clients, int testcases, bool baseline = false) {
    auto dir = std::filesystem::temp_directory_path() / ("ledgra-load-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    double rate = 0;
    {
        Ledgrad server(dir.string(), "server.log");
        const auto port = static_cast<uint16_t>(std::get<1>(server.start_server()));
        load_mix::RpcClient runner(load_mix::HOST, load_mix::RUNNER_PID);
        runner.connect("127.0.0.1", port);
        const std::string log = (dir / "script.log").string();
        load_mix::open_run(runner, log);
        auto start = std::chrono::steady_clock::now();
        bool ok = load_mix::in_processes(clients, [&] {
            if (!baseline) return static_cast<void>(load_mix::run_testscript(port, log, testcases));
            load_mix::RpcClient c(load_mix::HOST, std::to_string(getpid()));
            c.connect("127.0.0.1", port);
            for (size_t i = 0; i < requests_per_client(testcases); ++i) c.call("test_connection", {});
        });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "a client's request failed\n");
            std::exit(1);
        }
        load_mix::close_run(runner);
        server.terminate_server();
        rate = static_cast<double>(requests_per_client(testcases) * static_cast<size_t>(clients)) / seconds;
    }
    std::filesystem::remove_all(dir);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    int testcases = 200;
    CLI::App app{"The load mix's requests per second over 1 and 16 clients, beside test_connection."};
    app.add_option("testcases", testcases, "testcases per client (default 200)")->check(tools::Count);
    if (auto status = tools::read_command_line(app, argc, argv)) return *status;
    double one = requests_per_second(1, testcases);
    double sixteen = requests_per_second(16, testcases);
    double floor = requests_per_second(16, testcases, true);
    std::printf("testscript of %d testcases with %d sections per client, call logging at debug level\n", testcases,
                load_mix::SECTIONS);
    std::printf("%-12s %12s\n", "clients", "req/s");
    std::printf("%-12d %12.0f\n", 1, one);
    std::printf("%-12d %12.0f\n", 16, sixteen);
    std::printf("%-12s %12.0f  (16 clients sending test_connection as often)\n", "baseline", floor);
    std::printf("16 clients / 1 client: %.2fx (target: >= 20,000 req/s over 16 clients)\n", sixteen / one);
    std::printf("16 clients / baseline: %.2fx (target: > 0.6)\n", sixteen / floor);
    return 0;
}
