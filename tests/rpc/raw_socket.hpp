// Plain TCP on loopback for endpoint tests that need what a well-behaved
// client never does: stalled, oversized or half-sent requests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace ledgra::testing_support {

// A connected socket, closed with the object; -1 when the connect failed.
class RawSocket {
public:
    explicit RawSocket(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    int fd() const { return fd_; }

    bool send(std::string_view text) {
        while (!text.empty()) {
            ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // What the peer sends until it closes the connection, waiting at most
    // `limit` for each piece; `closed` tells whether the peer closed.
    struct Received {
        std::string text;
        bool closed = false;
    };
    Received read_until_closed(std::chrono::milliseconds limit) { return read(limit, Until::closed); }
    // The same, stopping once the head of an answer has arrived.
    Received read_answer_head(std::chrono::milliseconds limit) { return read(limit, Until::head); }
    // The same, stopping once a whole answer (its head and Content-Length
    // bytes of body) has arrived, so that the next answer can be read after it.
    Received read_answer(std::chrono::milliseconds limit) { return read(limit, Until::body); }

    // Waits until the peer's system has taken every byte sent (on loopback:
    // they wait in its socket, whether or not its program reads them); false
    // when it has not within `limit`.
    bool wait_until_taken(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int unacknowledged = 0;
            if (ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
            if (unacknowledged == 0) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    enum class Until { closed, head, body };

    Received read(std::chrono::milliseconds limit, Until until) {
        Received got;
        got.text = std::exchange(pending_, {});
        char buf[4096];
        for (;;) {
            if (until == Until::head && got.text.find("\r\n\r\n") != std::string::npos) return got;
            if (until == Until::body) {
                if (const size_t end = answer_end(got.text); end != std::string::npos) {
                    pending_ = got.text.substr(end);  // the start of the next answer
                    got.text.resize(end);
                    return got;
                }
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return got;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                got.closed = true;
                return got;
            }
            got.text.append(buf, static_cast<size_t>(n));
        }
    }

    // Where the answer at the start of `text` ends, npos while it is not whole.
    static size_t answer_end(const std::string& text) {
        const size_t head_end = text.find("\r\n\r\n");
        if (head_end == std::string::npos) return std::string::npos;
        const size_t field = text.find("Content-Length: ");
        const size_t end = head_end + 4 + (field < head_end ? std::stoul(text.substr(field + 16)) : 0);
        return text.size() >= end ? end : std::string::npos;
    }

    std::string pending_;  // read past the end of the last whole answer
    int fd_;
};

// A POST of `body` to the request path, as one text.
inline std::string http_post(std::string_view body, std::string_view extra_headers = "") {
    return "POST /RPC2 HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n" + std::string(extra_headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace ledgra::testing_support
