#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rpc/http_server.hpp"
#include "platform/rpc/rpc_client.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "tests/rpc/raw_socket.hpp"

namespace ledgra::platform::rpc {
namespace {

using namespace std::chrono_literals;

// An echo service on loopback, served by its own thread for the test's
// length.
class EchoServer {
public:
    explicit EchoServer(HttpLimits limits)
        : server_("127.0.0.1", 0, "/RPC2", [](std::string_view body) { return answer(body); },
                  [this] { ++hooks; }, limits),
          thread_([this] { server_.run(); }) {}
    ~EchoServer() {
        server_.stop();
        thread_.join();
    }
    uint16_t port() const { return server_.port(); }
    std::atomic<int> hooks{0};

private:
    static std::string answer(std::string_view body) {
        try {
            MethodCall call = parse_call(body);
            if (call.method == "fail") return encode_fault(7, Value("failed"));
            if (call.method == "throw") throw std::runtime_error("handler broke its promise");
            return encode_response(Value(call.params));
        } catch (const MessageError& e) {
            return encode_fault(GENERIC_FAULT_CODE, Value(e.str()));
        }
    }
    HttpRpcServer server_;
    std::thread thread_;
};

HttpLimits test_limits() {
    HttpLimits l;
    l.body_limit = 4096;
    l.header_limit = 2048;
    l.read_timeout = 300ms;
    l.idle_timeout = 60s;
    l.hook_interval = 50ms;
    return l;
}

int raw_connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class Endpoint : public ::testing::Test {
protected:
    EchoServer server{test_limits()};
    RpcClient client{"h", "1"};
    void SetUp() override { client.connect("127.0.0.1", server.port()); }
};

TEST_F(Endpoint, AnswersCallsOnOneKeptConnection) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client.call("echo", List{i, "x"}), Value(List{i, "x"}));
    EXPECT_EQ(client.call_named("echo", Map{{"mode", "strict"}}),
              Value(List{Map{{"mode", "strict"}, {"clienthost", "h"}, {"pid", "1"}}}));
}

TEST_F(Endpoint, FaultAnswerRaisesFault) {
    try {
        client.call("fail");
        FAIL() << "no fault";
    } catch (const XmlRpcFault& f) {
        EXPECT_EQ(f.faultCode, 7);
        EXPECT_EQ(f.faultString, Value("failed"));
    }
    EXPECT_EQ(client.call("echo"), Value(List{}));
}

TEST_F(Endpoint, OnlyPostToTheExactPath) {
    std::string body = encode_call("echo", {});
    for (const char* target : {"/", "/RPC", "/RPC2/", "/RPC2?x=1", "/rpc2"})
        EXPECT_EQ(client.exchange("POST", target, body).status, 404) << target;
    auto get = client.exchange("GET", "/RPC2", "");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(client.exchange("PUT", "/RPC2", body).status, 405);
    EXPECT_EQ(client.call("echo", List{1}), Value(List{1}));
}

TEST_F(Endpoint, MalformedBodiesGetFaultsAndTheServerGoesOn) {
    auto a = client.exchange("POST", "/RPC2", "<methodCall><methodName>x");
    EXPECT_EQ(a.status, 200);
    Response r = parse_response(a.body);
    EXPECT_TRUE(r.is_fault);
    EXPECT_EQ(r.fault_code, GENERIC_FAULT_CODE);
    EXPECT_EQ(client.call("echo", List{2}), Value(List{2}));
}

TEST_F(Endpoint, BodyOverTheLimitIsRefusedWith413) {
    auto a = client.exchange("POST", "/RPC2", encode_call("echo", List{std::string(8000, 'x')}));
    EXPECT_EQ(a.status, 413);
    EXPECT_FALSE(a.keep_alive);
    EXPECT_EQ(client.call("echo", List{3}), Value(List{3}));
}

TEST_F(Endpoint, GarbageHttpIsRefusedWith400) {
    int fd = raw_connect(server.port());
    ASSERT_GE(fd, 0);
    std::string junk = "HELLO THERE\r\n\r\n";
    ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    char buf[256] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf).rfind("HTTP/1.1 400", 0), 0u) << buf;
    close(fd);
    EXPECT_EQ(client.call("echo"), Value(List{}));
}

TEST_F(Endpoint, StalledHalfRequestIsCutWhileOthersAreServed) {
    int fd = raw_connect(server.port());
    ASSERT_GE(fd, 0);
    std::string half = "POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n<methodCall>";
    ASSERT_EQ(write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.call("echo", List{i}), Value(List{i}));
    char buf[64];
    EXPECT_EQ(read(fd, buf, sizeof buf), 0) << "the stalled connection is closed after the read limit";
    close(fd);
}

TEST_F(Endpoint, HundredsOfIdleConnectionsDoNotBlockService) {
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        int fd = raw_connect(server.port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.call("echo", List{i}), Value(List{i}));
    RpcClient other{"h", "2"};
    other.connect("127.0.0.1", server.port());
    EXPECT_EQ(other.call("echo"), Value(List{}));
    for (int fd : idle) close(fd);
}

