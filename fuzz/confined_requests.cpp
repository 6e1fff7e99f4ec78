#include "fuzz/confined_requests.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <system_error>

#include "platform/file_descriptor.hpp"
#include "server/endpoint.hpp"
#include "server/ledgrad.hpp"

// Landlock's interface as of its first version (Linux 5.13), for headers
// that predate it: the kernel, not the headers, says whether it is there.
// Its system call numbers are the same on every architecture.
#if __has_include(<linux/landlock.h>)
#include <linux/landlock.h>
#else
struct landlock_ruleset_attr {
    std::uint64_t handled_access_fs;
};
struct landlock_path_beneath_attr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
} __attribute__((packed));
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#define LANDLOCK_RULE_PATH_BENEATH 1
#define LANDLOCK_ACCESS_FS_WRITE_FILE (1ULL << 1)
#define LANDLOCK_ACCESS_FS_REMOVE_DIR (1ULL << 4)
#define LANDLOCK_ACCESS_FS_REMOVE_FILE (1ULL << 5)
#define LANDLOCK_ACCESS_FS_MAKE_CHAR (1ULL << 6)
#define LANDLOCK_ACCESS_FS_MAKE_DIR (1ULL << 7)
#define LANDLOCK_ACCESS_FS_MAKE_REG (1ULL << 8)
#define LANDLOCK_ACCESS_FS_MAKE_SOCK (1ULL << 9)
#define LANDLOCK_ACCESS_FS_MAKE_FIFO (1ULL << 10)
#define LANDLOCK_ACCESS_FS_MAKE_BLOCK (1ULL << 11)
#define LANDLOCK_ACCESS_FS_MAKE_SYM (1ULL << 12)
#endif
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif
// Later versions' rights: Linux 5.19 (ABI 2) and 6.2 (ABI 3).
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace ledgra::fuzzing {

namespace fs = std::filesystem;

namespace {

const std::string CANNOT_CONFINE = "cannot confine the request thread: ";

// A step's errno, 0 when it was done: taken as check's argument together
// with the call, or in the statement straight after it, before building the
// step's name (which allocates) may change errno.
int error_of(bool done) { return done ? 0 : errno; }

// Throws for a step that failed, its error_of not 0. Only the machine's
// refusal, one of `refusals`, is Unavailable; any other error is a fault of
// ours (a malformed ruleset, a folder we cannot enter) and must fail
// whatever runs the target.
void check(int error, const std::string& call, std::initializer_list<int> refusals = {}) {
    if (error == 0) return;
    const std::string what = CANNOT_CONFINE + call;
    if (std::find(refusals.begin(), refusals.end(), error) != refusals.end())
        throw ConfinedRequests::Unavailable(what + ": " + std::strerror(error));
    throw std::system_error(error, std::generic_category(), what);
}

// From here on the calling thread, and every thread and program it starts,
// can create, write, truncate, rename or remove files only beneath `dir`,
// which is its working folder of its own. Refused by the machine where
// unshare is (a container's profile, ENOSYS for a kernel without it) or
// Landlock is: absent (ENOSYS), built in but off since boot (EOPNOTSUPP),
// or filtered out (EPERM).
void confine_to(const fs::path& dir) {
    check(error_of(unshare(CLONE_FS) == 0), "unshare", {EPERM, ENOSYS});
    check(error_of(chdir(dir.c_str()) == 0), "chdir " + dir.string());
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    const int abi_error = error_of(abi >= 0);
    check(abi_error, "landlock_create_ruleset", {ENOSYS, EOPNOTSUPP, EPERM});
    if (abi < 1) throw std::runtime_error(CANNOT_CONFINE + "landlock_create_ruleset: version " + std::to_string(abi));
    std::uint64_t writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                           LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) writes |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) writes |= LANDLOCK_ACCESS_FS_TRUNCATE;
    landlock_ruleset_attr ruleset{};
    ruleset.handled_access_fs = writes;
    const platform::FileDescriptor rules(
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0)));
    const int rules_error = error_of(rules.valid());
    check(rules_error, "landlock_create_ruleset");
    const platform::FileDescriptor folder(open(dir.c_str(), O_PATH | O_CLOEXEC));
    const int folder_error = error_of(folder.valid());
    check(folder_error, "open " + dir.string());
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = writes;
    beneath.parent_fd = folder.get();
    check(error_of(syscall(SYS_landlock_add_rule, rules.get(), LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0),
          "landlock_add_rule");
    check(error_of(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0), "prctl(PR_SET_NO_NEW_PRIVS)");
    check(error_of(syscall(SYS_landlock_restrict_self, rules.get(), 0) == 0), "landlock_restrict_self");
}

// A new folder of the process's own: mkdtemp creates it, so no earlier
// file or link of that name is ever taken over.
fs::path fresh_folder() {
    std::string name = (fs::temp_directory_path() / "ledgra-fuzz-XXXXXX").string();
    if (!mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
    return name;
}

}  // namespace

ConfinedRequests::Folder::~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

ConfinedRequests::ConfinedRequests(Confinement confinement) : dir_{fresh_folder()} {
    thread_ = std::thread([this, confinement] { serve(confinement); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
    if (error_) {
        lock.unlock();
        thread_.join();
        std::rethrow_exception(error_);
    }
}

ConfinedRequests::~ConfinedRequests() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::string ConfinedRequests::handle(std::string_view body) {
    std::unique_lock lock(mutex_);
    body_ = body;
    has_job_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !has_job_; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return std::move(answer_);
}

void ConfinedRequests::serve(Confinement confinement) {
    // Built on this thread, so that whatever threads the server starts are
    // confined too.
    std::unique_ptr<Ledgrad> server;
    std::unique_ptr<RequestHandler> handler;
    try {
        if (confinement == Confinement::Landlock) confine_to(dir_.path);
        server = std::make_unique<Ledgrad>(dir_.path.string(), "server.log");
        handler = std::make_unique<RequestHandler>(server->requests(), server->self_ref());
    } catch (...) {
        error_ = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    started_ = true;
    changed_.notify_all();
    if (error_) return;
    for (;;) {
        changed_.wait(lock, [this] { return has_job_ || stopping_; });
        if (stopping_) break;
        try {
            answer_ = handler->handle(body_);
        } catch (...) {
            error_ = std::current_exception();
        }
        has_job_ = false;
        changed_.notify_all();
    }
    lock.unlock();
    handler.reset();
    server.reset();
}

}  // namespace ledgra::fuzzing
