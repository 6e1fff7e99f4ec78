/*
 * Builds the request server object, runs it in a forked child process and stops it again. The
 * constructor opens the log, creates the shared port integer and fills the request table;
 * start_server then forks, and the child enters run_server while the parent polls that integer
 * until a port appears in it. The fork must come after the constructor's work, because the child
 * serves with the state it inherits, and only the port integer carries news back. Contexts are
 * closed through one dispatcher, _stop_ctx, which looks up a function by context kind and is fed
 * by stop_client and by the repair of unexpected stops.
 */
#include "server/ledgrad.hpp"
#include "server/case_requests.hpp"
#include "server/logview_requests.hpp"
#include "server/query_requests.hpp"
#include "server/report_requests.hpp"
#include "server/run_requests.hpp"
#include "server/vemo_requests.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "exceptions/ledgra_mishaps.hpp"
#include "platform/errors.hpp"
#include "platform/text_case.hpp"
#include "platform/xmltext.hpp"
#include "server/endpoint.hpp"
#include "toplevel/decorators.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

using platform::LogLevel;

namespace {

constexpr int START_ATTEMPTS = 30;
// The first five rounds of waiting pass without a warning; from attempt 6 on, each round logs one.
constexpr int QUIET_ATTEMPTS = 5;

// Decides by the text alone, with no name lookup. The answer only controls whether run_server logs
// its warning about the missing authentication.
bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Sends SIGTERM and waits for the process to end. False with errno set when
// either step fails for a reason other than the process being gone already.
bool terminate_and_join(pid_t pid) {
    // ESRCH is let through to the wait below.
    if (kill(pid, SIGTERM) != 0 && errno != ESRCH) return false;
    int status = 0;
    // Waits without a time limit, so the caller is held until the process has really ended. A
    // signal that interrupts the wait (EINTR) just restarts it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        if (errno == ECHILD) break;  // already reaped
        return false;
    }
    return true;
}

}  // namespace

// Pads with zeros to at least three digits and never cuts: 7 gives "007", 42 gives "042", 1234
// stays "1234". The largest 64-bit number has 20 digits, so the buffer of 24 is enough and the
// result of to_chars needs no check.
std::string pad_number(uint64_t number) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const auto count = static_cast<size_t>(end - digits);
    std::string text(count < 3 ? 3 - count : 0, '0');
    text.append(digits, count);
    return text;
}

// The same padding for the text form of any value, where a leading sign counts towards the width
// of three and the zeros go behind it: "-5" becomes "-05", and "5" becomes "005".
std::string pad_number(const Value& number) {
    std::string text = platform::text_form(number);
    if (text.size() >= 3) return text;
    size_t sign = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    text.insert(sign, 3 - text.size(), '0');
    return text;
}

