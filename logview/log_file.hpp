// Opening a client's log file for the log view: without waiting, regular
// files only, with the failures every reader of it reports alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_descriptor.hpp"

namespace ledgra::log_file {

// An OSError for the system error `err` on the file at `path`.
[[noreturn]] void fail(int err, const std::string& path);

// Which file a path led to: a file renamed over it is another one.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// A log file opened for reading, which file it is, and its size when opened.
struct Opened {
    platform::FileDescriptor file;
    int64_t size;
    Identity identity;
};

// Opens the file at `path` for reading. Anything but a regular file (a FIFO,
// a directory, a device) fails with OSError like a missing file.
Opened open(const std::string& path);

// The OSError for a log at `path` that was cut short or replaced between
// being measured and being read; `during` says what the reading was for
// ("the page was written").
[[noreturn]] void changed(const std::string& path, const char* during);

// Called, when set, after a request has measured its stretches and before
// it reads them: where a test changes a log as a client might meanwhile.
void set_after_measuring(std::function<void()> hook);
void after_measuring();

}  // namespace ledgra::log_file
