// A client program started as a child process: straight from its program
// file with an argument vector (no shell in between, so the child's parent
// process is this one), waited for once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ledgra::clients {

// How a child ended.
struct ChildExit {
    int code = 0;    // exit status when it exited
    int signal = 0;  // the signal that killed it, else 0
    bool ok() const { return code == 0 && signal == 0; }
    // "exited with status 3", "was killed by signal 9".
    std::string describe() const;
};

class ChildProcess {
public:
    // Starts `program` with `args` (after the program name) and returns at
    // once; OSError when it cannot be started.
    static ChildProcess start(const std::string& program, const std::vector<std::string>& args);

    // Waits until the child has ended (once only).
    ChildExit wait();

    const std::string& program() const { return program_; }
    pid_t pid() const { return pid_; }

private:
    ChildProcess(std::string program, pid_t pid) : program_(std::move(program)), pid_(pid) {}
    std::string program_;
    pid_t pid_;
    bool waited_ = false;
};

}  // namespace ledgra::clients
