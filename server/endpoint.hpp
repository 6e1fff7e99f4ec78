// The server's XML-RPC endpoint: the request handler that turns one call
// into one answer, and the serving loop with its orphan check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/logging.hpp"
#include "platform/rpc/http_server.hpp"
#include "server/dispatch_table.hpp"

namespace ledgra {

// A request to end the process with `code`, raised through the serving loop
// (and the call log of run_server) to whoever started it. Deliberately not a
// std::exception, so that nothing treats it as an ordinary error.
struct SystemExit {
    int code = 0;
};

// Least number of seconds between two orphan checks.
inline constexpr int ORPHAN_CHECK_INTERVAL = 10;

// How the endpoint serves: the limits of its connections and how often the
// orphan check looks at the parent process. The defaults are the values
// the server runs with; tests shorten them.
struct ServingSettings {
    platform::rpc::HttpLimits limits;
    std::chrono::milliseconds orphan_check_interval{std::chrono::seconds(ORPHAN_CHECK_INTERVAL)};
};

// Decodes a call, dispatches it through the table and encodes the answer.
// Every failure becomes a fault: the server's own errors with their codes,
// anything else (bad XML, unknown or internal names, wrong parameter
// counts, results XML-RPC cannot carry) with the generic code 1.
class RequestHandler {
public:
    // The one path requests are served on.
    static constexpr std::string_view rpc_path = "/RPC2";

    RequestHandler(const DispatchTable& table, Value self) : table_(table), self_(std::move(self)) {}
    std::string handle(std::string_view body) const;

private:
    const DispatchTable& table_;
    Value self_;
};

// The single-threaded serving loop. It listens once built, answers one
// request at a time, and between requests (and every half second while
// idle) runs `service_actions`, which ends the process once it is orphaned.
class OrphanFreeSimpleXMLRPCServer {
public:
    OrphanFreeSimpleXMLRPCServer(const std::string& host, uint16_t port, const RequestHandler& handler,
                                 const ServingSettings& settings = {});

    uint16_t port() const { return http_.port(); }
    // Takes over SIGINT, SIGTERM, SIGHUP and SIGQUIT (a SIGHUP the process
    // was started to ignore stays ignored): from then on each ends the
    // serving loop, one that comes before serve_forever as soon as it
    // begins, instead of the process. Call it before anyone learns the
    // port, so that a launcher that stops the server at once ends it cleanly.
    void take_over_stop_signals() { http_.stop_on_signals(); }
    // Serves until SIGINT, SIGTERM, SIGHUP, SIGQUIT or stop(); takes the
    // signals over first when that has not been done.
    void serve_forever();
    void stop() { http_.stop(); }

    // At most every orphan-check interval: when the launching
    // process has gone (the parent is no longer the process that was the
    // parent when serving began, which may be process 1) and this is not
    // process 1, logs, says so in one line on standard error and exits with
    // status 0.
    void service_actions();

private:
    double orphan_check_interval_;  // seconds
    double last_orphan_check_time_;
    pid_t original_parent_;
    platform::Logger& log_;
    platform::rpc::HttpRpcServer http_;
};

}  // namespace ledgra
