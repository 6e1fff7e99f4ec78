// The outer contexts of a run: the testsuite, its job run and the
// testscripts in it; and the two queries on the context stacks.
#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "platform/framework.hpp"
#include "results/summary.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "testsuite/taskrun.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

namespace {

// Every entry is required; start_testsuite reads each with at() and has no defaults.
const ArgsDef START_TESTSUITE_ARGS{{"name", 1, ArgType::Text},        {"submitter", 1, ArgType::Text},
                                   {"user", 1, ArgType::Text},        {"archivefile", 1, ArgType::Text},
                                   {"pid", 1, ArgType::Text},         {"clienthost", 1, ArgType::Text}};

// taskid is required here although clients may leave it out: start_testscript fills in an empty
// text before this check runs.
const ArgsDef START_TESTSCRIPT_ARGS{{"pid", 1, ArgType::Text},
                                    {"clienthost", 1, ArgType::Text},
                                    {"logfilepath", 1, ArgType::Text},
                                    {"taskid", 1, ArgType::Text},
                                    {"logging", 0, ArgType::Text}};

// Reads the caller with at(), so the arguments must have been validated first. The result keeps
// the address of received, which therefore has to outlive it.
Misfit misfit(const NodePtr& cur, const NodeKind& received, const Map& args) {
    return {.cur_ctx = cur, .received_ctx = &received, .clienthost = args.at("clienthost"), .pid = args.at("pid")};
}

}  // namespace

// Looked up afresh on each call, because start_testsuite may put another object in its place;
// callers should not hold on to an earlier result. Gives null when the report holds no TestSuite.
std::shared_ptr<TestSuite> Ledgrad::current_testsuite() const {
    return node_cast<TestSuite>(_ledgra->testsuite);
}

// Two gates come before the new suite: the client must have no open context, and the report must
// not already hold a suite in use. The first refuses with invalid_start_request, the second with
// invalid_operation.
Value Ledgrad::start_testsuite(const Value& kwargs) {
    const Map& args = request_map(kwargs, "start_testsuite");
    ParamGuard::validate(START_TESTSUITE_ARGS, args);
    const Value& host = args.at("clienthost");
    const Value& pid = args.at("pid");
    NodePtr cur = _get_current_context(host, pid);
    if (cur) return _handle_invalid_request("invalid_start_request", misfit(cur, TestSuite::static_kind(), args));

    // A testsuite that was started counts as started even when its name is
    // empty: replacing it would drop everything recorded in it.
    auto existing = current_testsuite();
    // Either sign is enough to protect the existing suite. One that has neither a name nor been
    // started is replaced below, and nothing recorded in it is copied over.
    if (existing && (existing->initinfo()->get("name").truthy() || existing->isstarted()))
        return _handle_invalid_request(
            "invalid_operation",
            {.cur_ctx = nullptr, .clienthost = host, .pid = pid, .operation = " start testsuite already exists"});

    auto suite = make_node<TestSuite>();
    // The report holds the new suite from here on, before its name is set, so current_testsuite()
    // already returns it.
    _ledgra->testsuite = suite;
    suite->set("archivefile", args.at("archivefile"));
    suite->start();
    // The one name given fills both fields: a testsuite started as "nightly" also gets the jobid
    // "nightly".
    suite->initinfo()->set_args(Map{{"name", args.at("name")},
                                    {"jobid", args.at("name")},
                                    {"submitter", args.at("submitter")},
                                    {"user", args.at("user")}});
    // Only the client that started the suite gets it as current context; the push is keyed by its
    // host and pid.
    _push_context(suite, host, pid);
    return Value();
}

Value Ledgrad::stop_testsuite(const Value& kwargs) {
    const Map& args = request_map(kwargs, "stop_testsuite");
    ParamGuard::validate(CALLER_ARGS, args);
    NodePtr cur = _get_current_context(args.at("clienthost"), args.at("pid"));
    auto suite = node_cast<TestSuite>(cur);
    if (!suite) return _handle_invalid_request("invalid_stop_request", misfit(cur, TestSuite::static_kind(), args));
    // The context is popped first; suite is a shared pointer and keeps the node alive for the stop
    // below.
    _pop_context(args.at("clienthost"), args.at("pid"));
    suite->stop();
    return Value();
}

