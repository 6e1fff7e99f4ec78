#include "platform/rpc/http_server.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <list>
#include <optional>
#include <utility>  // boost 1.74 asio needs it with C++20

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "platform/logging.hpp"

namespace ledgra::platform::rpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr auto DRAIN_TIME = std::chrono::seconds(2);
// Bytes asked of the socket at once while waiting for a request or draining.
constexpr size_t READ_SIZE = 16 * 1024;

class Session;

// How many connections may be open: the configured bound, kept below the
// process's descriptor limit.
size_t connection_bound(const HttpLimits& limits) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return limits.max_connections;
    const auto descriptors = static_cast<size_t>(files.rlim_cur);
    const size_t usable = descriptors > 2 * limits.spare_descriptors ? descriptors - limits.spare_descriptors
                                                                     : descriptors / 2;
    return std::max<size_t>(1, std::min(limits.max_connections, usable));
}
}  // namespace

struct HttpRpcServer::Impl {
    // Declared before the loop: the sessions its pending handlers still own
    // when it is destroyed give their connection and bytes back here.
    std::string path;
    Handler handler;
    Hook hook;
    HttpLimits limits;
    size_t max_connections = 0;
    size_t open_connections = 0;
    // Bytes of the bodies of all requests not yet whole.
    size_t held_body_bytes = 0;
    // Connections waiting for their next request, the longest waiting first.
    std::list<Session*> idle;
    bool accept_failing = false;  // logged once while accepting fails
    // Set when a connection is closed to make room, cleared when a new one
    // finds room without that: the closes in between are logged once.
    bool making_room = false;
    bool room_made_for_accept = false;  // the accept under way follows such a close
    platform::Logger& log = platform::get_logger("zorvat.ledgra.http");

    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer hook_timer{io};
    asio::steady_timer accept_retry{io};
    std::optional<asio::signal_set> signals;

    void accept();
    void on_accepted(tcp::socket socket);
    bool make_room(std::string_view why);
    void schedule_hook();
};

namespace {

// The sum of the lengths of a request's fields as sent ("name: value\r\n").
size_t fields_size(const http::request<http::string_body>& request) {
    size_t size = 0;
    for (const auto& field : request) size += field.name_string().size() + field.value().size() + 4;
    return size;
}

// Whether the transfer codings named are exactly "chunked": the one coding
// the body is read with.
bool only_chunked(const http::request<http::string_body>& request) {
    size_t codings = 0;
    bool chunked = false;
    for (const auto& field : request) {
        if (field.name() != http::field::transfer_encoding) continue;
        for (const auto& coding : http::token_list(field.value())) {
            ++codings;
            chunked = beast::iequals(coding, "chunked");
        }
    }
    return codings == 1 && chunked;
}

class Session : public std::enable_shared_from_this<Session> {
public:
    // The buffer holds what the parser has not taken yet: a head, a chunk
    // line or a trailer. Bounding it bounds what a client can make the
    // server keep outside the body.
    Session(tcp::socket socket, HttpRpcServer::Impl& server)
        : stream_(std::move(socket)),
          idle_timer_(stream_.get_executor()),
          buffer_(std::max(server.limits.header_limit, READ_SIZE)), server_(server) {
        ++server_.open_connections;
    }
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start() {
        // Lets wait_for_request() take what has arrived without waiting.
        beast::error_code ec;
        stream_.socket().non_blocking(true, ec);
        wait_for_request();
    }

    // Whether closing the connection loses nothing: it waits for a request
    // and none has begun to arrive. Its bytes stay in the socket until its
    // wait has run, so the socket alone tells.
    bool closable() {
        if (!idle_at_) return false;
        beast::error_code ec;
        return stream_.socket().available(ec) == 0;  // a failing socket has nothing to lose
    }

    void close() {
        if (!open_) return;
        open_ = false;
        set_busy();
        release_body();
        beast::error_code ec;
        stream_.socket().close(ec);
        --server_.open_connections;
    }

private:
    beast::tcp_stream stream_;
    asio::steady_timer idle_timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    HttpRpcServer::Impl& server_;
    bool open_ = true;
    std::optional<std::list<Session*>::iterator> idle_at_;
    size_t head_bytes_ = 0;    // of the request being read, as sent
    size_t head_fields_ = 0;   // the size of its fields before any trailer
    size_t held_body_ = 0;     // its share of the bytes held for unfinished bodies

    void set_idle() {
        if (!idle_at_) idle_at_ = server_.idle.insert(server_.idle.end(), this);
    }
    void set_busy() {
        if (idle_at_) server_.idle.erase(*idle_at_);
        idle_at_.reset();
    }

