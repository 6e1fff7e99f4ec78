#include "platform/rpc/http_server.hpp"

#include <optional>
#include <utility>  // boost 1.74 asio needs it with C++20

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace ledgra::platform::rpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr auto DRAIN_TIME = std::chrono::seconds(2);
}  // namespace

struct HttpRpcServer::Impl {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer hook_timer{io};
    asio::steady_timer accept_retry{io};
    std::optional<asio::signal_set> signals;
    std::string path;
    Handler handler;
    Hook hook;
    HttpLimits limits;

    void accept();
    void schedule_hook();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, HttpRpcServer::Impl& server) : stream_(std::move(socket)), server_(server) {}

    void start() { wait_for_request(); }

private:
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    HttpRpcServer::Impl& server_;

    // An idle connection waits under the idle limit until its next request
    // begins; the request itself then has the read limit.
    void wait_for_request() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.header_limit));
        parser_->body_limit(server_.limits.body_limit);
        if (buffer_.size() > 0) return read_request();
        stream_.expires_after(server_.limits.idle_timeout);
        stream_.async_read_some(buffer_.prepare(16 * 1024),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    if (ec) return self->close();
                                    self->buffer_.commit(n);
                                    self->read_request();
                                });
    }

    void read_request() {
        stream_.expires_after(server_.limits.read_timeout);
        http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->on_read(ec);
            if (self->expects_continue()) return self->send_continue();
            self->read_body();
        });
    }

    // A client that asks to hear first whether its body is wanted (curl
    // does for bodies over 1 KiB) would otherwise wait a second before it
    // sends the body. A body over the limit is refused with the header.
    bool expects_continue() const {
        const auto& header = parser_->get();
        return header.version() >= 11 && !parser_->is_done() &&
               beast::iequals(header[http::field::expect], "100-continue");
    }

    void send_continue() {
        static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(stream_, asio::buffer(CONTINUE.data(), CONTINUE.size()),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->close();
                              self->read_body();
                          });
    }

    // The rest of the request, within the read limit set for its head.
    void read_body() {
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        if (ec == http::error::body_limit) return answer_and_close(http::status::payload_too_large, "Request body too large\n");
        if (ec == http::error::header_limit) return answer_and_close(http::status::bad_request, "Request header too large\n");
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof)
            return close();
        if (ec) return answer_and_close(http::status::bad_request, "Malformed HTTP request\n");

        auto request = parser_->release();
        bool keep_alive = request.keep_alive();
        response_ = {};
        response_.version(request.version());
        if (request.target() != server_.path) {
            set_text(http::status::not_found, "No such path\n");
        } else if (request.method() != http::verb::post) {
            set_text(http::status::method_not_allowed, "Only POST is accepted\n");
            response_.set(http::field::allow, "POST");
        } else {
            response_.result(http::status::ok);
            response_.set(http::field::content_type, "text/xml");
            try {
                response_.body() = server_.handler(request.body());
            } catch (...) {
                set_text(http::status::internal_server_error, "Internal error\n");
            }
        }
        response_.keep_alive(keep_alive);
        response_.prepare_payload();
        write_response(keep_alive);
    }

    void set_text(http::status status, std::string text) {
        response_.result(status);
        response_.set(http::field::content_type, "text/plain");
        response_.body() = std::move(text);
    }

    void write_response(bool keep_alive) {
        stream_.expires_after(server_.limits.read_timeout);
        http::async_write(stream_, response_, [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
            if (self->server_.hook) self->server_.hook();
            if (ec) return self->close();
            if (!keep_alive) return self->finish();
            self->wait_for_request();
        });
    }

    // For requests that cannot be read to their end: answer, then close.
    void answer_and_close(http::status status, std::string text) {
        response_ = {};
        response_.version(11);
        set_text(status, std::move(text));
        response_.keep_alive(false);
        response_.prepare_payload();
        write_response(false);
    }

    // Stops sending and reads whatever the peer still sends for a moment, so
    // that an answer sent before the whole request was read is not lost to a
    // reset.
    void finish() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(DRAIN_TIME);
        drain();
    }

    void drain() {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->close();
            self->drain();
        });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().close(ec);
    }
};

}  // namespace

void HttpRpcServer::Impl::accept() {
    acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or similar: try again shortly instead of spinning.
            self->accept_retry.expires_after(std::chrono::milliseconds(100));
            self->accept_retry.async_wait([self](beast::error_code wait_ec) {
                if (!wait_ec) self->accept();
            });
            return;
        }
        beast::error_code opt_ec;
        socket.set_option(tcp::no_delay(true), opt_ec);
        std::make_shared<Session>(std::move(socket), *self)->start();
        self->accept();
    });
}

void HttpRpcServer::Impl::schedule_hook() {
    hook_timer.expires_after(limits.hook_interval);
    hook_timer.async_wait([self = this](beast::error_code ec) {
        if (ec) return;
        if (self->hook) self->hook();
        self->schedule_hook();
    });
}

HttpRpcServer::HttpRpcServer(const std::string& host, uint16_t port, std::string path, Handler handler, Hook hook,
                             HttpLimits limits)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = std::move(path);
    impl_->handler = std::move(handler);
    impl_->hook = std::move(hook);
    impl_->limits = limits;
    tcp::resolver resolver(impl_->io);
    auto endpoint = resolver.resolve(host, std::to_string(port), tcp::resolver::passive)->endpoint();
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
}

HttpRpcServer::~HttpRpcServer() {
    beast::error_code ec;
    impl_->acceptor.close(ec);
}

uint16_t HttpRpcServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void HttpRpcServer::run() {
    impl_->accept();
    impl_->schedule_hook();
    impl_->io.run();
}

void HttpRpcServer::stop() {
    asio::post(impl_->io, [impl = impl_.get()] {
        beast::error_code ec;
        impl->acceptor.close(ec);
        impl->hook_timer.cancel();
        impl->io.stop();
    });
}

void HttpRpcServer::stop_on_signals() {
    impl_->signals.emplace(impl_->io, SIGINT, SIGTERM);
    impl_->signals->async_wait([this](beast::error_code ec, int) {
        if (!ec) stop();
    });
}

}  // namespace ledgra::platform::rpc
