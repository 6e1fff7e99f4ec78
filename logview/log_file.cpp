/*
 * Opens logs and reports failures as OSErrors holding an error number, a message and the path.
 * Callers keep the identity found at opening and call changed() when a later open differs or bytes
 * run short. One process-wide hook, empty until set, runs on after_measuring().
 */
#include "logview/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/errors.hpp"

namespace ledgra::log_file {

void fail(int err, const std::string& path) {
    throw platform::OSError(platform::List{Value(err), Value(std::strerror(err)), Value(path)});
}

Opened open(const std::string& path) {
    // Opening without waiting: a FIFO would otherwise block here until a
    // writer comes, and the server serves one request at a time.
    Opened log{platform::FileDescriptor{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)}, 0};
    if (!log.file.valid()) fail(errno, path);
    struct stat st {};
    // Asks the descriptor, not the path, so a rename after the open cannot mix two files' details.
    if (::fstat(log.file.get(), &st) != 0) fail(errno, path);
    if (!S_ISREG(st.st_mode))
        throw platform::OSError(platform::List{Value(EINVAL), Value("not a regular file"), Value(path)});
    log.size = st.st_size;
    log.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return log;
}

void changed(const std::string& path, const char* during) {
    throw platform::OSError(
        platform::List{Value(ESTALE), Value(std::string("changed while ") + during), Value(path)});
}

namespace {
std::function<void()>& measured_hook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void set_after_measuring(std::function<void()> hook) { measured_hook() = std::move(hook); }

void after_measuring() {
    // Calling an empty std::function would throw std::bad_function_call, hence the test.
    if (measured_hook()) measured_hook()();
}

}  // namespace ledgra::log_file
