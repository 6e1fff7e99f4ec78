// The HTTP/1.1 side of the XML-RPC endpoint: one thread, one event loop,
// many keep-alive connections, one request executed at a time.
//
// Answers: a POST to the one path gets 200 with the handler's XML; any
// other path 404 (checked first); another method on the path 405 with
// "Allow: POST"; a body over the limit 413, a malformed request (or one
// whose head and chunked trailer together pass the head limit) 400, a
// transfer coding other than chunked 501, and a body that would pass the
// bound on bytes held for all unfinished requests 503, each followed by
// closing the connection. A request that expects "100-continue" gets that
// interim answer once its head is read. No error of one connection ends
// the loop: the connection is answered or closed and the others go on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ledgra::platform::rpc {

// Limits that keep one slow or stuck client from holding the others up.
struct HttpLimits {
    // Largest request body accepted; a larger one is answered 413.
    size_t body_limit = 16 * 1024 * 1024;
    // Largest request line and header fields, chunked trailer fields
    // included; larger is answered 400.
    size_t header_limit = 64 * 1024;
    // Bytes of request bodies not yet whole, summed over all connections.
    size_t held_body_limit = 64 * 1024 * 1024;
    // Connections open at once; a new one at the bound closes the
    // connection that has waited idle longest with nothing of a request
    // arrived on it, or is closed itself when there is none.
    size_t max_connections = 1024;
    // Descriptors left to the rest of the process (log, reports): the
    // connections stay this many below the process's descriptor limit.
    size_t spare_descriptors = 64;
    // Once the first byte of a request has arrived, the whole request must
    // arrive within this time, else the connection is cut.
    std::chrono::milliseconds read_timeout{30'000};
    // A kept-alive connection that sends nothing for this long is closed;
    // clients reconnect on their next call.
    std::chrono::milliseconds idle_timeout{300'000};
    // While idle, the hook runs this often.
    std::chrono::milliseconds hook_interval{500};
};

class HttpRpcServer {
public:
    // Turns an XML-RPC request body into a response body; must not throw.
    using Handler = std::function<std::string(std::string_view body)>;
    // Runs after each answered request and every `hook_interval` while idle.
    using Hook = std::function<void()>;

    // Binds and listens at once (port 0 lets the system choose); errors of
    // the bind propagate as boost::system::system_error.
    HttpRpcServer(const std::string& host, uint16_t port, std::string path, Handler handler, Hook hook,
                  HttpLimits limits = {});
    ~HttpRpcServer();
    HttpRpcServer(const HttpRpcServer&) = delete;
    HttpRpcServer& operator=(const HttpRpcServer&) = delete;

    uint16_t port() const;
    // Serves on the calling thread until stop() or a stop signal.
    void run();
    // Safe from any thread.
    void stop();
    // Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the loop so that run()
    // returns; a SIGHUP the process was started to ignore (nohup) stays
    // ignored. Takes effect at once: a signal that comes before run() makes
    // run() return as soon as it begins. A second call changes nothing.
    void stop_on_signals();

    struct Impl;  // the event loop and its sockets, in the source file

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ledgra::platform::rpc