TEST_F(Endpoint, HookRunsAfterRequestsAndWhileIdle) {
    client.call("echo");
    client.call("echo");  // the hook of the first request ran before this one was read
    EXPECT_GE(server.hooks.load(), 1);
    int seen = server.hooks.load();
    for (int i = 0; i < 200 && server.hooks.load() == seen; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(server.hooks.load(), seen) << "the idle timer runs the hook";
}

TEST_F(Endpoint, OversizedHeaderIsRefusedWith400AndClosed) {
    testing_support::RawSocket raw(server.port());
    ASSERT_GE(raw.fd(), 0);
    ASSERT_TRUE(raw.send(testing_support::http_post(encode_call("echo", {}), "X-Big: " + std::string(3000, 'h') + "\r\n")));
    auto got = raw.read_until_closed(5s);
    EXPECT_EQ(got.text.rfind("HTTP/1.1 400", 0), 0u) << got.text;
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(client.call("echo", List{4}), Value(List{4}));
}

// A client that sends "Expect: 100-continue" waits for the interim answer
// before it sends its body (curl does so for bodies over 1 KiB, for a second
// at most): it comes as soon as the head is read. A body over the limit is
// refused with its head instead.
TEST_F(Endpoint, ExpectContinueIsAnsweredAsSoonAsTheHeadIsRead) {
    const std::string request =
        testing_support::http_post(encode_call("echo", List{std::string(2000, 'x')}), "Expect: 100-continue\r\n");
    const size_t head_end = request.find("\r\n\r\n") + 4;
    testing_support::RawSocket raw(server.port());
    ASSERT_TRUE(raw.send(request.substr(0, head_end)));
    EXPECT_EQ(raw.read_answer_head(5s).text, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(raw.send(request.substr(head_end)));
    auto answer = raw.read_answer_head(5s).text;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;

    testing_support::RawSocket big(server.port());
    ASSERT_TRUE(big.send("POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Length: 8000\r\nExpect: 100-continue\r\n\r\n"));
    auto refused = big.read_answer_head(5s).text;
    EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused;
}

// HTTP/1.0 has no interim answers: a 1.0 client that sends the header
// anyway gets only its answer, in its own version.
TEST_F(Endpoint, AnHttp10ClientAskingToContinueGetsOnlyItsAnswer) {
    std::string request =
        testing_support::http_post(encode_call("echo", List{std::string(2000, 'x')}), "Expect: 100-continue\r\n");
    request.replace(request.find("HTTP/1.1"), 8, "HTTP/1.0");
    const size_t head_end = request.find("\r\n\r\n") + 4;
    testing_support::RawSocket raw(server.port());
    ASSERT_TRUE(raw.send(request.substr(0, head_end)));
    ASSERT_TRUE(raw.send(request.substr(head_end)));
    auto answer = raw.read_until_closed(5s);
    EXPECT_TRUE(answer.closed) << "a 1.0 connection ends with its answer";
    EXPECT_EQ(answer.text.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer.text;
    EXPECT_EQ(answer.text.find(" 100 "), std::string::npos) << answer.text;
}

TEST_F(Endpoint, AHandlerThatThrowsGets500AndTheServerGoesOn) {
    auto a = client.exchange("POST", "/RPC2", encode_call("throw", {}));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(client.call("echo", List{5}), Value(List{5}));
}

TEST(EndpointIdle, TheServerClosesAnIdleConnectionAndTheClientReconnects) {
    HttpLimits limits = test_limits();
    limits.idle_timeout = 50ms;
    EchoServer server{limits};

    testing_support::RawSocket raw(server.port());
    ASSERT_GE(raw.fd(), 0);
    ASSERT_TRUE(raw.send(testing_support::http_post(encode_call("echo", List{0}))));
    auto got = raw.read_until_closed(5s);
    EXPECT_EQ(got.text.rfind("HTTP/1.1 200", 0), 0u) << got.text;
    EXPECT_TRUE(got.closed) << "the kept-alive connection is closed once idle past the limit";

    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", server.port());
    EXPECT_EQ(client.call("echo", List{1}), Value(List{1}));
    std::this_thread::sleep_for(300ms);  // well past the idle limit: the server has closed
    EXPECT_EQ(client.call("echo", List{2}), Value(List{2}));
}

// A server that answers the first request of each connection and then
// takes the next one but closes without answering, as a server does when it
// dies or is cut off after executing a request. It counts what it took.
class AnswerLosingServer {
public:
    AnswerLosingServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listener_, 8);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~AnswerLosingServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    uint16_t port() const { return port_; }
    std::atomic<int> taken{0};

private:
    // One whole request (headers and Content-Length bytes), false at its end.
    static bool read_request(int fd) {
        std::string data;
        char buf[4096];
        size_t body_at = std::string::npos, length = 0;
        while (body_at == std::string::npos || data.size() < body_at + length) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
            if (body_at == std::string::npos && (body_at = data.find("\r\n\r\n")) != std::string::npos) {
                body_at += 4;
                auto at = data.find("Content-Length: ");
                length = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
            }
        }
        return true;
    }
    void serve() {
        for (;;) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            if (read_request(fd)) {
                ++taken;
                std::string body = encode_response(Value(true));
                std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n";
                (void)!write(fd, (head + body).data(), head.size() + body.size());
                if (read_request(fd)) ++taken;
            }
            close(fd);
        }
    }
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST(EndpointLostAnswer, ARequestThatMayHaveArrivedIsNeverSentAgain) {
    AnswerLosingServer server;
    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", server.port());
    EXPECT_EQ(client.call("start"), Value(true));
    EXPECT_THROW(client.call("start"), OSError) << "the answer was lost: the caller must hear of it";
    EXPECT_EQ(server.taken.load(), 2) << "the second request reached the server once, and only once";
    // The next call opens a new connection.
    EXPECT_EQ(client.call("start"), Value(true));
    EXPECT_EQ(server.taken.load(), 3);
}

TEST(EndpointBind, BadAddressFailsAtConstruction) {
    EXPECT_ANY_THROW(HttpRpcServer("203.0.113.77", 0, "/RPC2", [](std::string_view) { return std::string(); }, {}));
}

}  // namespace
}  // namespace ledgra::platform::rpc
