#include "platform/rpc/rpc_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>  // boost 1.74 asio needs it with C++20

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace ledgra::platform::rpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct RpcClient::Connection {
    asio::io_context io;
    tcp::socket socket{io};
    beast::flat_buffer buffer;
};

std::string local_host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

RpcClient::RpcClient() : RpcClient(local_host_name(), std::to_string(getpid())) {}

RpcClient::RpcClient(std::string clienthost, std::string pid) : clienthost_(std::move(clienthost)), pid_(std::move(pid)) {}

RpcClient::~RpcClient() = default;

void RpcClient::connect(const std::string& host, uint16_t port, std::string path) {
    close();
    host_ = host;
    port_ = port;
    path_ = std::move(path);
}

void RpcClient::close() { conn_.reset(); }

namespace {

// Whether the server has closed (or broken) a kept connection since its last
// answer: an idle connection shows nothing to read until the peer closes it,
// and a connection with bytes left over cannot carry a clean exchange either.
bool closed_since(tcp::socket& socket, const beast::flat_buffer& leftover) {
    if (leftover.size() != 0) return true;
    pollfd p{socket.native_handle(), POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) != 0;
}

}  // namespace

RpcClient::HttpAnswer RpcClient::exchange(std::string_view method, std::string_view target, std::string body) {
    // A kept connection is checked before it carries a request, never after:
    // a request that failed once written may have been executed, so it is
    // never sent again.
    if (conn_ && closed_since(conn_->socket, conn_->buffer)) conn_.reset();
    if (!conn_) {
        conn_ = std::make_unique<Connection>();
        tcp::resolver resolver(conn_->io);
        beast::error_code ec;
        auto endpoints = resolver.resolve(host_, std::to_string(port_), ec);
        if (!ec) asio::connect(conn_->socket, endpoints, ec);
        if (ec) {
            conn_.reset();
            throw OSError(fmt::format("cannot connect to {}:{}: {}", host_, port_, ec.message()));
        }
        // A program this process starts must not hold its connection.
        ::fcntl(conn_->socket.native_handle(), F_SETFD, FD_CLOEXEC);
        beast::error_code opt_ec;
        conn_->socket.set_option(tcp::no_delay(true), opt_ec);
    }
    http::request<http::string_body> req{http::string_to_verb(beast::string_view(method.data(), method.size())),
                                         std::string(target), 11};
    req.set(http::field::host, host_);
    req.set(http::field::user_agent, "ledgra-rpc");
    req.set(http::field::content_type, "text/xml");
    req.body() = std::move(body);
    req.keep_alive(true);
    req.prepare_payload();

    beast::error_code ec;
    http::write(conn_->socket, req, ec);
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (!ec) http::read(conn_->socket, conn_->buffer, parser, ec);
    if (ec) {
        conn_.reset();
        throw OSError(fmt::format("request to {}:{} failed, its outcome unknown: {}", host_, port_, ec.message()));
    }
    auto res = parser.release();
    HttpAnswer answer{static_cast<int>(res.result_int()), std::move(res.body()), res.keep_alive()};
    if (!answer.keep_alive) conn_.reset();
    return answer;
}

Value RpcClient::call(std::string_view method, const List& params) {
    auto answer = exchange("POST", path_, encode_call(method, params));
    if (answer.status != 200) throw OSError(fmt::format("HTTP status {}: {}", answer.status, answer.body));
    Response r = parse_response(answer.body);
    if (r.is_fault) throw XmlRpcFault(static_cast<int>(r.fault_code), std::move(r.fault_string));
    return std::move(r.value);
}

Value RpcClient::call_named(std::string_view method, Map kwargs) {
    if (!kwargs.contains("clienthost")) kwargs.set("clienthost", clienthost_);
    if (!kwargs.contains("pid")) kwargs.set("pid", pid_);
    return call(method, List{Value(std::move(kwargs))});
}

void RpcClient::register_client(const std::string& parenthost, const std::string& parentpid) {
    call("register_client", List{clienthost_, pid_, parenthost, parentpid});
}

}  // namespace ledgra::platform::rpc
