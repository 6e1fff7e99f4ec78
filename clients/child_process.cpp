/*
 * Starts a program with posix_spawn and reports how it ended. start() returns an object holding
 * the pid, wait() collects that pid's status once, and describe() puts the outcome into words. A
 * second wait() throws, since the child has already been reaped.
 */
#include "clients/child_process.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/errors.hpp"

extern char** environ;

namespace ledgra::clients {

std::string ChildExit::describe() const {
    if (signal != 0) return "was killed by signal " + std::to_string(signal);
    return "exited with status " + std::to_string(code);
}

ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // What this process has written so far comes before anything the child writes.
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, and it does not search PATH.
    int err = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (err != 0) throw platform::OSError("cannot start " + program + ": " + std::strerror(err));
    return ChildProcess(program, pid);
}

ChildExit ChildProcess::wait() {
    if (waited_) throw platform::RuntimeError(program_ + " has already been waited for");
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        // A signal handled here can interrupt the wait while the child still runs.
        if (errno == EINTR) continue;
        throw platform::OSError("cannot wait for " + program_ + ": " + std::strerror(errno));
    }
    waited_ = true;
    ChildExit exit;
    if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    else exit.code = WEXITSTATUS(status);
    return exit;
}

}  // namespace ledgra::clients
