/*
 * Picks the clients' log file and logs directory, from the environment or a default, and makes
 * sure each can be used. Both checks open the path first and then examine the open descriptor, so
 * a path exchanged in between cannot pass for the one checked. A refusal or a system error is
 * thrown as OSError.
 */
#include "clients/client_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.hpp"
#include "platform/file_descriptor.hpp"

namespace ledgra::clients {

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset.
    return value && *value ? value : fallback;
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw platform::OSError("refusing to use " + path + ": " + why);
}

}  // namespace

std::string client_logfile() { return env_or("LEDGRA_CLIENT_LOGFILE", "/tmp/logfile.log"); }

std::string mimic_logsdir() { return env_or("LEDGRA_MIMIC_LOGSDIR", "/tmp/new_ledgra/"); }

void ensure_client_logfile(const std::string& path) {
    // O_NONBLOCK: a FIFO planted there must not hang the open.
    platform::FileDescriptor file{
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644)};
    if (!file.valid()) {
        // O_NOFOLLOW makes open fail with ELOOP when the last step is a link.
        if (errno == ELOOP) refuse(path, "it is a symbolic link");
        throw platform::OSError("cannot open the log file " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) refuse(path, "it is not a regular file");
}

void ensure_own_directory(const std::string& path) {
    // A trailing slash would make the system follow a link at the last step.
    std::string dir = path;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // EEXIST says only that something has this name; the open below finds out whether it is a
    // directory.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        throw platform::OSError("cannot create the directory " + path + ": " + std::strerror(errno));
    platform::FileDescriptor opened{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!opened.valid()) {
        if (errno == ELOOP) refuse(path, "it is a symbolic link");
        // O_DIRECTORY together with O_NOFOLLOW can report a link as ENOTDIR, so lstat picks the
        // fitting message. Both outcomes refuse the path.
        if (errno == ENOTDIR) {
            struct stat st {};
            if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) refuse(path, "it is a symbolic link");
            refuse(path, "it is not a directory");
        }
        throw platform::OSError("cannot open the directory " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(opened.get(), &st) != 0) throw platform::OSError("cannot read " + path + ": " + std::strerror(errno));
    if (st.st_uid != ::geteuid()) refuse(path, "it belongs to another user");
}

}  // namespace ledgra::clients