Value Ledgrad::start_taskrun(const Value& kwargs) {
    const Map& args = request_map(kwargs, "start_taskrun");
    ParamGuard::validate(CALLER_ARGS, args);
    NodePtr cur = _get_current_context(args.at("clienthost"), args.at("pid"));
    auto suite = node_cast<TestSuite>(cur);
    if (!suite) return _handle_invalid_request("invalid_start_request", misfit(cur, TaskRun::static_kind(), args));
    // The job run comes from the suite and is not created here, so repeated requests meet the same
    // node.
    NodePtr taskrun = suite->taskrun();
    // Nothing is pushed in this case, so the testsuite stays the current context. A stop_taskrun
    // sent next finds the suite there and is reported as a misfit.
    if (taskrun->isstarted()) return Value();  // a job run opens once
    taskrun->set_parent(suite);
    taskrun->start();
    _push_context(taskrun, args.at("clienthost"), args.at("pid"));
    return Value();
}

Value Ledgrad::stop_taskrun(const Value& kwargs) {
    const Map& args = request_map(kwargs, "stop_taskrun");
    ParamGuard::validate(CALLER_ARGS, args);
    NodePtr cur = _get_current_context(args.at("clienthost"), args.at("pid"));
    auto taskrun = node_cast<TaskRun>(cur);
    if (!taskrun) return _handle_invalid_request("invalid_stop_request", misfit(cur, TaskRun::static_kind(), args));
    // num_tasks is not in CALLER_ARGS, so its kind is sorted out by hand. Text raises the
    // TypeError before the pop, which leaves the job run open and current.
    if (const Value* num_tasks = args.find("num_tasks")) {
        double tasks = 0;
        if (num_tasks->is_int())
            tasks = static_cast<double>(num_tasks->as_int());
        else if (num_tasks->is_double())
            tasks = num_tasks->as_double();
        else if (num_tasks->is_bool())
            tasks = num_tasks->as_bool() ? 1 : 0;
        else
            throw platform::TypeError("'>' not supported between instances of '" + std::string(num_tasks->kind_name()) +
                                      "' and 'int'");
        // Rules out zero, and with it a division by zero, as well as negative counts; the
        // summary's weight is then left as it was. With 3 testscripts and num_tasks 4 the weight
        // is 0.75, both sides being doubles so that the fraction survives.
        if (tasks > 0) {
            // Into the testsuite in force, not one reached through the job run.
            double weight = static_cast<double>(taskrun->testscripts().size()) / tasks;
            current_testsuite()->summary()->set("weight", weight);
        }
    }
    _pop_context(args.at("clienthost"), args.at("pid"));
    taskrun->stop();
    return Value();
}

Value Ledgrad::start_testscript(const Value& kwargs) {
    // A copy, because the defaults below are written into it.
    Map args = request_map(kwargs, "start_testscript");
    // No task id, none and false alike leave the testscript the default one.
    const Value* taskid = args.find("taskid");
    // Must run before the validation, since the table requires taskid. Only false is replaced; a
    // true is left for the argument check to judge.
    if (!taskid || taskid->is_nil() || (taskid->is_bool() && !taskid->as_bool())) args.set("taskid", "");
    if (!args.find("logging")) args.set("logging", "");
    ParamGuard::validate(START_TESTSCRIPT_ARGS, args);
    platform::refuse_path_with_nul(args, "logfilepath");
    const Value& host = args.at("clienthost");
    const Value& pid = args.at("pid");
    NodePtr cur = _get_current_context(host, pid);
    auto taskrun = node_cast<TaskRun>(cur);
    if (!taskrun)
        return _handle_invalid_request("invalid_start_request", misfit(cur, TestScript::static_kind(), args));

    // The match is on the exact text. The empty default and any other spelling give a single log
    // file.
    const Value& logging = args.at("logging");
    Value mode = logging.is_text() && logging.as_text() == "filepertestcase" ? platform::LoggingMode::FilePerTestcase()
                                                                              : platform::LoggingMode::SingleFile();
    const Value& logfilepath = args.at("logfilepath");
    // The log path goes in at construction, without the start_logfile call that sections and steps
    // use. A path that is not text becomes the empty path.
    auto script = make_node<TestScript>(logfilepath.is_text() ? logfilepath.as_text() : std::string(), mode);
    // The testscript is entered in the job run before it becomes the caller's current context.
    taskrun->add_testscript(script, args.at("taskid"));
    _push_context(script, host, pid);
    script->set_parent(taskrun);
    return Value();
}

