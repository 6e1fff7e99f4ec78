#include "platform/vemo/importer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/errors.hpp"

extern char** environ;

namespace ledgra::platform::vemo {

using Clock = std::chrono::steady_clock;

std::vector<std::string> importer_arguments(const std::string& results_file, const Value& dns, const Value& user,
                                            const Value& nox_commands_file, const Value& folder,
                                            const Value& config_id, const Value& importer_options,
                                            const Map& options) {
    std::vector<std::string> args{results_file};
    const std::pair<const char*, const Value*> settings[] = {
        {"--dns=", &dns},       {"--user=", &user},           {"--nox-commands-file=", &nox_commands_file},
        {"--folder=", &folder}, {"--config-id=", &config_id}, {"--importer-options=", &importer_options},
    };
    for (const auto& [flag, value] : settings)
        if (!value->is_nil()) args.push_back(flag + text_form(*value));
    for (const auto& [name, value] : options) args.push_back("--option=" + name + "=" + text_form(value));
    return args;
}

namespace {

// Closes the descriptors it holds on every way out.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw OSError(fmt::format("cannot make a pipe: {}", strerror(errno)));
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        if (read_end >= 0) close(read_end);
        close_write();
    }
    void close_write() {
        if (write_end >= 0) close(write_end);
        write_end = -1;
    }
};

// What the child starts with: /dev/null as input, the pipe as output and
// error, no other descriptor of the server (its listening socket, its log),
// default signal handling and an empty signal mask.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup(int output_fd) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Passes the child's output on line by line; what is left without a final
// line feed goes out at the end.
class LineSink {
public:
    LineSink(Logger& log, const std::string& program) : log_(log), program_(program) {}
    void add(const char* data, size_t size) {
        pending_.append(data, size);
        for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
            emit(pending_.substr(0, end));
    }
    void flush() {
        if (!pending_.empty()) emit(pending_);
        pending_.clear();
    }

private:
    void emit(const std::string& line) { log_.info(fmt::format("{}: {}", program_, line)); }
    Logger& log_;
    const std::string& program_;
    std::string pending_;
};

// The child's wait status once it has ended, else nothing.
std::optional<int> reap(pid_t child) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) throw OSError(fmt::format("cannot wait for the importer: {}", strerror(errno)));
    return std::nullopt;
}

// Passes the child's output on until the child has ended and its output is
// read, or until the deadline. The child's wait status, or nothing at the
// deadline. A descendant the child left behind with the output still open
// does not hold the wait up once the child itself has ended.
std::optional<int> follow(pid_t child, int output_fd, Clock::time_point deadline, LineSink& sink) {
    constexpr int SLICE_MS = 50;
    bool output_open = true;
    std::optional<int> status;
    char buffer[4096];
    for (;;) {
        if (!status) status = reap(child);
        if (status && !output_open) return status;
        if (Clock::now() >= deadline) return std::nullopt;
        if (!output_open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(SLICE_MS / 5));
            continue;
        }
        pollfd p{output_fd, POLLIN, 0};
        int ready = poll(&p, 1, status ? 0 : SLICE_MS);
        if (ready < 0 && errno != EINTR)
            throw OSError(fmt::format("cannot read the importer's output: {}", strerror(errno)));
        if (ready == 0 && status) return status;  // ended, and nothing more to read
        if (ready <= 0) continue;
        ssize_t n = read(output_fd, buffer, sizeof buffer);
        if (n > 0)
            sink.add(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            output_open = false;
    }
}

}  // namespace

void run_importer(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout, Logger& output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    Pipe out;
    pid_t child = 0;
    {
        SpawnSetup setup(out.write_end);
        int failed = posix_spawnp(&child, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
        if (failed != 0) throw OSError(fmt::format("cannot start the importer {}: {}", program, strerror(failed)));
    }
    out.close_write();

    auto kill_and_reap = [child] {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    };
    auto deadline = Clock::now() + timeout;
    LineSink sink(output, program);
    std::optional<int> status;
    try {
        status = follow(child, out.read_end, deadline, sink);
    } catch (...) {
        kill_and_reap();  // no importer is left behind unwatched
        throw;
    }
    sink.flush();
    if (!status) {
        kill_and_reap();
        throw RuntimeError(fmt::format("the importer {} did not finish within {} s and was killed", program,
                                       std::chrono::duration<double>(timeout).count()));
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return;
    if (WIFEXITED(*status))
        throw RuntimeError(fmt::format("the importer {} exited with status {}", program, WEXITSTATUS(*status)));
    int sig = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
    throw RuntimeError(fmt::format("the importer {} was ended by signal {} ({})", program, sig, strsignal(sig)));
}

}  // namespace ledgra::platform::vemo