    // An idle connection waits under the idle limit until its next request
    // begins; the request itself then has the read limit. The wait reads
    // nothing: bytes that arrive stay in the socket, where the connection's
    // closability is judged, until this connection takes them. What has
    // arrived already (a busy server's clients send while it works) is
    // taken at once, so the loop never holds it in a read not yet run.
    void wait_for_request() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.header_limit));
        parser_->body_limit(server_.limits.body_limit);
        if (buffer_.size() == 0) {
            beast::error_code ec;
            const size_t n = stream_.socket().read_some(buffer_.prepare(READ_SIZE), ec);
            if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return close();
            buffer_.commit(n);
        }
        if (buffer_.size() > 0) return read_request();
        set_idle();
        idle_timer_.expires_after(server_.limits.idle_timeout);
        idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->closable()) self->close();
        });
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            self->idle_timer_.cancel();
            if (ec || !self->open_) return self->close();
            self->set_busy();
            self->read_request();
        });
    }

    void read_request() {
        stream_.expires_after(server_.limits.read_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t n) { self->on_head(ec, n); });
    }

    void on_head(beast::error_code ec, size_t head_bytes) {
        if (ec) return on_read(ec);
        head_bytes_ = head_bytes;
        const auto& header = parser_->get();
        head_fields_ = fields_size(header);
        if (header.count(http::field::transfer_encoding) > 0 && !only_chunked(header))
            return answer_and_close(http::status::not_implemented, "Transfer coding not supported\n");
        if (expects_continue()) return send_continue();
        read_body();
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

    // The rest of the request, within the read limit set for its head, one
    // read at a time: what each read adds to the body takes its share of the
    // bound on bytes held for all unfinished requests.
    void read_body() {
        if (parser_->is_done()) return on_read({});
        http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->on_read(ec);
            if (!self->hold_body()) {
                self->server_.log.warning(fmt::format(
                    "Refused a request: its body would pass the {} bytes held for all unfinished requests",
                    self->server_.limits.held_body_limit));
                return self->answer_and_close(http::status::service_unavailable,
                                              "Too many request bytes held, try again later\n");
            }
            self->read_body();
        });
    }

    // Takes the share of the body read so far; false when it would pass the bound.
    bool hold_body() {
        const size_t size = parser_->get().body().size();
        if (size <= held_body_) return true;
        if (server_.held_body_bytes + (size - held_body_) > server_.limits.held_body_limit) return false;
        server_.held_body_bytes += size - held_body_;
        held_body_ = size;
        return true;
    }

    void release_body() {
        server_.held_body_bytes -= held_body_;
        held_body_ = 0;
    }

    // Trailer fields count against the head limit together with the head.
    bool head_and_trailer_too_large() const {
        const size_t trailer = fields_size(parser_->get()) - head_fields_;
        return trailer > 0 && head_bytes_ + trailer >= server_.limits.header_limit;
    }

    void on_read(beast::error_code ec) {
        release_body();
        if (ec == http::error::body_limit) return answer_and_close(http::status::payload_too_large, "Request body too large\n");
        // A head, chunk line or trailer that does not fit the read buffer overflows it.
        const bool head_too_large = ec == http::error::header_limit || ec == http::error::buffer_overflow;
        if (head_too_large || (!ec && head_and_trailer_too_large()))
            return answer_and_close(http::status::bad_request, "Request header too large\n");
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
        release_body();
        parser_.reset();  // what was read of the request is not needed any more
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
        stream_.async_read_some(buffer_.prepare(READ_SIZE), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->close();
            self->drain();
        });
    }
};

}  // namespace

void HttpRpcServer::Impl::accept() {
    acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        const bool out_of_descriptors =
            ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
        if (out_of_descriptors && self->make_room("Out of descriptors")) {
            self->log.debug("Out of descriptors: closed the connection idle longest for a new one");
            self->room_made_for_accept = true;
            return self->accept();
        }
        if (ec) {
            // Nothing to give up, or another failure: try again shortly instead of spinning.
            if (!self->accept_failing) self->log.warning(fmt::format("Cannot accept a connection: {}", ec.message()));
            self->accept_failing = true;
            self->accept_retry.expires_after(std::chrono::milliseconds(100));
            self->accept_retry.async_wait([self](beast::error_code wait_ec) {
                if (!wait_ec) self->accept();
            });
            return;
        }
        self->accept_failing = false;
        self->on_accepted(std::move(socket));
        self->accept();
    });
}

void HttpRpcServer::Impl::on_accepted(tcp::socket socket) {
    const bool room_made = std::exchange(room_made_for_accept, false);
    if (open_connections < max_connections) {
        if (!room_made) making_room = false;
    } else if (!make_room(fmt::format("At the bound of {} connections", max_connections))) {
        log.warning(fmt::format("Closed a new connection: all {} connections are busy", open_connections));
        return;  // the socket closes here
    }
    beast::error_code opt_ec;
    socket.set_option(tcp::no_delay(true), opt_ec);
    std::make_shared<Session>(std::move(socket), *this)->start();
}

// Closes the connection idle longest that loses nothing by it. A request
// that has begun to arrive, or one being served, is never given up for a
// new connection: with no connection free to close, the new one waits or
// is closed itself.
bool HttpRpcServer::Impl::make_room(std::string_view why) {
    const auto victim = std::find_if(idle.begin(), idle.end(), [](Session* s) { return s->closable(); });
    if (victim == idle.end()) return false;
    if (!making_room)
        log.warning(fmt::format("{}: closing the connections idle longest to make room for new ones", why));
    making_room = true;
    (*victim)->close();  // its pending wait ends, and with it the session
    return true;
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
    impl_->max_connections = connection_bound(impl_->limits);
    impl_->accept();
    impl_->schedule_hook();
    for (;;) {
        try {
            impl_->io.run();
            return;
        } catch (const std::exception& e) {
            // Thrown while one connection was served (a parser that refuses a
            // field, an allocation): that connection is gone with its handler,
            // the others go on.
            impl_->log.error(fmt::format("A connection was closed after an error: {}", e.what()));
        }
    }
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
    if (impl_->signals) return;
    impl_->signals.emplace(impl_->io, SIGINT, SIGTERM, SIGQUIT);
    struct sigaction hangup{};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) impl_->signals->add(SIGHUP);
    impl_->signals->async_wait([this](beast::error_code ec, int) {
        if (!ec) stop();
    });
}

}  // namespace ledgra::platform::rpc
