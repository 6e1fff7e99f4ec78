// Runs a program of the build as a child of the test, with extra
// environment entries, collecting its standard output and error; a program
// that has not ended by the deadline is killed and reported as timed out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ledgra::testing_support {

struct ProgramRun {
    int code = -1;    // exit status, when it exited
    int signal = 0;   // the signal that ended it, else 0
    bool timed_out = false;
    std::string out;  // standard output
    std::string err;  // standard error
    pid_t pid = 0;
};

// A program of the build folder, by file name.
inline std::string build_program(const std::string& name) { return std::string(LEDGRA_BIN_DIR) + "/" + name; }

inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env = {},
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The program holds its standard streams only, not what the test holds
    // (its server's sockets), so what the program passes on is its own.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    ProgramRun run;
    int failed = posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (failed) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }

    // Read both pipes until the program and every child holding them have closed them.
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            kill(run.pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    else run.code = WEXITSTATUS(status);
    return run;
}

}  // namespace ledgra::testing_support