Value Ledgrad::stop_testscript(const Value& kwargs) {
    const Map& args = request_map(kwargs, "stop_testscript");
    ParamGuard::validate(CALLER_ARGS, args);
    NodePtr cur = _get_current_context(args.at("clienthost"), args.at("pid"));
    auto script = node_cast<TestScript>(cur);
    if (!script)
        return _handle_invalid_request("invalid_stop_request", misfit(cur, TestScript::static_kind(), args));
    // Stopped while still on the stack, the reverse of stop_testsuite and stop_taskrun. If the
    // stop throws, the testscript remains the current context.
    script->stop();
    _pop_context(args.at("clienthost"), args.at("pid"));
    return Value();
}

// Goes through the request table by name, as a one-element parameter list, so the handler sees the
// same shape a client sends. The map is taken by value and moved on, which leaves the caller's own
// map untouched.
Value Ledgrad::_call_request(std::string_view name, Map kwargs) {
    return requests_.call(name, List{Value(std::move(kwargs))}, self_ref());
}

void add_suite_requests(DispatchTable& table, Ledgrad& server) {
    using Request = Value (Ledgrad::*)(const Value&);
    // One row per request. The handlers are members of Ledgrad, so a row holds a member pointer
    // and needs the server to be called.
    struct Entry {
        const char* name;
        Request request;
        const char* help;
        // False for get_stack_size, print_client_tree and stop_open_contexts, true for the
        // requests that start or stop a single context.
        bool call_logged;
    };
    static const Entry entries[] = {
        {"start_testsuite", &Ledgrad::start_testsuite,
         "start_testsuite({name, submitter, user, archivefile, clienthost, pid})\n\nOpens the testsuite context of "
         "the run; only a client without a current context may, and only once per server.",
         true},
        {"stop_testsuite", &Ledgrad::stop_testsuite,
         "stop_testsuite({clienthost, pid})\n\nCloses the testsuite context.", true},
        {"start_taskrun", &Ledgrad::start_taskrun,
         "start_taskrun({clienthost, pid})\n\nOpens the job run of the testsuite; a job run opens once.", true},
        {"stop_taskrun", &Ledgrad::stop_taskrun,
         "stop_taskrun({clienthost, pid, [num_tasks]})\n\nCloses the job run; with num_tasks above 0 the testsuite "
         "summary gets the job's weight, testscripts run per task.",
         true},
        {"start_testscript", &Ledgrad::start_testscript,
         "start_testscript({clienthost, pid, logfilepath, [taskid], [logging]})\n\nOpens a new testscript in the "
         "job run; logging 'filepertestcase' keeps one log file per testcase.",
         true},
        {"stop_testscript", &Ledgrad::stop_testscript,
         "stop_testscript({clienthost, pid})\n\nCloses the current testscript.", true},
        {"get_stack_size", &Ledgrad::get_stack_size,
         "get_stack_size({})\n\nThe number of contexts open over all registered clients.", false},
        {"print_client_tree", &Ledgrad::print_client_tree,
         "print_client_tree({})\n\nWrites the client registry with every client's open contexts to the server's "
         "standard output.",
         false},
        {"stop_open_contexts", &Ledgrad::stop_open_contexts,
         "stop_open_contexts({})\n\nCloses, innermost first and with the result 'errored', every context that the "
         "descendants of the root client hold open; the root client's own contexts stay.",
         false},
    };
    // The member pointer is copied into the callback while server is held by reference, so the
    // server must outlive the table's entries.
    for (const Entry& e : entries)
        table.add(
            e.name, 1, [&server, request = e.request](const List& p) { return (server.*request)(p[0]); }, e.help,
            e.call_logged);

    // The unwinding closes these kinds through their stop requests.
    server.add_stop_request("TestSuite", "stop_testsuite");
    // The key is the kind of context and the value the request that closes it. A kind added to the
    // stack needs such an entry to be closed this way.
    server.add_stop_request("TaskRun", "stop_taskrun");
    server.add_stop_request("TestScript", "stop_testscript");
}

}  // namespace ledgra
