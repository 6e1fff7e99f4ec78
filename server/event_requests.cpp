// Events of a run recorded in the current context: checkpoints of a
// section, user values, pauses, unpauses and aborts in a run-info, and the
// abort of the whole testsuite.
#include "containers/testsuite.hpp"
#include "server/case_requests.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "server/run_requests.hpp"
#include "testscript/casephase.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {
namespace {

using namespace case_contexts;

const ArgsDef ADD_CHECKPOINT_ARGS = {{"name", 1, ArgType::Text},
                                     {"result", 1, ArgType::Text},
                                     {"pid", 1, ArgType::Text},
                                     {"clienthost", 1, ArgType::Text}};
const ArgsDef ABORT_TESTSUITE_ARGS = {{"time", 0, ArgType::Text},
                                      {"type", 0, ArgType::Text},
                                      {"pid", 1, ArgType::Text},
                                      {"clienthost", 1, ArgType::Text}};

// An event that goes into the current context's run-info through set_runinfo.
struct RunInfoEvent {
    // Serves both as the published name and as the name in the TypeError for an argument that is
    // no struct.
    const char* request;
    ArgsDef args;
    const char* operation;  // named when the context has no run-info
    const char* key;        // the key set_runinfo receives it under
    bool call_logged;
    const char* help;
};

// The published handlers keep references to these rows, so the array has to outlive the dispatch
// table. A new event of this sort needs only a row here, as long as set_runinfo understands its
// key.
const RunInfoEvent RUNINFO_EVENTS[] = {
    {"add_customkv",
     {{"name", 1, ArgType::Text}, {"value", 1, ArgType::Text}, {"pid", 1, ArgType::Text},
      {"clienthost", 1, ArgType::Text}},
     " add customkv ", "customKv", true,
     "add_customkv({name, value, pid, clienthost})\n\nRecords a user-defined name and value in the run-info of "
     "the current context."},
    {"abort",
     {{"condition", 1, ArgType::Text}, {"abortfile", 1, ArgType::Text}, {"pid", 1, ArgType::Text},
      {"clienthost", 1, ArgType::Text}},
     " abort ", "abort", true,
     "abort({condition, abortfile, pid, clienthost})\n\nRecords an abort in the run-info of the current "
     "context; the abort file is recorded as a name only."},
    {"pause",
     {{"condition", 1, ArgType::Text}, {"pausefile", 1, ArgType::Text}, {"pid", 1, ArgType::Text},
      {"clienthost", 1, ArgType::Text}},
     " pause ", "pause", true,
     "pause({condition, pausefile, pid, clienthost})\n\nRecords the start of a pause in the run-info of the "
     "current context; the pause file is recorded as a name only."},
    {"unpause", CALLER_ARGS, " unpause ", "unpause", false,
     "unpause({pid, clienthost})\n\nRecords the end of the latest open pause in the run-info of the current "
     "context."},
};

// Callers return this result as their own answer. No kind is filled in, because these requests
// need a fitting context but neither open nor close one.
Value refuse(Ledgrad& server, const NodePtr& cur, const Caller& caller, const char* operation) {
    return server._handle_invalid_request(
        "invalid_operation",
        {.cur_ctx = cur, .clienthost = caller.clienthost, .pid = caller.pid, .operation = operation});
}

// The map an event is handed on in: the event, then the caller.
Map event_map(const char* key, Value event, const Caller& caller) {
    // For a pause the result is {"pause": {condition, pausefile, pid, clienthost}, "clienthost":
    // ..., "pid": ...}: the caller stands beside the event even when the event's own values name
    // it too.
    return Map{{key, std::move(event)}, {"clienthost", caller.clienthost}, {"pid", caller.pid}};
}

// Shared by all rows of RUNINFO_EVENTS. The struct is validated before the caller is read from it,
// and the context is checked before anything is handed on, so a refused event records nothing.
Value record_runinfo_event(Ledgrad& server, const RunInfoEvent& event, const Value& kwargs) {
    const Map& args = request_map(kwargs, event.request);
    ParamGuard::validate(event.args, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    // The null test must come first, as a caller without any context has nothing to ask for a
    // run-info.
    if (!cur || !cur->has("runinfo")) return refuse(server, cur, caller, event.operation);
    // An unpause carries no values of its own.
    Value values = std::string_view(event.key) == "unpause" ? Value("1") : Value(args);
    // The event is passed on as a request of its own instead of being written into the context
    // here, so set_runinfo remains the one place that decides how each key is stored.
    call_request(server, "set_runinfo", event_map(event.key, std::move(values), caller));
    return Value();
}

// Unlike the run-info events, a checkpoint is set directly on the section, with no inner request.
// The current context itself must be a section; one further up the stack does not count.
Value add_checkpoint(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "add_checkpoint");
    ParamGuard::validate(ADD_CHECKPOINT_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    auto section = node_cast<CasePhase>(cur);
    if (!section) return refuse(server, cur, caller, " add checkpoint ");
    section->set_args(event_map("checkpoint", Value(args), caller));
    return Value();
}

// The suite has to be the caller's current context: while a testscript or anything else is open
// above it, the cast gives null and the request is refused.
Value abort_testsuite(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "abort_testsuite");
    ParamGuard::validate(ABORT_TESTSUITE_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    auto suite = node_cast<TestSuite>(cur);
    if (!suite) return refuse(server, cur, caller, " abort testsuite ");
    suite->set_args(event_map("abort", Value(args), caller));
    return Value();
}

}  // namespace

// The handlers hold the server by reference, so it must outlive the table's use. They read p[0]
// without a test because an arity of 1 with nothing optional makes the table turn away other
// counts.
void add_event_requests(DispatchTable& table, Ledgrad& server) {
    // The loop variable is a reference, so each handler captures the row in the array and not a
    // copy that would end with the iteration.
    for (const RunInfoEvent& event : RUNINFO_EVENTS)
        table.add(
            event.request, 1, [&server, &event](const List& p) { return record_runinfo_event(server, event, p[0]); },
            event.help, event.call_logged);
    table.add(
        "add_checkpoint", 1, [&server](const List& p) { return add_checkpoint(server, p[0]); },
        "add_checkpoint({name, result, pid, clienthost})\n\nRecords a checkpoint with its result text in the "
        "current section.",
        true);
    table.add(
        "abort_testsuite", 1, [&server](const List& p) { return abort_testsuite(server, p[0]); },
        "abort_testsuite({[time, type], pid, clienthost})\n\nRecords the abort of the whole testsuite; only while "
        "the testsuite is the current context.",
        true);
}

}  // namespace ledgra
