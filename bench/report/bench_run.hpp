// The report benchmarks' run: N testcases, each with 5 sections of 4 steps,
// in one testscript, sent as XML-RPC requests through the server's request
// handler (the same decoding, dispatch, checks and call logging as over the
// network). `fill` leaves the testsuite, the job run and the testscript
// open, so that a benchmark can ask in each of these contexts while it
// closes them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rpc/xmlrpc.hpp"
#include "server/endpoint.hpp"
#include "server/ledgrad.hpp"
#include "tests/robustness/load_mix.hpp"

namespace ledgra::bench {

struct BenchRun {
    std::filesystem::path dir;
    std::unique_ptr<Ledgrad> server;
    std::unique_ptr<RequestHandler> handler;
    size_t requests = 0;
    // When set, `fill` times its last `timed_tail` testcases.
    int timed_tail = 0;
    double tail_seconds = 0;
    size_t tail_requests = 0;

    // The answer text of one call; a fault ends the program.
    std::string call(std::string_view method, const platform::List& params) {
        std::string answer = handler->handle(platform::rpc::encode_call(method, params));
        ++requests;
        platform::rpc::Response r = platform::rpc::parse_response(answer);
        if (r.is_fault) {
            std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(method.size()), method.data(),
                         platform::text_form(r.fault_string).c_str());
            std::exit(1);
        }
        return answer;
    }
    // A request with one struct, sent as the bench client.
    std::string send(std::string_view method, platform::Map args = {}) {
        args.set("clienthost", "bench-host");
        args.set("pid", "4242");
        return call(method, platform::List{Value(std::move(args))});
    }

    void fill(int testcases, const std::string& tag) {
        dir = std::filesystem::temp_directory_path() / ("ledgra-" + tag + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string log = (dir / "client.log").string();
        std::ofstream(log) << "client log\n";
        server = std::make_unique<Ledgrad>(dir.string(), "server.log");
        handler = std::make_unique<RequestHandler>(server->requests(), server->self_ref());
        call("register_client", platform::List{Value("bench-host"), Value("4242"), Value(""), Value("")});
        send("start_testsuite", {{"name", "bench"}, {"submitter", "b"}, {"user", "b"}, {"archivefile", ""}});
        send("start_taskrun");
        send("start_testscript", {{"logfilepath", log}, {"taskid", "task-1"}});
        auto tail_start = std::chrono::steady_clock::now();
        for (int tc = 0; tc < testcases; ++tc) {
            if (tc == testcases - timed_tail) {
                tail_start = std::chrono::steady_clock::now();
                tail_requests = requests;
            }
            load_mix::send_testcase_of_steps([this](const char* request, platform::Map args) { send(request, std::move(args)); },
                                             "tc-" + std::to_string(tc), log, tc % 10 ? "passed" : "failed");
        }
        if (timed_tail > 0) {
            tail_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tail_start).count();
            tail_requests = requests - tail_requests;
        }
    }

    ~BenchRun() {
        handler.reset();
        server.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

}  // namespace ledgra::bench
