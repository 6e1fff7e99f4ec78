// Setters of the current context's run-info and init-info (its own or an
// ancestor's), and of the testsuite's test system.
#include <cstdint>
#include <string>

#include "infra/clean.hpp"
#include "infra/handlers.hpp"
#include "testscript/casephase.hpp"
#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "server/case_requests.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "server/run_requests.hpp"
#include "testscript/verdictcore.hpp"
#include "toplevel/id_index.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {
namespace {

using namespace case_contexts;

// The packages are a list of [name, version] pairs, which add_vek_packages hands on whole.
const ArgsDef ADD_VEK_PACKAGES_ARGS = {
    {"pid", 1, ArgType::Text}, {"clienthost", 1, ArgType::Text}, {"packages", 1, ArgType::List}};

// Reports a setter that found nothing to set. No received kind is filled in, since a setter opens
// and closes no context. A null operation leaves the initial value of the Misfit in place.
Value refuse(Ledgrad& server, std::string_view kind, const NodePtr& cur, const Caller& caller,
             const char* operation = nullptr) {
    Misfit misfit{.cur_ctx = cur, .clienthost = caller.clienthost, .pid = caller.pid};
    if (operation) misfit.operation = operation;
    return server._handle_invalid_request(kind, misfit);
}

// There are two paths: a handler gets its run-info created on demand, while any other context must
// already have one or the request is refused.
Value set_runinfo(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "set_runinfo");
    // Only the caller's identity is checked by this table. The remaining keys are the values
    // themselves and are left to set_args, which receives the whole map, pid and clienthost
    // included.
    ParamGuard::validate(CALLER_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    if (auto handler = node_cast<LgHandler>(cur)) {
        // A script handler gets its run-info with its first event and keeps
        // it, wherever it runs: each later event adds to what it holds.
        auto info = handler->runinfo();
        // True only for the first event of a handler. The order is check, create, attach, fill: if
        // the check throws, the handler stays without a run-info and the next event starts afresh.
        if (!info) {
            // Checked first: a refused event leaves the handler without one.
            RunInfo::check(args);
            info = make_node<RunInfo>();
            handler->set("runinfo", Value(info));
        }
        info->set_args(args);
        return Value();
    }
    // With no current context there is no field either, so both cases end in the same no_runinfo
    // refusal.
    const Value* field = cur ? cur->find("runinfo") : nullptr;
    auto info = field ? field->node_as<RunInfo>() : nullptr;
    if (!info) return refuse(server, "no_runinfo", cur, caller);
    info->set_args(args);
    return Value();
}

// Hands `args` to the keyword setter of `elt`'s init-info. False when `elt`
// has no init-info; AttributeError when its init-info has no setter (a
// handler section's).
bool apply_initinfo(const NodePtr& elt, const Map& args) {
    // An empty elt counts as having no init-info, so callers may pass the result of a parent walk
    // without testing it.
    const Value* field = elt ? elt->find("initinfo") : nullptr;
    if (!field) return false;
    NodePtr info = field->node_as<LedgraNode>();
    if (auto i = node_cast<InitInfo>(info)) {
        // A test's id lives in its init-info, so the id indexes hear of a rename.
        auto test = node_cast<VerdictCore>(elt);
        // A named local, so it stays alive until set_args has returned. It reads the id through
        // the lambda, which gives an empty Value for anything but a VerdictCore. The lambda refers
        // to test, so test must be declared first and is destroyed after the watch.
        IdWatch watch(*elt, [&test] { return test ? test->case_id() : Value(); });
        return i->set_args(args), true;
    }
    // The comma runs set_args and then yields true. The init-info kinds are tried one by one
    // because each brings a set_args of its own; a new kind needs a line here or it ends in the
    // error below.
    if (auto i = node_cast<TestSuiteInitInfo>(info)) return i->set_args(args), true;
    if (auto i = node_cast<TestScriptInitInfo>(info)) return i->set_args(args), true;
    if (auto i = node_cast<CleanInit>(info)) return i->set_args(args), true;
    // Reached when the field exists but holds no node, named NoneType in the message, or a node of
    // a kind not tried above.
    throw platform::AttributeError("'" + (info ? info->_get_type_as_str() : std::string("NoneType")) +
                                   "' object has no attribute 'set_args'");
}

Value set_initinfo(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "set_initinfo");
    ParamGuard::validate(CALLER_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    // Only a missing init-info is refused here; the AttributeError passes through to whoever made
    // the request.
    if (!apply_initinfo(cur, args)) return refuse(server, "no_initinfo", cur, caller);
    return Value();
}

Value set_ancestor_initinfo(Ledgrad& server, const Value& kwargs) {
    // A copy, because generations steers the walk and is erased before the rest reaches set_args.
    Map args = request_map(kwargs, "set_ancestor_initinfo");
    ParamGuard::validate(CALLER_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    int64_t generations = 1;
    if (const Value* given = args.find("generations")) {
        // Integers and booleans pass. Text such as "2" or a double such as 1.0 raises the
        // TypeError, before anything is walked or set.
        if (!given->is_int() && !given->is_bool())
            throw platform::TypeError("'" + std::string(given->kind_name()) +
                                      "' object cannot be interpreted as an integer");
        generations = given->as_int();
        args.erase("generations");
    }
    // The step from the empty link above the top of the chain is the one
    // that fails; the steps before it count as completed.
    NodePtr elt = cur;
    // Take a chain of three, where cur is A, its parent B and the top C. Two generations reach C.
    // Three end on the empty link above C, which gives the no_initinfo refusal. Four throw,
    // reporting level 3 as reached. With zero or a negative count the loop does not run and elt
    // stays cur.
    for (int64_t done = 0; done < generations; ++done) {
        if (!elt)
            throw platform::Exception(List{Value("Object: " + (cur ? cur->tag : std::string("None")) +
                                                 " doesn't have parent on this level, max level reached: " +
                                                 std::to_string(done))});
        elt = elt->get_parent();
    }
    // The refusal names cur, the context the request came from, and not the ancestor that was
    // looked up.
    if (!apply_initinfo(elt, args)) return refuse(server, "no_initinfo", cur, caller);
    return Value();
}

Value set_vek(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "set_vek");
    ParamGuard::validate(CALLER_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    auto suite = node_cast<TestSuite>(cur);
    if (!suite) return refuse(server, "invalid_operation", cur, caller, " set vek ");
    // The test system hangs below the testsuite's init-info, so the values do not land on the
    // suite node itself.
    suite->initinfo()->vek()->set_args(args);
    return Value();
}

Value add_vek_packages(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "add_vek_packages");
    ParamGuard::validate(ADD_VEK_PACKAGES_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    auto suite = node_cast<TestSuite>(cur);
    if (!suite) return refuse(server, "invalid_operation", cur, caller, " set vek ");
    // at() relies on the table above, which marks packages as required. The entries are added
    // through add_packages, while set_vek goes through set_args.
    suite->initinfo()->vek()->add_packages(args.at("packages").as_list());
    return Value();
}

}  // namespace

void add_setter_requests(DispatchTable& table, Ledgrad& server) {
    auto publish = [&table, &server](const char* name, Value (*fn)(Ledgrad&, const Value&), const char* help) {
        // Stores fn by value and server by reference, so the server must outlive the table's
        // entries.
        table.add(name, 1, [&server, fn](const List& p) { return fn(server, p[0]); }, help, true);
    };
    publish("set_runinfo", set_runinfo,
            "set_runinfo({pid, clienthost, ...})\n\nHands the values to the run-info of the current context "
            "(diag, comment, error, pause, unpause, customKv, abort).");
    publish("set_initinfo", set_initinfo,
            "set_initinfo({pid, clienthost, ...})\n\nHands the values to the init-info of the current context.");
    publish("set_ancestor_initinfo", set_ancestor_initinfo,
            "set_ancestor_initinfo({pid, clienthost, [generations], ...})\n\nHands the values to the init-info of "
            "the element that many generations above the current context (default 1; 0 or less is the current "
            "context itself).");
    publish("set_vek", set_vek,
            "set_vek({pid, clienthost, [path, version, package]})\n\nSets the test system of the testsuite; only "
            "while the testsuite is the current context.");
    publish("add_vek_packages", add_vek_packages,
            "add_vek_packages({pid, clienthost, packages: [[name, version], ...]})\n\nAdds test-system packages "
            "to the testsuite; only while the testsuite is the current context.");
}

}  // namespace ledgra
