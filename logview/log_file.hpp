// Opening a client's log file for the log view: without waiting, regular
// files only, with the failures every reader of it reports alike.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace ledgra::log_file {

// An OSError for the system error `err` on the file at `path`.
[[noreturn]] void fail(int err, const std::string& path);

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Takes the other's descriptor; the other closes the one this held.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor();
};

// A log file opened for reading, and its size when opened.
struct Opened {
    Descriptor file;
    int64_t size;
};

// Opens the file at `path` for reading. Anything but a regular file (a FIFO,
// a directory, a device) fails with OSError like a missing file.
Opened open(const std::string& path);

}  // namespace ledgra::log_file
