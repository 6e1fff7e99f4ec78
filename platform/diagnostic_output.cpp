#include "platform/diagnostic_output.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ledgra::platform {

namespace {

// A standard stream's file, opened so that no write waits; looked up afresh
// for each text, as the stream may have been redirected meanwhile.
class NonBlockingStream {
public:
    explicit NonBlockingStream(int stream) {
        struct stat st {};
        if (fstat(stream, &st) != 0) return;
        if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
            fd_ = stream;  // a write returns once the data is in the cache
        } else if (S_ISSOCK(st.st_mode)) {
            fd_ = stream;
            socket_ = true;  // each send says not to wait
        } else {
            // A pipe or a terminal: a file description of its own, made
            // non-blocking, leaves the one this process shares with its
            // launcher as it is.
            const std::string path = "/proc/self/fd/" + std::to_string(stream);
            fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            owned_ = fd_ >= 0;
        }
    }
    ~NonBlockingStream() {
        if (owned_) close(fd_);
    }
    NonBlockingStream(const NonBlockingStream&) = delete;
    NonBlockingStream& operator=(const NonBlockingStream&) = delete;

    // Bytes written, or -1 with errno set.
    ssize_t write_some(std::string_view text) const {
        if (fd_ < 0) return -1;
        if (socket_) return send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return ::write(fd_, text.data(), text.size());
    }

private:
    int fd_ = -1;
    bool owned_ = false;
    bool socket_ = false;
};

}  // namespace

size_t print_without_waiting(std::string_view text, int fd) {
    NonBlockingStream out(fd);
    while (!text.empty()) {
        ssize_t n = out.write_some(text);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return text.size();
}

}  // namespace ledgra::platform
