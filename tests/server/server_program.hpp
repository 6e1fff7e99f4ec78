// The server program started by a test on an operating-system port, with
// extra environment settings, and stopped (SIGTERM, then waited for) at the
// end.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/server/server_test_support.hpp"

extern char** environ;

namespace ledgra::testing_support {

class ServerProgram {
public:
    // `env`: variables to set (or replace) in the program's environment;
    // `logfilename`: the server log's name in `logsdir`; `unprivileged`:
    // the program runs as a user whose rights the folders' modes bind
    // (`drop_root`).
    explicit ServerProgram(const std::filesystem::path& logsdir, const std::map<std::string, std::string>& env = {},
                           const std::string& logfilename = "server.log", bool unprivileged = false) {
        std::string program = std::string(LEDGRA_BIN_DIR) + "/ledgrad";
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!env.contains(entry.substr(0, entry.find('=')))) entries.push_back(entry);
        }
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);

        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        std::string dir = logsdir.string();
        const char* argv[] = {program.c_str(), "-p", "1", "-d", dir.c_str(), "-f", logfilename.c_str(), nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            // Only calls a forked copy of a threaded process may make.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (!unprivileged || drop_root()) execve(program.c_str(), const_cast<char**>(argv), envp.data());
            _exit(127);
        }
        close(out[1]);
        if (pid_ < 0) {
            close(out[0]);
            throw std::runtime_error("cannot start " + program);
        }
        // "Ledgrad listening on 127.0.0.1:<port> ..."
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port = port_in(line);
    }
    ~ServerProgram() {
        if (pid_ > 0) stop(SIGTERM);
    }
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    // Ends the program with `signal` (SIGKILL: a crash) and waits for it.
    void stop(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }
    pid_t pid() const { return pid_; }
    uint16_t port = 0;

private:
    // The port of "...:<port> ...", read by hand: <regex> would cost every
    // test that starts the program seconds of build time.
    static uint16_t port_in(const std::string& line) {
        for (size_t colon = line.find(':'); colon != std::string::npos; colon = line.find(':', colon + 1)) {
            size_t end = colon + 1;
            while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
            if (end > colon + 1 && end < line.size() && line[end] == ' ' && end - colon <= 6)
                return static_cast<uint16_t>(std::stoi(line.substr(colon + 1, end - colon - 1)));
        }
        throw std::runtime_error("no port in: " + line);
    }

    pid_t pid_ = 0;
};

}  // namespace ledgra::testing_support
