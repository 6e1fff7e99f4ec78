// A report server object serving XML-RPC on loopback from a thread of the
// test process, so a test can drive it as clients do and then read its
// report tree directly. Requests run one at a time on the serving thread;
// the test reads the tree only between its own answered calls.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "containers/testsuite.hpp"
#include "platform/rpc/http_server.hpp"
#include "platform/rpc/rpc_client.hpp"
#include "results/summary.hpp"
#include "server/endpoint.hpp"
#include "server/ledgrad.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra::case_testing {

using platform::rpc::RpcClient;
using testing_support::fault_code;
using testing_support::fault_text;

class LiveServer {
public:
    explicit LiveServer(const std::filesystem::path& dir)
        : dir_(dir),
          server(dir.string(), "server.log"),
          handler_(server.requests(), server.self_ref()),
          http_("127.0.0.1", 0, "/RPC2", [this](std::string_view body) { return handler_.handle(body); }, [] {}) {
        thread_ = std::thread([this] { http_.run(); });
    }
    ~LiveServer() {
        http_.stop();
        thread_.join();
    }

    uint16_t port() const { return http_.port(); }
    // A client of this server with the given identity, connected.
    std::unique_ptr<RpcClient> client(const std::string& host, const std::string& pid) {
        auto c = std::make_unique<RpcClient>(host, pid);
        c->connect("127.0.0.1", port());
        return c;
    }
    std::string log_text() const { return testing_support::read_file(dir_ / "server.log"); }

private:
    std::filesystem::path dir_;

public:
    Ledgrad server;

private:
    RequestHandler handler_;
    platform::rpc::HttpRpcServer http_;
    std::thread thread_;
};

inline void append(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

// The counters of a summary that are not 0, as "passed=2 failed=1".
inline std::string tally(const NodePtr& summary) {
    std::string out;
    for (const auto& name : Summary::field_order()) {
        const Value& count = summary->get(name);
        if (count == Value(0)) continue;
        if (!out.empty()) out += ' ';
        out += name + "=" + platform::text_form(count);
    }
    return out;
}

}  // namespace ledgra::case_testing
