// The HTTP/1.1 side of the XML-RPC endpoint: one thread, one event loop,
// many keep-alive connections, one request executed at a time.
//
// Answers: a POST to the one path gets 200 with the handler's XML; any
// other path 404 (checked first); another method on the path 405 with
// "Allow: POST"; a body over the limit 413 and a malformed request 400,
// both followed by closing the connection. A request that expects
// "100-continue" gets that interim answer once its head is read.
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
    // Largest request line and header fields; larger is answered 400.
    size_t header_limit = 64 * 1024;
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
    // The body is the handler's to change (it may be parsed in place).
    using Handler = std::function<std::string(std::string& body)>;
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
    // Makes SIGINT and SIGTERM stop the loop so that run() returns.
    void stop_on_signals();

    struct Impl;  // the event loop and its sockets, in the source file

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ledgra::platform::rpc
