// rpc_bench [requests-per-run]: requests per second and latency percentiles
// of the report server over 1 and 8 keep-alive connections, beside Python's
// standard-library XML-RPC server serving a no-op method when python3 is
// present. Loopback only; every run is bounded by its request count.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/rpc/rpc_client.hpp"
#include "server/ledgrad.hpp"
#include "tools/command_line.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ledgra::Value;
using ledgra::platform::List;
using ledgra::platform::rpc::RpcClient;

// A default Result is all zeros, and run() also gives zeros for the percentiles when no call was
// timed.
struct Result {
    double rps = 0;
    double p50 = 0, p90 = 0, p99 = 0;  // microseconds
};

// `connections` threads, each with its own client, share `total` calls.
Result run(uint16_t port, int connections, int total, const std::string& method, const List& params) {
    // One vector per thread, created before any thread starts, so each thread appends to its own
    // element without a lock and the outer vector never moves.
    std::vector<std::vector<double>> lat(connections);
    std::vector<std::thread> threads;
    // The clock starts before the threads do, so rps also pays for starting them and connecting,
    // while the latencies cover the calls alone.
    auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
        // c is captured by value because the loop changes it; the rest can be references since
        // run() joins every thread before it returns.
        threads.emplace_back([&, c] {
            RpcClient client{"benchhost", std::to_string(1000 + c)};
            client.connect("127.0.0.1", port);
            // The division drops a remainder: 1,001 calls over 8 connections become 125 each,
            // 1,000 in all. The rate below therefore counts the samples, not `total`.
            int n = total / connections;
            lat[c].reserve(n);
            for (int i = 0; i < n; ++i) {
                // Taken outside the try, so a repeated call is one sample that includes the time
                // of its failed first attempt.
                auto t0 = Clock::now();
                try {
                    client.call(method, params);
                } catch (const ledgra::platform::OSError&) {
                    // The client never sends a request twice; the benchmark may, since all its calls
                    // are alike. Python's server resets connections beyond its short listen queue.
                    client.call(method, params);
                }
                lat[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Takes the sample at index p * size, rounded down: the median of 40,000 samples is the one at
    // index 20,000. The cap keeps the index inside the vector.
    auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
    return {all.size() / secs, pct(0.50), pct(0.90), pct(0.99)};
}

// Python's SimpleXMLRPCServer with a no-op method, on a port the system
// chooses; none when python3 is missing.
struct PythonServer {
    // A pid of -1 means there is no child to stop, and port 0 means there is no server to measure;
    // main tests the port.
    pid_t pid = -1;
    uint16_t port = 0;
    PythonServer() {
        if (std::system("command -v python3 >/dev/null 2>&1") != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            // The script's standard output becomes the pipe, which is how the port it prints
            // reaches the parent.
            dup2(fds[1], 1);
            close(fds[0]);
            // The flush matters: output to a pipe is buffered and serve_forever does not return,
            // so the parent would wait for the port without it.
            const char* script =
                "import sys\n"
                "from xmlrpc.server import SimpleXMLRPCServer\n"
                "s = SimpleXMLRPCServer(('127.0.0.1', 0), logRequests=False, allow_none=True)\n"
                "s.register_function(lambda: True, 'test_connection')\n"
                "print(s.server_address[1], flush=True)\n"
                "s.serve_forever()\n";
            execlp("python3", "python3", "-c", script, nullptr);
            // _exit leaves alone the copy of the parent's output buffer, which may still hold
            // table rows that exit would print twice.
            _exit(127);
        }
        // With the parent's write end closed, a child that dies early ends the read with 0 bytes
        // and the port stays 0; otherwise the read would block.
        close(fds[1]);
        char buf[32] = {};
        if (read(fds[0], buf, sizeof buf - 1) > 0) port = static_cast<uint16_t>(std::atoi(buf));
        close(fds[0]);
    }
    ~PythonServer() {
        // The test also matters for a failed fork: kill with pid -1 would signal every process
        // this user may signal.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void print_row(const std::string& name, int conns, const Result& r) {
    fmt::print("{:<44} {:>5} {:>11.0f} {:>9.0f} {:>9.0f} {:>9.0f}\n", name, conns, r.rps, r.p50, r.p90, r.p99);
}

}  // namespace

int main(int argc, char** argv) {
    int total = 40000;
    CLI::App app{"Requests per second and latency of the server, beside Python's XML-RPC server."};
    app.add_option("requests", total, "requests per run, 8 at least (default 40000)")->check(ledgra::tools::Count);
    if (auto status = ledgra::tools::read_command_line(app, argc, argv)) return *status;
    // With at least 8 requests, each of the 8 connections makes a test_connection call.
    total = std::max(8, total);
    auto dir = std::filesystem::temp_directory_path() / ("ledgrad-bench-" + std::to_string(getpid()));
    // Optional so that the server can be destroyed before its directory is removed, ahead of the
    // end of main.
    std::optional<ledgra::Ledgrad> server;
    server.emplace(dir.string(), "bench.log");  // the server log at debug level: call logging on
    auto [pid, port, host] = server->start_server();
    {
        RpcClient setup{"benchhost", "1"};
        setup.connect("127.0.0.1", static_cast<uint16_t>(port));
        setup.register_client("benchhost", "0");
    }
    // The setup client's own pair followed by the pair it registered under, so each timed call
    // repeats that registration.
    List registration{"benchhost", "1", "benchhost", "0"};

    fmt::print("{:<44} {:>5} {:>11} {:>9} {:>9} {:>9}\n", "server / request", "conns", "req/s", "p50 us", "p90 us",
               "p99 us");
    Result ours8;
    for (int conns : {1, 8}) {
        Result r = run(static_cast<uint16_t>(port), conns, total, "test_connection", {});
        if (conns == 8) ours8 = r;
        print_row("ledgrad test_connection", conns, r);
    }
    for (int conns : {1, 8})
        print_row("ledgrad register_client (call-logged)", conns,
                  run(static_cast<uint16_t>(port), conns, total / 2, "register_client", registration));

    // Started only after the ledgrad runs, so the Python process takes no CPU time from them.
    PythonServer py;
    if (py.port) {
        Result py8;
        for (int conns : {1, 8}) {
            // An eighth of the requests, at least 8: the default 40,000 gives 5,000, or 625 per
            // connection over 8.
            Result r = run(py.port, conns, std::max(8, total / 8), "test_connection", {});
            if (conns == 8) py8 = r;
            print_row("python SimpleXMLRPCServer no-op", conns, r);
        }
        fmt::print("ledgrad / python over 8 connections: {:.1f}x\n", ours8.rps / py8.rps);
    } else {
        fmt::print("python3 not found: no baseline\n");
    }
    server->terminate_server();
    server.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
