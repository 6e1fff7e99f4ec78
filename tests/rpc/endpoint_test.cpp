#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging.hpp"

#include "platform/rpc/http_server.hpp"
#include "platform/rpc/rpc_client.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "tests/rpc/raw_socket.hpp"

namespace ledgra::platform::rpc {
namespace {

using namespace std::chrono_literals;

// Keeps the server inside a request until the test lets it go, as a long
// request does: the server reads nothing else meanwhile.
class Hold {
public:
    // In the server's thread: says it is held, then waits to be let go.
    void enter() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // Whether the server is held, once it is or `limit` has passed.
    bool wait_entered(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// An echo service on loopback, served by its own thread for the test's
// length. The method "hold" keeps it busy until `hold` is released.
class EchoServer {
public:
    explicit EchoServer(HttpLimits limits)
        : server_("127.0.0.1", 0, "/RPC2", [this](std::string_view body) { return answer(body); },
                  [this] { ++hooks; }, limits),
          thread_([this] { server_.run(); }) {}
    ~EchoServer() {
        hold.release();
        server_.stop();
        thread_.join();
    }
    uint16_t port() const { return server_.port(); }
    std::atomic<int> hooks{0};
    Hold hold;

private:
    std::string answer(std::string_view body) {
        try {
            MethodCall call = parse_call(body);
            if (call.method == "fail") return encode_fault(7, Value("failed"));
            if (call.method == "throw") throw std::runtime_error("handler broke its promise");
            if (call.method == "hold") hold.enter();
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

// An echo call of `n` sent on `socket`, and whether its answer came.
bool echoed(testing_support::RawSocket& socket, int n) {
    if (!socket.send(testing_support::http_post(encode_call("echo", List{n})))) return false;
    const std::string answer = socket.read_answer(5s).text;
    return answer.rfind("HTTP/1.1 200", 0) == 0 &&
           answer.find("<int>" + std::to_string(n) + "</int>") != std::string::npos;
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

// A request whose head says its body is empty is whole once its head is
// read: a client that asked to hear first gets only its final answer, which
// a simple client would otherwise take the interim "100 Continue" for.
TEST_F(Endpoint, ARequestWholeWithItsHeadGetsNoInterimAnswer) {
    const struct {
        const char* name;
        const char* length;
    } cases[] = {{"Content-Length: 0", "Content-Length: 0\r\n"}, {"no body length", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RawSocket raw(server.port());
        ASSERT_TRUE(raw.send(std::string("POST /RPC2 HTTP/1.1\r\nHost: x\r\n") + c.length +
                             "Expect: 100-continue\r\n\r\n"));
        const std::string answer = raw.read_answer_head(5s).text;
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    }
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

// A kept-alive connection whose idle limit falls due while the server is
// busy with another, and whose next request arrives meanwhile, is answered
// once the server is free: the idle limit closes only a connection with
// nothing arrived on it.
TEST(EndpointIdle, ARequestThatArrivedWhileBusyPastTheIdleLimitIsAnswered) {
    HttpLimits limits = test_limits();
    limits.idle_timeout = 500ms;
    // The idle limit runs from the first answer on; a machine that stalls
    // for longer before the server is held lets it close the connection, as
    // it should, and the attempt proves nothing: it is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EchoServer server{limits};
        testing_support::RawSocket kept(server.port());
        ASSERT_TRUE(echoed(kept, 1));
        testing_support::RawSocket busy(server.port());
        ASSERT_TRUE(busy.send(testing_support::http_post(encode_call("hold", {}))));
        ASSERT_TRUE(server.hold.wait_entered(10s));
        char byte;
        if (::recv(kept.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            server.hold.release();
            continue;
        }
        ASSERT_TRUE(kept.send(testing_support::http_post(encode_call("echo", List{2}))));
        ASSERT_TRUE(kept.wait_until_taken(10s));
        std::this_thread::sleep_for(2 * limits.idle_timeout);  // its idle limit falls due while the server is held
        server.hold.release();

        EXPECT_EQ(busy.read_answer(5s).text.rfind("HTTP/1.1 200", 0), 0u);
        auto got = kept.read_answer(5s);
        EXPECT_EQ(got.text.rfind("HTTP/1.1 200", 0), 0u) << "closed: " << got.closed << ", " << got.text;
        EXPECT_NE(got.text.find("<int>2</int>"), std::string::npos) << got.text;
        return;
    }
    FAIL() << "the idle limit fell due before the server was held, in every attempt";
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

// A chunked POST of a call, its last chunk followed by `trailer` (fields
// with their line ends).
std::string chunked_post(const std::string& body, const std::string& trailer, const std::string& coding = "chunked",
                         const std::string& extra_headers = "") {
    char size[32];
    snprintf(size, sizeof size, "%zx", body.size());
    return "POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n" + extra_headers +
           "Transfer-Encoding: " + coding + "\r\n\r\n" + size + "\r\n" + body + "\r\n0\r\n" + trailer + "\r\n";
}

// Trailer fields count against the head limit (2048 here) together with the
// head: beyond it the request is refused with 400 and its connection closed,
// however the trailer is made up; the server goes on serving.
TEST_F(Endpoint, TrailersCountAgainstTheHeadLimit) {
    const std::string call = encode_call("echo", List{1});
    std::string many_fields;
    for (int i = 0; i < 100; ++i) many_fields += "X-T" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* answer;
    };
    const Case cases[] = {
        {"small trailer", chunked_post(call, "X-Check: 1\r\n"), "HTTP/1.1 200"},
        {"head and trailer together over the limit",
         chunked_post(call, "X-T: " + std::string(1100, 't') + "\r\n", "chunked",
                      "X-H: " + std::string(900, 'h') + "\r\n"),
         "HTTP/1.1 400"},
        {"one trailer field of 65,534 bytes", chunked_post(call, "X-T: " + std::string(65534, 't') + "\r\n"),
         "HTTP/1.1 400"},
        {"trailer name of 70,000 bytes", chunked_post(call, std::string(70000, 'n') + ": v\r\n"), "HTTP/1.1 400"},
        {"a hundred fields of 1000 bytes", chunked_post(call, many_fields), "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RawSocket raw(server.port());
        ASSERT_TRUE(raw.send(c.request));
        auto got = raw.read_answer_head(5s);
        EXPECT_EQ(got.text.rfind(c.answer, 0), 0u) << got.text.substr(0, 200);
        if (std::string(c.answer) != "HTTP/1.1 200") {
            EXPECT_TRUE(raw.read_until_closed(5s).closed);
        }
        EXPECT_EQ(client.call("echo", List{2}), Value(List{2}));
    }
}

// The body is read as plain text only when "chunked" is its one coding; any
// other coding is refused with 501 and the connection closed.
TEST_F(Endpoint, TransferCodingsOtherThanChunkedAreRefusedWith501) {
    const std::string call = encode_call("echo", List{1});
    const std::pair<const char*, const char*> cases[] = {
        {"gzip, chunked", "HTTP/1.1 501"},
        {"deflate, chunked", "HTTP/1.1 501"},
        {"chunked, chunked", "HTTP/1.1 501"},
        {"Chunked", "HTTP/1.1 200"},
    };
    for (const auto& [coding, answer] : cases) {
        SCOPED_TRACE(coding);
        testing_support::RawSocket raw(server.port());
        ASSERT_TRUE(raw.send(chunked_post(call, "", coding)));
        auto got = raw.read_answer_head(5s);
        EXPECT_EQ(got.text.rfind(answer, 0), 0u) << got.text;
        if (std::string(answer) == "HTTP/1.1 501") {
            EXPECT_TRUE(raw.read_until_closed(5s).closed) << "the connection is closed";
        }
    }
    testing_support::RawSocket two_fields(server.port());
    ASSERT_TRUE(two_fields.send(chunked_post(call, "", "chunked", "Transfer-Encoding: gzip\r\n")));
    auto got = two_fields.read_until_closed(5s);
    EXPECT_EQ(got.text.rfind("HTTP/1.1 501", 0), 0u) << got.text;
    EXPECT_EQ(client.call("echo", List{3}), Value(List{3}));
}

// Log records of one logger, kept for the test.
class KeptRecords : public LogHandler {
public:
    std::vector<std::string> messages;
    std::vector<LogLevel> levels;

protected:
    void emit(const LogRecord& record) override {
        messages.push_back(record.message);
        levels.push_back(record.level);
    }
};

// A field longer than the parser can hold makes it throw while it reads
// (here the head limit lets such a trailer through): only that connection
// ends, the others are served, and the log says why.
TEST(EndpointErrors, AnErrorWhileReadingEndsOnlyItsConnection) {
    auto kept = std::make_shared<KeptRecords>();
    auto& log = get_logger("zorvat.ledgra.http");
    log.add_handler(kept);
    {
        HttpLimits limits = test_limits();
        limits.header_limit = 256 * 1024;
        EchoServer server{limits};
        RpcClient client{"h", "1"};
        client.connect("127.0.0.1", server.port());
        EXPECT_EQ(client.call("echo", List{1}), Value(List{1}));

        testing_support::RawSocket raw(server.port());
        ASSERT_TRUE(raw.send(chunked_post(encode_call("echo", {}), "X-T: " + std::string(65534, 't') + "\r\n")));
        EXPECT_TRUE(raw.read_until_closed(5s).closed);
        EXPECT_EQ(client.call("echo", List{2}), Value(List{2})) << "the kept connection still serves";
        RpcClient other{"h", "2"};
        other.connect("127.0.0.1", server.port());
        EXPECT_EQ(other.call("echo", List{3}), Value(List{3}));
    }
    log.remove_handler(kept);
    ASSERT_EQ(kept->messages.size(), 1u);
    EXPECT_EQ(kept->messages[0], "A connection was closed after an error: field value too large");
}

// The index of the first of `sockets` with something to read, -1 when none
// has within `limit`.
int first_readable(const std::vector<testing_support::RawSocket*>& sockets, std::chrono::milliseconds limit) {
    std::vector<pollfd> polled;
    for (auto* s : sockets) polled.push_back(pollfd{s->fd(), POLLIN, 0});
    if (poll(polled.data(), polled.size(), static_cast<int>(limit.count())) <= 0) return -1;
    for (size_t i = 0; i < polled.size(); ++i)
        if (polled[i].revents != 0) return static_cast<int>(i);
    return -1;
}

// Unfinished bodies share one bound: of two connections each holding most
// of a body, the one that passes the bound is answered 503 and closed; the
// server still takes small requests, and a connection that closes gives its
// share back.
TEST(EndpointHeldBytes, ABodyPastTheBoundIsRefusedAndAClosedConnectionGivesItsShareBack) {
    HttpLimits limits = test_limits();
    limits.read_timeout = 60s;
    limits.body_limit = 1024 * 1024;
    limits.held_body_limit = 1536 * 1024;
    EchoServer server{limits};
    const std::string head = "POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n";
    const std::string most(1000 * 1024, ' ');

    auto first = std::make_unique<testing_support::RawSocket>(server.port());
    auto second = std::make_unique<testing_support::RawSocket>(server.port());
    ASSERT_TRUE(first->send(head + most));
    ASSERT_TRUE(second->send(head + most));
    const int refused = first_readable({first.get(), second.get()}, 10s);
    ASSERT_NE(refused, -1) << "neither was refused";
    auto& loser = refused == 0 ? first : second;
    auto& holder = refused == 0 ? second : first;
    auto got = loser->read_until_closed(5s);
    EXPECT_EQ(got.text.rfind("HTTP/1.1 503", 0), 0u) << got.text;
    EXPECT_TRUE(got.closed);

    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", server.port());
    EXPECT_EQ(client.call("echo", List{1}), Value(List{1})) << "a small request fits beside the held body";

    holder.reset();  // closes with its body unfinished
    EXPECT_EQ(client.call("echo", List{2}), Value(List{2}));
    const std::string whole = encode_call("echo", List{std::string(1000 * 1024, 'x')});
    EXPECT_EQ(client.exchange("POST", "/RPC2", whole).status, 200) << "the closed connection's share was given back";
    RpcClient other{"h", "2"};
    other.connect("127.0.0.1", server.port());
    EXPECT_EQ(other.exchange("POST", "/RPC2", whole).status, 200) << "and so is the share of a finished request";
}

// At the bound on connections, a new connection closes the one that has
// waited idle longest and is served at once.
TEST(EndpointConnections, AtTheBoundTheLongestIdleConnectionMakesRoom) {
    HttpLimits limits = test_limits();
    limits.max_connections = 10;
    EchoServer server{limits};
    std::vector<std::unique_ptr<testing_support::RawSocket>> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<testing_support::RawSocket>(server.port()));
    // Answered, so the server has taken every connection before it.
    ASSERT_TRUE(idle.back()->send(testing_support::http_post(encode_call("echo", {}))));
    ASSERT_EQ(idle.back()->read_answer_head(5s).text.rfind("HTTP/1.1 200", 0), 0u);

    RpcClient client{"h", "1"};
    client.connect("127.0.0.1", server.port());
    EXPECT_EQ(client.call("echo", List{1}), Value(List{1}));
    EXPECT_TRUE(idle.front()->read_until_closed(5s).closed) << "the longest idle connection was closed";
    EXPECT_EQ(client.call("echo", List{2}), Value(List{2}));
}

// At the bound, while the server is busy with one request, a new connection
// arrives and then the next requests of the connections idle longest. Once
// the busy request ends, every request that arrived is answered: room is made
// by closing the longest idle connection with nothing arrived on it, and when
// there is none, the new connection is closed.
TEST(EndpointConnections, ARequestThatArrivedIsNeverClosedToMakeRoom) {
    struct Case {
        const char* name;
        int waiting;  // idle longest, each sending a request while the server is busy
        int idle;     // idle after them, sending nothing
        bool busy_sends_next;  // the busy connection sends its next request meanwhile, else it ends
    };
    const Case cases[] = {
        {"one request waiting, idle connections behind it", 1, 8, false},
        {"a request waiting on every connection but the busy one", 9, 0, false},
        {"a request waiting on every connection, the busy one's next among them", 9, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpLimits limits = test_limits();
        limits.max_connections = 10;
        EchoServer server{limits};
        std::vector<std::unique_ptr<testing_support::RawSocket>> waiting, idle;
        for (int i = 0; i < c.waiting; ++i) {
            waiting.push_back(std::make_unique<testing_support::RawSocket>(server.port()));
            ASSERT_TRUE(echoed(*waiting.back(), i));
        }
        for (int i = 0; i < c.idle; ++i) idle.push_back(std::make_unique<testing_support::RawSocket>(server.port()));
        // Accepted after the others, so every one of them is open once the
        // server holds. Unless it sends more, it ends with its answer.
        testing_support::RawSocket busy(server.port());
        ASSERT_TRUE(busy.send(testing_support::http_post(encode_call("hold", {}),
                                                         c.busy_sends_next ? "" : "Connection: close\r\n")));
        ASSERT_TRUE(server.hold.wait_entered(10s));

        testing_support::RawSocket fresh(server.port());
        auto send_next = [](testing_support::RawSocket& socket, int n) {
            return socket.send(testing_support::http_post(encode_call("echo", List{n}))) &&
                   socket.wait_until_taken(10s);
        };
        for (int i = 0; i < c.waiting; ++i) ASSERT_TRUE(send_next(*waiting[i], 100 + i));
        if (c.busy_sends_next) {
            ASSERT_TRUE(send_next(busy, 300));
        }
        server.hold.release();

        auto expect_echo = [](testing_support::RawSocket& socket, int n) {
            auto got = socket.read_answer(5s);
            EXPECT_EQ(got.text.rfind("HTTP/1.1 200", 0), 0u) << got.text;
            EXPECT_NE(got.text.find("<int>" + std::to_string(n) + "</int>"), std::string::npos) << got.text;
        };
        for (int i = 0; i < c.waiting; ++i) {
            SCOPED_TRACE("waiting connection " + std::to_string(i));
            expect_echo(*waiting[i], 100 + i);
        }
        EXPECT_EQ(busy.read_answer(5s).text.rfind("HTTP/1.1 200", 0), 0u);
        if (c.busy_sends_next) {
            SCOPED_TRACE("the busy connection");
            expect_echo(busy, 300);
        }
        if (c.idle > 0) {
            EXPECT_TRUE(echoed(fresh, 7)) << "the new connection is served";
            EXPECT_TRUE(idle.front()->read_until_closed(5s).closed) << "the longest idle one made room";
        } else {
            auto got = fresh.read_until_closed(5s);
            EXPECT_TRUE(got.closed) << "with no connection to spare, the new one is closed";
            EXPECT_EQ(got.text, "");
        }
        for (int i = 0; i < c.waiting; ++i) EXPECT_TRUE(echoed(*waiting[i], 200 + i)) << "waiting connection " << i;
    }
}

// Writes the message of each warning, and of anything worse, as a line to
// a descriptor: the log of a server in another process, for the test.
class WarningLines : public LogHandler {
public:
    explicit WarningLines(int fd) : fd_(fd) { level = LogLevel::Warning; }

protected:
    void emit(const LogRecord& record) override {
        const std::string line = record.message + "\n";
        (void)!write(fd_, line.data(), line.size());
    }

private:
    int fd_;
};

// An echo server in a child process, so that it can run under a descriptor
// limit of its own (`descriptors`; 0 keeps the test's). The warnings it
// logs come back through a pipe. Killed with the object.
class ServerInChild {
public:
    ServerInChild(HttpLimits limits, rlim_t descriptors) {
        int port_pipe[2], log_pipe[2];
        if (pipe(port_pipe) != 0) return;
        if (pipe(log_pipe) != 0) {
            close(port_pipe[0]);
            close(port_pipe[1]);
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(port_pipe[0]);
            close(log_pipe[0]);
            get_logger("zorvat.ledgra.http").add_handler(std::make_shared<WarningLines>(log_pipe[1]));
            rlimit files{descriptors, descriptors};
            if (descriptors > 0 && setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(1);
            HttpRpcServer server("127.0.0.1", 0, "/RPC2",
                                 [](std::string_view body) { return encode_response(Value(parse_call(body).params)); },
                                 {}, limits);
            const uint16_t port = server.port();
            if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(2);
            close(port_pipe[1]);
            server.run();
            _exit(0);
        }
        close(port_pipe[1]);
        close(log_pipe[1]);
        log_ = log_pipe[0];
        if (child_ < 0 || read(port_pipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
        close(port_pipe[0]);
    }
    ~ServerInChild() {
        stop();
        if (log_ >= 0) close(log_);
    }
    ServerInChild(const ServerInChild&) = delete;
    ServerInChild& operator=(const ServerInChild&) = delete;

    // 0 when the server did not start.
    uint16_t port() const { return port_; }

    // Stops the server; the warnings it logged, in their order.
    std::vector<std::string> stop_and_read_warnings() {
        stop();
        std::string text;
        char buf[4096];
        for (ssize_t n; log_ >= 0 && (n = read(log_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        std::vector<std::string> warnings;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            warnings.push_back(text.substr(at, end - at));
        return warnings;
    }

private:
    void stop() {
        if (child_ <= 0) return;
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }

    pid_t child_ = -1;
    int log_ = -1;
    uint16_t port_ = 0;
};

// Closing idle connections for new ones is logged as a warning once while
// the server stays at its bound, and again once it had room meanwhile:
// whether the bound is the connections allowed or the descriptors the
// process may open.
TEST(EndpointConnections, ClosesToMakeRoomAreLoggedOncePerBurst) {
    const struct {
        const char* name;
        size_t max_connections;
        rlim_t descriptors;  // the server's limit; 0 keeps the test's
        const char* why;
    } cases[] = {
        {"at the bound of connections", 3, 0, "At the bound of 3 connections"},
        {"out of descriptors", 1024, 64, "Out of descriptors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef LEDGRA_SANITIZED
        // The sanitizers' own checks need descriptors (see the next test).
        if (c.descriptors > 0) continue;
#endif
        HttpLimits limits = test_limits();
        limits.max_connections = c.max_connections;
        limits.spare_descriptors = 0;  // under a lowered limit, the connections alone use it up
        ServerInChild server(limits, c.descriptors);
        ASSERT_NE(server.port(), 0);
        std::vector<std::unique_ptr<testing_support::RawSocket>> clients;
        // Each answered, so the server took it before the next arrives.
        auto connect_one = [&] {
            clients.push_back(std::make_unique<testing_support::RawSocket>(server.port()));
            EXPECT_TRUE(echoed(*clients.back(), static_cast<int>(clients.size())));
        };
        // Well past either bound: each connection past it closes one.
        for (int i = 0; i < 80; ++i) connect_one();
        // One ends: once the server has closed its side too, there is room.
        ::shutdown(clients.back()->fd(), SHUT_WR);
        EXPECT_TRUE(clients.back()->read_until_closed(5s).closed);
        connect_one();
        connect_one();  // at the bound again: a new burst
        const std::string message =
            std::string(c.why) + ": closing the connections idle longest to make room for new ones";
        EXPECT_EQ(server.stop_and_read_warnings(), (std::vector<std::string>{message, message}));
    }
}

// A server out of descriptors closes the connection idle longest so that
// the client waiting to be accepted is served at once. The server runs in a
// child process whose descriptor limit is far below the connections made.
TEST(EndpointConnections, OutOfDescriptorsTheLongestIdleConnectionMakesRoom) {
#ifdef LEDGRA_SANITIZED
    // The undefined-behaviour checker opens a pipe to test memory it reads,
    // and here the connections leave it none: it reports every check as a fault.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors this test uses up";
#endif
    HttpLimits limits = test_limits();
    limits.spare_descriptors = 0;  // the connections alone run the process out of descriptors
    ServerInChild server(limits, 64);
    const uint16_t port = server.port();
    ASSERT_NE(port, 0);

    std::vector<std::unique_ptr<testing_support::RawSocket>> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<testing_support::RawSocket>(port));
    testing_support::RawSocket fresh(port);
    ASSERT_TRUE(fresh.send(testing_support::http_post(encode_call("test_connection", {}))));
    auto got = fresh.read_answer_head(10s);
    EXPECT_EQ(got.text.rfind("HTTP/1.1 200", 0), 0u) << "the new client is served: " << got.text;
    EXPECT_TRUE(idle.front()->read_until_closed(5s).closed) << "the longest idle connection made room";
}

TEST(EndpointBind, BadAddressFailsAtConstruction) {
    EXPECT_ANY_THROW(HttpRpcServer("203.0.113.77", 0, "/RPC2", [](std::string_view) { return std::string(); }, {}));
}

}  // namespace
}  // namespace ledgra::platform::rpc
