#include "platform/diagnostic_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/file_descriptor.hpp"

namespace ledgra::platform {

namespace {

// A standard stream's file, opened so that no write waits (the wait for its
// reader is bounded separately); looked up afresh for each text, as the
// stream may have been redirected meanwhile.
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
            owned_ = FileDescriptor(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            fd_ = owned_.get();
        }
    }
    NonBlockingStream(const NonBlockingStream&) = delete;
    NonBlockingStream& operator=(const NonBlockingStream&) = delete;

    // Bytes written, or -1 with errno set.
    ssize_t write_some(std::string_view text) const {
        if (fd_ < 0) {
            errno = EBADF;
            return -1;
        }
        if (socket_) return send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        return ::write(fd_, text.data(), text.size());
    }

    // Whether the file can take more (or fails the next write at once)
    // before `deadline`.
    bool wait_for_room(std::chrono::steady_clock::time_point deadline) const {
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watch{fd_, POLLOUT, 0};
            const int ready = poll(&watch, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if (ready > 0) return true;
            if (ready == 0 || errno != EINTR) return false;
        }
    }

private:
    // The descriptor written: the stream's own, borrowed, or `owned_`'s.
    int fd_ = -1;
    // Only a description opened here is closed here.
    FileDescriptor owned_;
    bool socket_ = false;
};

}  // namespace

ReaderPacedOutput::Printed ReaderPacedOutput::print(std::string_view text) {
    NonBlockingStream out(fd_);
    bool stall_began = false;
    // The reader's time to take more, from the last text it took.
    auto deadline = std::chrono::steady_clock::now() + patience_;
    while (!text.empty()) {
        const ssize_t n = out.write_some(text);
        if (n > 0) {
            text.remove_prefix(static_cast<size_t>(n));
            stalled_ = false;
            deadline = std::chrono::steady_clock::now() + patience_;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (full && !stalled_ && patience_.count() > 0 && out.wait_for_room(deadline)) continue;
        stall_began = !stalled_;
        stalled_ = true;
        break;
    }
    return {text.size(), stall_began};
}

size_t print_without_waiting(std::string_view text, int fd) {
    return ReaderPacedOutput(std::chrono::milliseconds(0), fd).print(text).dropped;
}

}  // namespace ledgra::platform
