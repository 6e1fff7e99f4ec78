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
            close_held();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { close_held(); }

    int get() const noexcept { return fd_; }
    // False for a failed open's -1 (errno still tells why).
    bool valid() const noexcept { return fd_ >= 0; }

private:
    void close_held() noexcept {
        if (fd_ >= 0) ::close(fd_);
    }

    int fd_;
};

}  // namespace ledgra::platform
