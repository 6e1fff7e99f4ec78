#include "platform/vemo/importer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "platform/errors.hpp"
#include "platform/file_descriptor.hpp"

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

// A new pipe's two ends.
struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw OSError(fmt::format("cannot make a pipe: {}", strerror(errno)));
        read_end = FileDescriptor(fds[0]);
        write_end = FileDescriptor(fds[1]);
    }
};

// What the child starts with: a process group of its own (so that it can be
// ended with whatever it starts), /dev/null as input, the pipe as output and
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
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Passes the child's output on line by line; what is left without a final
// line feed goes out at the end. Of a line only the first
// IMPORTER_LINE_LIMIT bytes are kept, and lines go on only until
// IMPORTER_OUTPUT_LIMIT bytes have gone; what is left out is counted and
// said.
class LineSink {
public:
    LineSink(Logger& log, const std::string& program) : log_(log), program_(program) {}
    void add(const char* data, size_t size) {
        for (std::string_view rest(data, size); !rest.empty();) {
            const size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            const size_t room = IMPORTER_LINE_LIMIT - line_.size();
            line_.append(part.substr(0, room));
            line_cut_ += part.size() - std::min(room, part.size());
            if (end == std::string_view::npos) break;
            end_line(1);
            rest.remove_prefix(end + 1);
        }
    }
    void flush() {
        if (!line_.empty() || line_cut_ > 0) end_line(0);
        if (left_out_ > 0)
            log_.log(LogLevel::Warning, "{}: {} more byte(s) of output not logged", program_, left_out_);
        left_out_ = 0;
    }

private:
    // `line_end`: 1 for a line that ended in a line feed, else 0.
    void end_line(size_t line_end) {
        if (passed_ >= IMPORTER_OUTPUT_LIMIT) {
            left_out_ += line_.size() + line_cut_ + line_end;
        } else {
            passed_ += line_.size() + line_end;
            if (line_cut_ > 0)
                log_.info(fmt::format("{}: {} [{} more byte(s) of this line not logged]", program_, line_, line_cut_));
            else
                log_.info(fmt::format("{}: {}", program_, line_));
        }
        line_.clear();
        line_cut_ = 0;
    }

    Logger& log_;
    const std::string& program_;
    std::string line_;       // the kept start of the current line
    size_t line_cut_ = 0;    // the rest of the current line, not kept
    size_t passed_ = 0;      // bytes of the lines passed on, line ends included
    size_t left_out_ = 0;    // bytes of the lines past the limit
};

// Whether the child has ended. It is left unreaped, so that its process
// group id cannot pass to another process before the group is ended.
bool has_ended(pid_t child) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == child;
    if (errno == EINTR) return false;
    throw OSError(fmt::format("cannot wait for the importer: {}", strerror(errno)));
}

// Passes the child's output on until the child has ended and its output is
// read, or until the deadline. Whether the child ended. A descendant the
// child left behind with the output still open does not hold the wait up
// once the child itself has ended.
bool follow(pid_t child, int output_fd, Clock::time_point deadline, LineSink& sink) {
    constexpr int SLICE_MS = 50;
    bool output_open = true;
    bool ended = false;
    char buffer[4096];
    for (;;) {
        if (!ended) ended = has_ended(child);
        if (ended && !output_open) return true;
        if (Clock::now() >= deadline) return false;
        if (!output_open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(SLICE_MS / 5));
            continue;
        }
        pollfd p{output_fd, POLLIN, 0};
        int ready = poll(&p, 1, ended ? 0 : SLICE_MS);
        if (ready < 0 && errno != EINTR)
            throw OSError(fmt::format("cannot read the importer's output: {}", strerror(errno)));
        if (ready == 0 && ended) return true;  // ended, and nothing more to read
        if (ready <= 0) continue;
        ssize_t n = read(output_fd, buffer, sizeof buffer);
        if (n > 0)
            sink.add(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            output_open = false;
    }
}

// Ends the child's process group, the child included when it still runs,
// then reaps the child; its wait status.
int end_group_and_reap(pid_t child) {
    kill(-child, SIGKILL);
    kill(child, SIGKILL);  // in case it left its group
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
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
        SpawnSetup setup(out.write_end.get());
        int failed = posix_spawnp(&child, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
        if (failed != 0) throw OSError(fmt::format("cannot start the importer {}: {}", program, strerror(failed)));
    }
    out.write_end.close();

    auto deadline = Clock::now() + timeout;
    LineSink sink(output, program);
    bool ended = false;
    try {
        ended = follow(child, out.read_end.get(), deadline, sink);
    } catch (...) {
        end_group_and_reap(child);  // no importer is left behind unwatched
        throw;
    }
    // Whatever the importer started goes with it: nothing outlives the run
    // holding the pipe.
    const int status = end_group_and_reap(child);
    sink.flush();
    if (!ended)
        throw RuntimeError(fmt::format("the importer {} did not finish within {} s and was killed", program,
                                       std::chrono::duration<double>(timeout).count()));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (WIFEXITED(status))
        throw RuntimeError(fmt::format("the importer {} exited with status {}", program, WEXITSTATUS(status)));
    int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    throw RuntimeError(fmt::format("the importer {} was ended by signal {} ({})", program, sig, strsignal(sig)));
}

}  // namespace ledgra::platform::vemo
