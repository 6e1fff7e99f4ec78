// The report server object: holds the client registry, the report tree and
// the server log, and is the remote interface. A launching process builds
// it and forks the serving process with start_server; the command line
// serves in its own process with run_server.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/logging.hpp"
#include "platform/value.hpp"
#include "server/contexts.hpp"
#include "server/dispatch_table.hpp"
#include "server/endpoint.hpp"
#include "server/registry/clients_tree.hpp"
#include "toplevel/ledgra_root.hpp"

namespace ledgra {

namespace platform {
class TestSuite;
class TestScript;
}  // namespace platform

// The text form padded on the left with zeros to three characters, after
// a leading sign: 7 -> "007", -5 -> "-05", 1234 -> "1234".
std::string pad_number(const Value& number);
// The same for a count (a report's suite and case numbers), without a Value.
std::string pad_number(uint64_t number);

class Ledgrad {
public:
    // Strictness of the invalid-request handling.
    struct Mode {
        static constexpr int Strict = 1;
        static constexpr int Lenient = 0;
    };

    // Stops one context on behalf of a client; given the context and a
    // struct holding only `clienthost` and `pid`.
    using StopFunction = std::function<void(const NodePtr& ctx, const Map& who)>;

    Ledgrad(std::string logsdir, std::string logfilename, bool verbose = false,
            std::string hostname = "127.0.0.1", int port = 0);
    ~Ledgrad();
    Ledgrad(const Ledgrad&) = delete;
    Ledgrad& operator=(const Ledgrad&) = delete;

    // ---- lifecycle, for the launching process and the command line ----
    // Forks the serving process and waits for the port it publishes:
    // (server pid, port, host). ServerNotStarted after 30 attempts.
    std::tuple<pid_t, int, std::string> start_server();
    // Binds, takes over the stop signals, publishes the port and serves
    // until a stop signal (then it returns) or an orphan exit (SystemExit).
    // `on_ready` runs once listening, with the bound port; a stop signal
    // from then on (even before serving begins) ends it cleanly.
    void run_server(const std::function<void(int port)>& on_ready = {});
    // Terminates and joins the serving process, then closes and removes
    // every handler of the package logger.
    void terminate_server();

    // ---- properties ----
    int port() const { return _port(); }
    const std::string& host() const { return _hostname; }
    // AttributeError before a successful start_server in this process.
    pid_t pid() const;
    int _port() const;
    void _port(int value);
    // The folder of the client programs, ending with "/": the folder of
    // the running program, since the build puts every program in one folder.
    static const std::string& _serverlocation();

    // ---- requests of the registry, mode and connection group ----
    Value register_client(const Value& clienthost, const Value& pid, const Value& parenthost, const Value& parentpid);
    Value stop_client(const Value& clienthost, const Value& pid);
    Value set_mode(const Value& kwargs);
    Value test_connection();

    // ---- internal ----
    // Stops `ctx` through the stop function of its exact kind, on behalf of
    // the client; a kind without one is left alone.
    void _stop_ctx(const NodePtr& ctx, const Value& clienthost, const Value& pid);
    // Context groups say how their contexts are stopped: kind name (bare
    // class name) to stop function.
    void add_stop_function(std::string kind_name, StopFunction fn);
    // The usual stop function: the kind's own stop request, called through
    // `_call_request` as the client would have sent it.
    void add_stop_request(std::string kind_name, std::string request);