// Both names are checked before anything is created, so a refused call leaves no folder or log
// behind.
Ledgrad::Ledgrad(std::string logsdir, std::string logfilename, bool verbose, std::string hostname, int port) {
    if (logsdir.empty()) throw platform::ValueError("logsdir is required");
    if (logfilename.empty()) throw platform::ValueError("logfilename is required");
    if (verbose) {
        std::string stars(80, '*');
        std::cout << stars << "\nStarting Ledgrad...\n" << stars << std::endl;
    }
    _clients = std::make_unique<ClientsTree>(verbose);
    _ledgra = make_node<Ledgra>();
    _logsdir = std::move(logsdir);
    _logfilename = std::move(logfilename);
    // Joined from the members, since the parameters were moved from just above.
    _logfile = (std::filesystem::path(_logsdir) / _logfilename).string();
    if (!std::filesystem::exists(_logsdir)) std::filesystem::create_directories(_logsdir);
    _log = &platform::get_logger("zorvat.ledgra.ledgrad");

    auto& package = platform::get_logger("zorvat.ledgra");
    // The handler is attached to the package logger, one name level above the logger kept in _log.
    // The folder has to exist by now because the log file lies inside it.
    log_handler_ = std::make_shared<platform::TaskLogHandler>(_logfile);
    package.add_handler(log_handler_);
    package.set_propagate(false);
    package.set_level(LogLevel::Debug);
    _log->info("Ledgrad logger initialized");

    // This first call also creates the shared integer; the getter reads through the pointer
    // without a check and relies on it.
    _port(port);
    _hostname = std::move(hostname);
    // The keys are the error types that _error_msg looks up, and it fills the "%s" places from
    // left to right. A changed text must keep their number and order: duplicate_id takes the kind
    // name, then the ID, then the current context.
    _error_msgs = Map{
        {"invalid_stop_request", "INVALID_STOP_REQUEST. Received stop request for %s in a %s context."},
        {"invalid_start_request", "INVALID_START_REQUEST. Cannot start %s context inside %s."},
        {"duplicate_id",
         "DUPLICATE_ID. A %s with ID %s already exists in %s. Attributes of the existing one will be updated."},
        {"no_initinfo", "NO_INITINFO. The current context %s does not have initinfo section."},
        {"no_runinfo", "NO_RUNINFO. The current context %s does not have runinfo section."},
        {"duplicate_infrahandler",
         "DUPLICATE_INFRAHANDLER. A(n) %s InfraHandlerSection named '%s' already exists in %s. "},
        {"invalid_operation", "INVALID_OPERATION. Cannot '%s' in %s."},
    };

    // The table is filled here so that it is complete before run_server hands it to the request
    // handler, and a forked child inherits it whole.
    add_introspection_requests(requests_);
    add_registry_requests(requests_, *this);
    add_suite_requests(requests_, *this);
    add_switch_requests(requests_, *this);
    add_report_requests(requests_, *this);
    add_xunit_requests(requests_, *this);
    add_case_requests(requests_, *this);
    add_section_requests(requests_, *this);
    add_result_requests(requests_, *this);
    add_handler_requests(requests_, *this);
    add_setter_requests(requests_, *this);
    add_event_requests(requests_, *this);
    add_vemo_requests(requests_, *this);
    add_logview_requests(requests_, *this);
    add_query_requests(requests_, *this);
}

Ledgrad::~Ledgrad() {
    // Like a daemon process, the serving process does not outlive the
    // object that started it when the launcher ends normally.
    if (_svr_process && _isserverstarted) terminate_and_join(*_svr_process);
    // Removes the mapping from this process only. The atomic was built in place in mapped memory,
    // so it is unmapped rather than deleted.
    if (port_holder_) munmap(port_holder_, sizeof(std::atomic<int32_t>));
}

int Ledgrad::_port() const { return port_holder_->load(); }

void Ledgrad::_port(int value) {
    if (!port_holder_) {
        // Anonymous shared memory made before any fork: every serving
        // process forked later writes into the same integer.
        void* mem = mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                         -1, 0);
        // A failed mmap returns MAP_FAILED, which is not a null pointer.
        if (mem == MAP_FAILED) throw platform::OSError(fmt::format("cannot map the port integer: {}", strerror(errno)));
        // An atomic that needed a lock could keep that lock in memory private to each process, and
        // would then not work between parent and child.
        static_assert(std::atomic<int32_t>::is_always_lock_free);
        port_holder_ = new (mem) std::atomic<int32_t>(0);
    }
    port_holder_->store(value);
}

// Gives the folder of the running program with a trailing slash, read once from /proc and then
// kept. If the read throws, nothing is kept and the next call tries again.
const std::string& Ledgrad::_serverlocation() {
    static const std::string location = [] {
        std::error_code ec;
        auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) throw platform::OSError("cannot find the running program: " + ec.message());
        return program.parent_path().string() + "/";
    }();
    return location;
}

// The pid is recorded only once a port has been seen, so this throws before the first successful
// start.
pid_t Ledgrad::pid() const {
    if (!_serverpid) throw platform::AttributeError("'Ledgrad' object has no attribute '_serverpid'");
    return *_serverpid;
}

Value Ledgrad::self_ref() const { return object_ref("zorvat.ledgra.ledgrad.Ledgrad", this); }

