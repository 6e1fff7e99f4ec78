#include "fuzz/confined_requests.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "server/endpoint.hpp"
#include "server/ledgrad.hpp"

// Kernels from 6.2 on know it; older headers lack it.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace ledgra::fuzzing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("cannot confine the request thread: " + what + ": " + std::strerror(errno));
}

// From here on the calling thread, and every thread and program it starts,
// can create, write, truncate, rename or remove files only beneath `dir`,
// which is its working folder of its own.
void confine_to(const fs::path& dir) {
    if (unshare(CLONE_FS) != 0) fail("unshare");
    if (chdir(dir.c_str()) != 0) fail("chdir " + dir.string());
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) fail("Landlock is not available");
    __u64 writes = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                   LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                   LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                   LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) writes |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) writes |= LANDLOCK_ACCESS_FS_TRUNCATE;
    landlock_ruleset_attr ruleset{};
    ruleset.handled_access_fs = writes;
    int rules = static_cast<int>(syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
    if (rules < 0) fail("landlock_create_ruleset");
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = writes;
    beneath.parent_fd = open(dir.c_str(), O_PATH | O_CLOEXEC);
    if (beneath.parent_fd < 0) fail("open " + dir.string());
    bool confined = syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0 &&
                    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_landlock_restrict_self, rules, 0) == 0;
    int saved = errno;
    close(beneath.parent_fd);
    close(rules);
    errno = saved;
    if (!confined) fail("landlock_restrict_self");
}

// A new folder of the process's own: mkdtemp creates it, so no earlier
// file or link of that name is ever taken over.
fs::path fresh_folder() {
    std::string name = (fs::temp_directory_path() / "ledgra-fuzz-XXXXXX").string();
    if (!mkdtemp(name.data())) fail("mkdtemp " + name);
    return name;
}

}  // namespace

ConfinedRequests::ConfinedRequests() : dir_(fresh_folder()) {
    thread_ = std::thread([this] { serve(); });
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
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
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

void ConfinedRequests::serve() {
    // Built on this thread, so that whatever threads the server starts are
    // confined too.
    std::unique_ptr<Ledgrad> server;
    std::unique_ptr<RequestHandler> handler;
    try {
        confine_to(dir_);
        server = std::make_unique<Ledgrad>(dir_.string(), "server.log");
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
