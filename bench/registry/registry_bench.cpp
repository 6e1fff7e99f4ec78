// registry_bench [clients] [chain]: what the size of the client registry
// costs, each figure beside a baseline of the same run:
// - the server's CPU time per request (its CPU clock, not the wall clock)
//   of the newest client of `clients` (default 20,000) registered clients,
//   beside the same requests from the only client of another server
//   (target: <= 1.2x). Both servers are forked and served over loopback, and
//   rounds of each alternate, so that a change in the host's load meets both
//   alike;
// - the server's CPU time per registration of a chain of `chain` (default
//   200,000) clients, each under the one before, beside a chain of 2,000
//   (target: <= 1.2x).
// Every loop is bounded by its count.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bench/server_cpu.hpp"
#include "platform/logging.hpp"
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

constexpr int BASE_CHAIN = 2'000;
constexpr const char* HOST = "registry-host";

// A forked server with its own folder. The log handler the object adds in
// this process is dropped once the server runs, so that the next server
// forked from here writes only its own log.
struct Served {
    std::filesystem::path dir;
    std::unique_ptr<Ledgrad> server;
    pid_t pid = 0;
    uint16_t port = 0;

    explicit Served(const std::string& name)
        : dir(std::filesystem::temp_directory_path() /
              ("ledgra-registry-bench-" + name + "-" + std::to_string(getpid()))) {
        std::filesystem::remove_all(dir);
        server = std::make_unique<Ledgrad>(dir.string(), "server.log");  // call logging at debug level
        auto [server_pid, server_port, host] = server->start_server();
        pid = server_pid;
        port = static_cast<uint16_t>(server_port);
        auto& package = platform::get_logger("zorvat.ledgra");
        for (const auto& handler : package.handlers()) package.remove_handler(handler);
    }
    ~Served() {
        server->terminate_server();
        server.reset();
        std::filesystem::remove_all(dir);
    }
};

// Registers `count` clients, each under the one before (the first as the
// root), through one connection.
void register_chain(RpcClient& c, int count) {
    for (int i = 0; i < count; ++i)
        c.call("register_client", {HOST, std::to_string(i), HOST, i == 0 ? "" : std::to_string(i - 1)});
}

// The newest client's requests at one client and at `clients`.
void request_cost(int clients) {
    Served alone("alone"), crowded("crowded");
    // In each server the root opens the run; the caller works in its testscript.
    auto open_run = [](Served& s, RpcClient& root, const std::string& log) {
        std::ofstream(log) << "run\n";
        root.connect("127.0.0.1", s.port);
        root.register_client("", "");
        root.call_named("start_testsuite", Map{{"name", "cost"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
        root.call_named("start_taskrun");
        root.call_named("start_testscript", Map{{"logfilepath", log}, {"taskid", "task-1"}});
    };
    const std::string alone_log = (alone.dir / "client.log").string();
    const std::string crowded_log = (crowded.dir / "client.log").string();
    RpcClient alone_root(HOST, "root"), crowded_root(HOST, "root");
    open_run(alone, alone_root, alone_log);
    open_run(crowded, crowded_root, crowded_log);
    for (int i = 1; i < clients; ++i) crowded_root.call("register_client", {HOST, std::to_string(i), HOST, "root"});
    RpcClient newest(HOST, std::to_string(clients - 1));
    newest.connect("127.0.0.1", crowded.port);

    size_t sent = 0;
    auto testcases = [&sent](RpcClient& c, const std::string& log, int first, int count) {
        for (int tc = first; tc < first + count; ++tc)
            load_mix::send_testcase_of_steps(
                [&](const char* request, Map args) {
                    c.call_named(request, std::move(args));
                    ++sent;
                },
                "tc-" + std::to_string(tc), log, "passed");
    };
    testcases(alone_root, alone_log, -20, 20);  // warm-up
    testcases(newest, crowded_log, -20, 20);

    constexpr int ROUNDS = 10, PER_ROUND = 20;
    double one = 0, many = 0;  // server CPU seconds
    size_t one_sent = 0, many_sent = 0;
    auto measure = [&](Served& s, RpcClient& c, const std::string& log, int round, double& cpu, size_t& count) {
        sent = 0;
        const double before = cpu_seconds(s.pid);
        testcases(c, log, round * PER_ROUND, PER_ROUND);
        cpu += cpu_seconds(s.pid) - before;
        count += sent;
    };
    for (int round = 0; round < ROUNDS; ++round) {
        // Each goes first in every other round.
        if (round % 2 == 0) measure(alone, alone_root, alone_log, round, one, one_sent);
        measure(crowded, newest, crowded_log, round, many, many_sent);
        if (round % 2 == 1) measure(alone, alone_root, alone_log, round, one, one_sent);
    }
    one = one * 1e6 / static_cast<double>(one_sent);
    many = many * 1e6 / static_cast<double>(many_sent);
    std::printf("server CPU per request of the newest client (%d testcases of %d sections of %d steps each)\n",
                ROUNDS * PER_ROUND, load_mix::STEP_SECTIONS, load_mix::STEPS_PER_SECTION);
    std::printf("%-44s %10s %8s\n", "registered clients", "us", "ratio");
    std::printf("%-44s %10.1f %8.2f\n", "1 (baseline)", one, 1.0);
    std::printf("%-44s %10.1f %8.2f  (target: <= 1.2)\n", std::to_string(clients).c_str(), many, many / one);
}

// Server CPU microseconds per registration of a chain of `count` clients.
double chain_cost(int count) {
    Served s("chain-" + std::to_string(count));
    RpcClient c(HOST, "chain");
    c.connect("127.0.0.1", s.port);
    c.call("test_connection", {});
    return cpu_us_per_request(s.pid, static_cast<size_t>(count), [&] { register_chain(c, count); });
}

void registration_cost(int chain) {
    // The baseline before and after the long chain, averaged.
    const double before = chain_cost(BASE_CHAIN);
    const double long_chain = chain_cost(chain);
    const double base = (before + chain_cost(BASE_CHAIN)) / 2;
    std::printf("\nserver CPU per register_client of a chain, each client under the one before\n");
    std::printf("%-44s %10s %8s\n", "clients in the chain", "us", "ratio");
    std::printf("%-44s %10.1f %8.2f\n", (std::to_string(BASE_CHAIN) + " (baseline)").c_str(), base, 1.0);
    std::printf("%-44s %10.1f %8.2f  (target: <= 1.2)\n", std::to_string(chain).c_str(), long_chain,
                long_chain / base);

}

}  // namespace

int main(int argc, char** argv) {
    int clients = 20'000, chain = 200'000;
    CLI::App app{"The server's CPU time per request of the newest of many clients, and per registration of a long "
                 "chain of clients, each beside its baseline."};
    app.add_option("clients", clients, "clients registered before the requests are measured (default 20000)")
        ->check(ledgra::tools::Count);
    app.add_option("chain", chain, "length of the measured chain (default 200000)")->check(ledgra::tools::Count);
    if (auto status = ledgra::tools::read_command_line(app, argc, argv)) return *status;
    clients = std::max(2, clients);
    chain = std::max(BASE_CHAIN, chain);
    request_cost(clients);
    registration_cost(chain);
    return 0;
}