    // ---- contexts (server/context_stack.cpp, server/invalid_requests.cpp;
    // how a request uses them: server/contexts.hpp) ----
    // The caller's current context: its own stack's top, else its nearest
    // ancestor client's. UnknownClientError for an unknown or terminated client.
    NodePtr _get_current_context(const Value& clienthost, const Value& pid) const;
    // Pushes on, and pops from, the caller's own stack only.
    void _push_context(const NodePtr& ctx, const Value& clienthost, const Value& pid);
    NodePtr _pop_context(const Value& clienthost, const Value& pid);
    // Whether the caller's own stack holds a context (else its current one is inherited).
    bool _owns_current_context(const Value& clienthost, const Value& pid) const;
    // The context kinds from the outermost in, by exact class; the first
    // entry (null) stands for no context.
    static const std::array<const NodeKind*, 8>& _hierarchy();
    // Kind comparisons by `_hierarchy`: true when elt1 is an outer (inner)
    // kind than elt2; none is outer to everything; kinds outside the order,
    // derived classes included, give false.
    bool _is_ancestor(CtxKind elt1, CtxKind elt2) const;
    bool _is_descendant(CtxKind elt1, CtxKind elt2) const;
    // Handler, infrastructure handler and clean sections hold no context.
    static bool _is_leaf_ctx(const NodePtr& ctx);
    // The one handler of misfits: logs the message of `request_type` as a
    // warning, then strict: stops the caller's client subtree (for a start or
    // a stop) and raises InvalidOperationError; lenient: repairs a stop,
    // ignores the rest and answers nil.
    Value _handle_invalid_request(std::string_view request_type, const Misfit& args);
    // The message of a misfit kind; the kinds that show the caller's current
    // context look it up with `clienthost` and `pid`.
    std::string _error_msg(std::string_view err_type, const Misfit& values = {}, bool log_error = true,
                           const Value& clienthost = Value(), const Value& pid = Value());
    // Lenient repair of a stop naming `received_ctx`: closes the caller's own
    // contexts inside it, innermost first, then the named one. A
    // `received_elt` stands for its own kind and is named by its display text.
    void _handle_unexpected_stop(const Value& clienthost, const Value& pid, const NodeKind* received_ctx,
                                 NodePtr cur_ctx = nullptr, const NodePtr& received_elt = nullptr);
    // Runs a published request from inside another, call-logged as a remote call.
    Value _call_request(std::string_view name, Map kwargs);
    // Refuses (OSError) a file about to be replaced that is the server log,
    // under whatever name: later records would go to the unlinked file.
    void refuse_replacing_log(const std::string& path) const;
    // Flushes `folder` once a request has committed all its files there;
    // a folder the server may not read stays unflushed, with a warning.
    void sync_folder(const std::string& folder) const;
    // The testsuite container the report holds now.
    std::shared_ptr<platform::TestSuite> current_testsuite() const;
    // The testscript holding `ctx` (or `ctx` itself); TestscriptNotFound.
    std::shared_ptr<platform::TestScript> _find_parent_testscript(const NodePtr& ctx) const;

    // ---- requests of the testsuite, job-run and testscript contexts ----
    Value start_testsuite(const Value& kwargs);
    Value stop_testsuite(const Value& kwargs);
    Value start_taskrun(const Value& kwargs);
    Value stop_taskrun(const Value& kwargs);
    Value start_testscript(const Value& kwargs);
    Value stop_testscript(const Value& kwargs);
    Value get_stack_size(const Value& kwargs);
    Value print_client_tree(const Value& kwargs);
    // Closes, innermost first and as "errored", every context that the
    // root client's descendants hold on their own stacks.
    Value stop_open_contexts(const Value& kwargs);
    // Context tag to the request that closes a context of that tag.
    using StopCalls = std::map<std::string, std::string, std::less<>>;
    // Brings each descendant of `root` back to `root`'s current context; a
    // descendant whose unwinding fails keeps the rest, and its own
    // descendants are left alone.
    void _stop_open_contexts(const ClientNode& root, const StopCalls& stop_calls);

    const DispatchTable& requests() const { return requests_; }
    // How the object shows in call-log lines.
    Value self_ref() const;

    // ---- state ----
    std::unique_ptr<ClientsTree> _clients;
    std::shared_ptr<Ledgra> _ledgra;
    std::string _logsdir;
    std::string _logfilename;
    std::string _logfile;
    platform::Logger* _log = nullptr;
    std::string _hostname;
    bool _unittest = false;
    int _strictness = Mode::Strict;
    Map _error_msgs;
    bool _isserverstarted = false;
    std::optional<pid_t> _svr_process;  // the forked serving process
    std::optional<pid_t> _serverpid;    // recorded by a successful start_server
    // Connection limits and orphan-check interval that run_server serves with.
    ServingSettings serving;

private:
    std::atomic<int32_t>* port_holder_ = nullptr;  // in memory shared with forked processes
    std::shared_ptr<platform::LogHandler> log_handler_;
    DispatchTable requests_;
    std::map<std::string, StopFunction, std::less<>> stop_functions_;
};

// The request groups; each adds its entries to the table.
void add_registry_requests(DispatchTable& table, Ledgrad& server);
void add_suite_requests(DispatchTable& table, Ledgrad& server);

}  // namespace ledgra
