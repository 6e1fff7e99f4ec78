// The one owner of an open file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace ledgra::platform {

// Closes its descriptor (when it holds one, >= 0) on every way out. It is
// never copied, so no two owners close the same number; a move hands the
// descriptor over and leaves -1 behind.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Closes the descriptor held so far and takes the other's.
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { close(); }

    int get() const noexcept { return fd_; }
    // False for a failed open's -1 (errno still tells why).
    bool valid() const noexcept { return fd_ >= 0; }

    // Closes the descriptor now, for a caller whose data is safe only when
    // the close succeeds: ::close's result (0 when none was held). Leaves
    // -1, so the number, which another open may take next, is never closed
    // again.
    int close() noexcept {
        if (fd_ < 0) return 0;
        return ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
};

}  // namespace ledgra::platform