// Returns the child's pid, the port and the host name. A call while the started flag is set forks
// nothing and returns the recorded values.
std::tuple<pid_t, int, std::string> Ledgrad::start_server() {
    if (_isserverstarted) {
        pid_t recorded = pid();  // fails after a start that never published a port
        _log->log(LogLevel::Warning, "Server has already been started with pid {}.", recorded);
        return {recorded, _port(), _hostname};
    }
    _isserverstarted = true;
    // Zero means that no port is published yet. It must be stored before the fork; afterwards it
    // could wipe out the port the child has just written.
    _port(0);

    // Nothing buffered may be written twice, once by each process.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // From here two processes run this code: the child stays inside the next block and leaves
    // through _exit, and only the parent goes on to the wait.
    pid_t child = fork();
    if (child < 0) throw platform::OSError(fmt::format("fork failed: {}", strerror(errno)));
    if (child == 0) {
        int code = 0;
        try {
            run_server();
        } catch (const SystemExit& e) {
            code = e.code;
        } catch (...) {
            code = 1;  // the call log of run_server has recorded the error
        }
        std::cout.flush();
        std::fflush(nullptr);
        // Unlike exit, _exit runs no exit handlers or static destructors, which belong to the
        // parent, and this object's destructor does not run in the child either. It does not flush
        // stdio, hence the flushes just above.
        _exit(code);
    }
    // Recorded before the wait, so the destructor can still end a child that never published a
    // port.
    _svr_process = child;

    for (int attempt = 1;;) {
        if (_port() != 0) break;
        if (attempt > QUIET_ATTEMPTS)
            _log->log(LogLevel::Warning, "Attempt {} out of {} to launch Ledgra server", attempt, START_ATTEMPTS);
        // One attempt a second, but a port published meanwhile ends the wait at once.
        for (int slice = 0; slice < 100 && _port() == 0; ++slice)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (++attempt == START_ATTEMPTS) {
            _log->error(fmt::format("Ledgra server could not start after {} attempts.", START_ATTEMPTS));
            throw ServerNotStarted();
        }
    }
    _serverpid = child;
    _log->debug("Ledgra Server has been started on host {} with pid {}", _hostname, child);
    _log->debug("Ledgra server has been invoked from pid {}", getpid());
    return {child, _port(), _hostname};
}

// Serves in the calling process and returns only when serve_forever does. The callback runs after
// the port is published and before the first request is served, so a slow callback delays serving.
void Ledgrad::run_server(const std::function<void(int port)>& on_ready) {
    // A reader gone from a pipe or socket (a launcher that closed standard
    // output) is a failed write, never the end of the server.
    signal(SIGPIPE, SIG_IGN);
    log_it("run_server", List{self_ref()}, [&] {
        _log->info("Starting Ledgra XML-RPC server-------------------");
        // A server killed while it replaced a report left its temporary file.
        for (const std::string& name : platform::remove_stale_temporaries(_logsdir))
            _log->info(fmt::format("Removed {} that an ended server process left in {}", name, _logsdir));
        if (!is_loopback(_hostname))
            _log->log(LogLevel::Warning,
                      "Ledgra server binds {}: the service has no authentication, anyone who reaches this address "
                      "can send requests",
                      _hostname);
        // Declared before the server, so it is destroyed after it and outlives the object that was
        // given it.
        RequestHandler handler(requests_, self_ref());
        // The system always chooses the port; the one given only preset the integer.
        OrphanFreeSimpleXMLRPCServer server(_hostname, 0, handler, serving);
        // Before the port is published or the listening line printed: a
        // launcher that stops the server as soon as it learns the port ends
        // it cleanly, never by the signal's default action.
        server.take_over_stop_signals();
        // This store is what ends the parent's wait in start_server.
        _port(server.port());
        _log->info(fmt::format("Ledgra server (port {}) ready to receive requests------------", _port()));
        if (on_ready) on_ready(_port());
        server.serve_forever();
    });
}

// Stops the child, then closes and removes the package's log handlers even when the stop failed;
// the failure is held back and rethrown last. With no recorded pid it throws at once and leaves
// the handlers alone.
void Ledgrad::terminate_server() {
    log_it("terminate_server", List{self_ref()}, [&] {
        pid_t server_pid = pid();
        _log->debug("Terminate server invoked on pid {}", server_pid);
        std::exception_ptr failure;
        try {
            if (!terminate_and_join(server_pid))
                throw platform::OSError(fmt::format("cannot stop process {}: {}", server_pid, strerror(errno)));
            _log->debug("Ledgra server (pid {}) terminated.", server_pid);
            // Lets start_server fork again and keeps the destructor from signalling a process that
            // is already gone.
            _isserverstarted = false;
        } catch (const std::exception& e) {
            failure = std::current_exception();
            _log->error(fmt::format("Ledgra server (pid {}) could not be terminated... caught error:\n{}", server_pid,
                                    e.what()));
        }
        auto& package = platform::get_logger("zorvat.ledgra");
        for (const auto& handler : package.handlers()) {
            try {
                // An error while closing one handler is dropped so that the remaining ones are
                // still closed.
                handler->close();
            } catch (...) {
            }
            package.remove_handler(handler);
        }
        if (failure) std::rethrow_exception(failure);
    });
}

Value Ledgrad::register_client(const Value& clienthost, const Value& pid, const Value& parenthost,
                               const Value& parentpid) {
    _clients->add_client(clienthost, pid, parenthost, parentpid);
    return Value();
}

Value Ledgrad::stop_client(const Value& clienthost, const Value& pid) {
    // Each context is stopped under the host and pid of the client the walk pairs it with, not
    // under the arguments of this call.
    TerminationWalk walk = _clients->terminate_client(clienthost, pid);
    while (auto pair = walk.next()) _stop_ctx(pair->second, pair->first->host, pair->first->pid);
    return Value();
}

Value Ledgrad::set_mode(const Value& kwargs) {
    const Map& args = request_map(kwargs, "set_mode");
    static const ArgsDef args_def{{"mode", 1, ArgType::Text}};
    ParamGuard::validate(args_def, args);
    const Value& mode = args.at("mode");
    if (mode.is_nil()) throw platform::AttributeError("'NoneType' object has no attribute 'lower'");
    // Letter case does not matter, and any text other than "lenient" selects strict: "LENIENT"
    // gives Lenient, "loose" gives Strict. _handle_invalid_request reads the mode to choose
    // between throwing and repairing.
    _strictness = platform::lower_case(mode.as_text()) == "lenient" ? Mode::Lenient : Mode::Strict;
    return Value();
}

Value Ledgrad::test_connection() { return Value(true); }

void Ledgrad::refuse_replacing_log(const std::string& path) const {
    // Any path may name the server log (a link, "..", a second mount), so
    // the files are compared, not the texts.
    struct stat target {}, log {};
    // stat follows links, and an inode number is unique only within its device, so both numbers
    // must match. A path that does not exist yet passes.
    if (::stat(path.c_str(), &target) == 0 && ::stat(_logfile.c_str(), &log) == 0 && target.st_dev == log.st_dev &&
        target.st_ino == log.st_ino)
        throw platform::OSError("refusing to replace " + path + ": it is the server's own log file");
}

void Ledgrad::sync_folder(const std::string& folder) const {
    // The platform prefix is needed, as the bare name would find this method itself.
    if (platform::sync_folder(folder)) return;
    // Saved first, because building and logging the message may change errno.
    const int err = errno;
    _log->warning("cannot open the folder " + (folder.empty() ? std::string(".") : folder) +
                  " to flush it to disk: " + std::strerror(err) + "; the files written there are in place");
}

// Climbs from the context's own kind towards its bases and calls the first stop function found, so
// the nearest registered kind wins. If none is registered nothing happens and the context stays
// current, a case the walk in _handle_unexpected_stop checks for.
void Ledgrad::_stop_ctx(const NodePtr& ctx, const Value& clienthost, const Value& pid) {
    if (!ctx) return;
    // A class derived from a context kind is stopped as that kind.
    for (const NodeKind* kind = &ctx->kind(); kind; kind = kind->base) {
        auto it = stop_functions_.find(std::string_view(kind->name));
        if (it == stop_functions_.end()) continue;
        it->second(ctx, Map{{"clienthost", clienthost}, {"pid", pid}});
        return;
    }
}

void Ledgrad::add_stop_function(std::string kind_name, StopFunction fn) {
    // A second registration for the same kind replaces the first.
    stop_functions_[std::move(kind_name)] = std::move(fn);
}

// Stops a kind by calling a named request with the client's host and pid; the context itself is
// not passed on.
void Ledgrad::add_stop_request(std::string kind_name, std::string request) {
    add_stop_function(std::move(kind_name), [this, request = std::move(request)](const NodePtr&, const Map& who) {
        _call_request(request, who);
    });
}

}  // namespace ledgra
