// Infrastructure handler sections of the nine kinds, script handlers, the
// testscript's script-handler declarations and the clean section.
#include <memory>
#include <string>

#include "infra/clean.hpp"
#include "infra/element_support.hpp"
#include "infra/handlers.hpp"
#include "containers/testsuite.hpp"
#include "platform/framework.hpp"
#include "server/case_requests.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "server/run_requests.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/verdictcore.hpp"
#include "testscriptinitinfo/planhook.hpp"
#include "toplevel/decorators.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {
namespace {

using namespace case_contexts;

// ---- argument tables ----

const ArgsDef SETUP_START_ARGS = {
    {"pid", 1, ArgType::Text}, {"clienthost", 1, ArgType::Text}, {"logfilepath", 0, ArgType::Text}};
// Stricter than the set-up handler's table in one point: the name must be there and be text. For
// the kinds whose table does not list the name, only ANY_NAME_ARGS looks at its type.
const ArgsDef NAMED_START_ARGS = {{"pid", 1, ArgType::Text},
                                  {"clienthost", 1, ArgType::Text},
                                  {"name", 1, ArgType::Text},
                                  {"logfilepath", 0, ArgType::Text}};
// A name the kind's table leaves unchecked is kept as received and written
// in its text form; a list or a map would be read as names of fields.
const ArgsDef ANY_NAME_ARGS = {{"name", 0, written_as_text()}};
// Names the pid alone, although stopping a section also needs the client host. With this table a
// missing `clienthost` is noticed when stop_section_request reads it, not during validation.
const ArgsDef PID_ARGS = {{"pid", 1, ArgType::Text}};
const ArgsDef HOST_PID_ARGS = {{"clienthost", 1, ArgType::Text}, {"pid", 1, ArgType::Text}};

// When `condition` is left out, start_lghandler stores nil in its place.
const ArgsDef START_LGHANDLER_ARGS = {{"pid", 1, ArgType::Text},
                                      {"clienthost", 1, ArgType::Text},
                                      {"name", 1, ArgType::Text},
                                      {"condition", 0, ArgType::Text}};
// `type` may be absent from the request, but add_testscript_lghandler fills in its default before
// this table is applied.
const ArgsDef ADD_TESTSCRIPT_LGHANDLER_ARGS = {{"pid", 1, ArgType::Text},
                                               {"clienthost", 1, ArgType::Text},
                                               {"name", 1, ArgType::Text},
                                               {"criteria", 1, ArgType::Text},
                                               {"type", 0, ArgType::Text}};
// The log path is accepted for the clients' sake; the clean section keeps no log offsets.
const ArgsDef CLEAN_ARGS = {
    {"pid", 1, ArgType::Text}, {"clienthost", 1, ArgType::Text}, {"logfilepath", 0, ArgType::Text}};

// ---- the nine handler-section kinds ----

template <class T>
bool is_a(const NodePtr& ctx) {
    // Gives a plain yes or no, so that an instance of this template can stand as a function
    // pointer in SECTION_KINDS. Derived classes count as a match.
    return static_cast<bool>(node_cast<T>(ctx));
}

// One row describes a handler kind completely: start_section and stop_section_request hold no code
// for a particular kind and read whatever differs from here.
struct SectionKind {
    // Given to the section when it is made and compared again when it is stopped.
    // Ledgrad::stop_open_contexts looks up its stop request by the same texts, so a new kind needs
    // an entry in that table as well.
    const char* tag;
    const char* start_request;
    const char* stop_request;
    // Null: the start struct is not checked at all.
    const ArgsDef* start_args;
    // Whether `logfilepath` must be present (read outside the table).
    bool needs_logfilepath;
    // Tests the context the section would be opened in, not the section itself.
    bool (*fits)(const NodePtr& ctx);
    // The container's list, or for the report handler its single slot.
    const char* holder_field;
    // Dereferenced without a null test, so every row must name a table, unlike `start_args`.
    const ArgsDef* stop_args;
    const char* start_help;
    const char* stop_help;
};

// Two rows stand out. The post-run kind validates only its caller and the post-testcase kind
// validates nothing by table, and both therefore rely on start_section's own reads to find a
// missing name or log path. The result handler accepts any VerdictCore, so it fits a subtest as
// well as a testcase.
const SectionKind SECTION_KINDS[] = {
    {"setupHandler", "start_setuphandler", "stop_setuphandler", &SETUP_START_ARGS, false, is_a<TestSuite>,
     "setuphandlers", &PID_ARGS,
     "start_setuphandler({pid, clienthost, name, [logfilepath]})\n\nOpens a set-up handler section in the "
     "testsuite; its log begins in the given file, else in the testsuite's.",
     "stop_setuphandler({pid, clienthost})\n\nCloses the current set-up handler section."},
    {"prerunHandler", "start_prerunhandler", "stop_prerunhandler", &NAMED_START_ARGS, false, is_a<TestSuite>,
     "prerunhandlers", &HOST_PID_ARGS,
     "start_prerunhandler({pid, clienthost, name, [logfilepath]})\n\nOpens a pre-run handler section in the "
     "testsuite.",
     "stop_prerunhandler({clienthost, pid})\n\nCloses the current pre-run handler section."},
    {"postrunHandler", "start_postrunhandler", "stop_postrunhandler", &CALLER_ARGS, true, is_a<TestSuite>,
     "postrunhandlers", &HOST_PID_ARGS,
     "start_postrunhandler({pid, clienthost, name, logfilepath})\n\nOpens a post-run handler section in the "
     "testsuite.",
     "stop_postrunhandler({clienthost, pid})\n\nCloses the current post-run handler section."},
    {"reportHandler", "start_reporthandler", "stop_reporthandler", &NAMED_START_ARGS, false, is_a<TestSuite>,
     "reporthandler", &HOST_PID_ARGS,
     "start_reporthandler({pid, clienthost, name, [logfilepath]})\n\nOpens the report handler section of the "
     "testsuite; it takes the place of an earlier one.",
     "stop_reporthandler({clienthost, pid})\n\nCloses the current report handler section."},
    {"pretestHandler", "start_pretesthandler", "stop_pretesthandler", &NAMED_START_ARGS, false, is_a<TestScript>,
     "pretesthandlers", &HOST_PID_ARGS,
     "start_pretesthandler({pid, clienthost, name, [logfilepath]})\n\nOpens a pre-test handler section in the "
     "current testscript.",
     "stop_pretesthandler({clienthost, pid})\n\nCloses the current pre-test handler section."},
    {"posttestHandler", "start_posttesthandler", "stop_posttesthandler", &NAMED_START_ARGS, false,
     is_a<TestScript>, "posttesthandlers", &CALLER_ARGS,
     "start_posttesthandler({pid, clienthost, name, [logfilepath]})\n\nOpens a post-test handler section in the "
     "current testscript.",
     "stop_posttesthandler({pid, clienthost})\n\nCloses the current post-test handler section."},
    {"pretestcaseHandler", "start_pretestcasehandler", "stop_pretestcasehandler", &NAMED_START_ARGS, false,
     is_a<CaseVerdict>, "pretestcasehandlers", &CALLER_ARGS,
     "start_pretestcasehandler({pid, clienthost, name, [logfilepath]})\n\nOpens a pre-testcase handler section "
     "in the current testcase.",
     "stop_pretestcasehandler({pid, clienthost})\n\nCloses the current pre-testcase handler section."},
    {"posttestcaseHandler", "start_posttestcasehandler", "stop_posttestcasehandler", nullptr, true,
     is_a<CaseVerdict>, "posttestcasehandlers", &PID_ARGS,
     "start_posttestcasehandler({pid, clienthost, name, logfilepath})\n\nOpens a post-testcase handler section "
     "in the current testcase.",
     "stop_posttestcasehandler({pid, clienthost})\n\nCloses the current post-testcase handler section."},
    {"caseverdictHandler", "start_caseverdicthandler", "stop_caseverdicthandler", &NAMED_START_ARGS, false,
     is_a<VerdictCore>, "caseverdicthandlers", &PID_ARGS,
     "start_caseverdicthandler({pid, clienthost, name, [logfilepath]})\n\nOpens a result handler section in the "
     "current testcase or subtest.",
     "stop_caseverdicthandler({pid, clienthost})\n\nCloses the current result handler section."},
};

// The section of that kind and name the context already holds, or null.
NodePtr existing_section(const NodePtr& ctx, std::string_view tag, const Value& name) {
    // These three casts cover the container classes SECTION_KINDS allows, testcases and subtests
    // being reached through VerdictCore. A kind with another sort of container would need a line
    // here, or its duplicates would go unnoticed.
    if (auto suite = node_cast<TestSuite>(ctx)) return suite->get_infrahandler(tag, name);
    if (auto script = node_cast<TestScript>(ctx)) return script->get_infrahandler(tag, name);
    if (auto verdict = node_cast<VerdictCore>(ctx)) return verdict->get_infrahandler(tag, name);
    return nullptr;
}

// Creates, starts and pushes a section of `kind` in `cur`; null when the
// request was a misfit (the handler has answered or raised already).
std::shared_ptr<InfraHandlerSection> open_section(Ledgrad& server, const SectionKind& kind, const Value& name,
                                                  const NodePtr& cur, const Value& host, const Value& pid,
                                                  const Value& logfilepath) {
    Misfit misfit{.cur_ctx = cur, .received_ctx = &InfraHandlerSection::static_kind(), .clienthost = host, .pid = pid};
    // The kind of the context is settled before the search for a duplicate, so a request in the
    // wrong place is reported as a wrong start even if the name is taken too.
    if (!kind.fits(cur)) {
        server._handle_invalid_request("invalid_start_request", misfit);
        return nullptr;
    }
    // The tag is part of the search: a set-up handler and a pre-run handler are looked up
    // separately even when they share a name.
    if (existing_section(cur, kind.tag, name)) {
        server._handle_invalid_request(
            "duplicate_infrahandler", {.clienthost = host, .pid = pid, .tag = kind.tag, .name = name});
        return nullptr;
    }
    // The duplicate test above looked for the name as sent; the section
    // itself names an empty or nil name "noname".
    auto section = make_node<InfraHandlerSection>(kind.tag, name);
    section->set_parent(cur);
    section->start();
    // Without a path of its own (none or the empty text) the section's output
    // lies in its container's log; a path of another kind is taken as given,
    // in its text form.
    std::string path = logfilepath.is_nil() ? std::string() : platform::text_form(logfilepath);
    // For example, a nil or empty path in a testsuite logging to "run.log" becomes "run.log". If
    // the container has no path either, the text stays empty and no log is started for the
    // section.
    if (path.empty()) path = cur->get_logfilepath();
    if (!path.empty()) section->start_logfile(path);
    // Pushed last, so that if starting the section or its log throws, the caller's current context
    // is still the container.
    server._push_context(section, host, pid);
    return section;
}

// Checks the struct, lets open_section create and push the section, and only then files it in its
// container. A refused or failed opening therefore leaves the container's field as it was.
Value start_section(Ledgrad& server, const SectionKind& kind, const Value& kwargs) {
    const Map& args = request_map(kwargs, kind.start_request);
    // Without a table, a missing name, host or pid comes to light in the `at` calls below.
    if (kind.start_args) ParamGuard::validate(*kind.start_args, args);
    ParamGuard::validate(ANY_NAME_ARGS, args);
    // Read in this order, so the first missing key is the one reported.
    const Value& name = args.at("name");
    const Value& host = args.at("clienthost");
    const Value& pid = args.at("pid");
    Value logfilepath;
    // The two ways differ only when the key is missing: `at` reports that as an error, while
    // `find` leaves the path nil and open_section falls back to the container's log.
    if (kind.needs_logfilepath)
        logfilepath = args.at("logfilepath");
    else if (const Value* given = args.find("logfilepath"))
        logfilepath = *given;
    // Done before any section exists. A NUL byte would end the path early in C file calls, and the
    // log would be a different file from the one named.
    platform::refuse_path_with_nul(args, "logfilepath");

    NodePtr cur = server._get_current_context(host, pid);
    auto section = open_section(server, kind, name, cur, host, pid, logfilepath);
    // The misfit has been dealt with by now; if its handler returned instead of raising, the
    // request answers nil.
    if (!section) return Value();
    // `cur` was read before the push, so it is still the container although the section is now the
    // caller's current context.
    Value& holder = cur->ref(kind.holder_field);
    // What the field holds decides between adding and replacing. A kind that may have several
    // sections therefore needs its field to be a list beforehand; otherwise each new section would
    // take the place of the last.
    if (holder.is_list())
        holder.as_list().push_back(Value(section));
    else
        holder = Value(section);  // the report handler's slot keeps the latest
    return Value();
}

// Closes the caller's current handler section; an empty `tag` closes one of
// any kind. Call-logged like a request although it is never published.
Value stop_section(Ledgrad& server, const Value& host, const Value& pid, const std::string& tag) {
    // The tag is logged only when one was asked for, so the entry shows whether this was a stop of
    // one kind or of whatever section is open.
    List logged{server.self_ref(), host, pid};
    if (!tag.empty()) logged.push_back(Value(tag));
    return log_it("_stop_infrahandlersection", logged, {}, [&]() -> Value {
        NodePtr cur = server._get_current_context(host, pid);
        Misfit misfit{
            .cur_ctx = cur, .received_ctx = &InfraHandlerSection::static_kind(), .clienthost = host, .pid = pid};
        // The cast comes before the tag comparison because only a handler section can be asked for
        // its tag; a missing context is refused here as well.
        auto section = node_cast<InfraHandlerSection>(cur);
        if (!section) return server._handle_invalid_request("invalid_stop_request", misfit);
        // With a pre-run section open, stop_setuphandler asks for "setupHandler" and finds
        // "prerunHandler": the stop is refused and the section stays open. An empty tag skips the
        // comparison.
        if (!tag.empty() && section->get_tag() != tag) {
            // The message names the kind that was asked for.
            misfit.received_elt = make_node<InfraHandlerSection>(tag);
            return server._handle_invalid_request("invalid_stop_request", misfit);
        }
        // The context is popped after both stops, so an error in either leaves the section current
        // and not half closed but out of reach.
        section->stop();
        section->stop_logfile();
        server._pop_context(host, pid);
        return Value();
    });
}

// The kind's tag is passed on so that a stop request closes only its own kind. Whatever
// stop_section returns is dropped, and the answer is nil.
Value stop_section_request(Ledgrad& server, const SectionKind& kind, const Value& kwargs) {
    const Map& args = request_map(kwargs, kind.stop_request);
    ParamGuard::validate(*kind.stop_args, args);
    stop_section(server, args.at("clienthost"), args.at("pid"), kind.tag);
    return Value();
}

// ---- script handlers, declarations, clean ----

Value start_lghandler(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "start_lghandler");
    ParamGuard::validate(START_LGHANDLER_ARGS, args);
    NodePtr cur = current_of(server, args);
    // Testcases, subtests and sections may run script handlers; a testscript can only declare
    // them, through add_testscript_lghandler.
    if (!is_a<VerdictCore>(cur) && !is_a<CasePhase>(cur))
        return report_misfit(server, "invalid_start_request", cur, LgHandler::static_kind(), args);
    auto handler = make_node<LgHandler>();
    // The handler receives the whole request struct, the caller's pid and host included.
    handler->set_args(args);
    if (!args.contains("condition")) handler->set("condition", Nil{});  // no condition, none written
    handler->set_parent(cur);
    // Here the handler joins its container's list before it is started and pushed, whereas
    // start_section files its section last.
    cur->list("lghandlers").push_back(Value(handler));
    handler->start();
    Caller caller = caller_of(args);
    server._push_context(handler, caller.clienthost, caller.pid);
    return Value();
}

Value stop_lghandler(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "stop_lghandler");
    ParamGuard::validate(CALLER_ARGS, args);
    NodePtr cur = current_of(server, args);
    // Only the kind of the context is checked: the request carries no name, so it closes the
    // innermost script handler, provided nothing else is open above it.
    if (!is_a<LgHandler>(cur))
        return report_misfit(server, "invalid_stop_request", cur, LgHandler::static_kind(), args);
    cur->stop();
    Caller caller = caller_of(args);
    server._pop_context(caller.clienthost, caller.pid);
    return Value();
}

Value add_testscript_lghandler(Ledgrad& server, const Value& kwargs) {
    // A copy, because the default type is added to it while the received parameters are const.
    Map args = request_map(kwargs, "add_testscript_lghandler");
    // Set before validation, so the default passes the same check as a given type and the read of
    // `type` below always finds a value.
    if (!args.contains("type")) args.set("type", "testcase");
    ParamGuard::validate(ADD_TESTSCRIPT_LGHANDLER_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    auto script = node_cast<TestScript>(cur);
    if (!script)
        return server._handle_invalid_request("invalid_operation", {.cur_ctx = cur,
                                                                    .clienthost = caller.clienthost,
                                                                    .pid = caller.pid,
                                                                    .operation = "add testscript lghandler"});
    // This is a declaration, not a run: it is neither started nor pushed, and the testscript stays
    // the current context.
    auto declaration = make_node<PlanHook>();
    // Only these three values are kept; the caller's pid and host are left out.
    declaration->set_args(
        Map{{"name", args.at("name")}, {"criteria", args.at("criteria")}, {"type", args.at("type")}});
    script->initinfo()->list("lghandlers").push_back(Value(declaration));
    return Value();
}

Value start_clean(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "start_clean");
    ParamGuard::validate(CLEAN_ARGS, args);
    NodePtr cur = current_of(server, args);
    // Taken from the server and not from the current context, so an earlier clean section is found
    // wherever the caller stands. A second start inside an open clean section thus also logs the
    // line about the one permitted clean.
    auto suite = server.current_testsuite();
    // One clean section per run, closed or not; looked at before the context.
    if (suite->get("clean").truthy()) {
        server._log->debug("Clean already exists. Only 1 clean is permitted.");
        return report_misfit(server, "invalid_start_request", cur, Clean::static_kind(), args);
    }
    if (!is_a<TestSuite>(cur)) return report_misfit(server, "invalid_start_request", cur, Clean::static_kind(), args);
    auto clean = make_node<Clean>();
    // From this point on every later start_clean is refused, since the check above looks only at
    // whether this field is filled.
    suite->set("clean", Value(clean));
    clean->start();
    Caller caller = caller_of(args);
    server._push_context(clean, caller.clienthost, caller.pid);
    return Value();
}

// Takes the section off the caller's stack but leaves it in the suite's `clean` field, which is
// why a closed clean section still blocks another one.
Value stop_clean(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "stop_clean");
    ParamGuard::validate(CLEAN_ARGS, args);
    NodePtr cur = current_of(server, args);
    if (!is_a<Clean>(cur)) return report_misfit(server, "invalid_stop_request", cur, Clean::static_kind(), args);
    cur->stop();
    Caller caller = caller_of(args);
    server._pop_context(caller.clienthost, caller.pid);
    return Value();
}

}  // namespace

// Publishes a start and a stop request for each row of SECTION_KINDS, then the script handler and
// clean requests, and finally tells the server how to close these contexts when it unwinds. The
// handlers keep references to the server, which must outlive them.
void add_handler_requests(DispatchTable& table, Ledgrad& server) {
    for (const SectionKind& kind : SECTION_KINDS) {
        table.add(
            kind.start_request, 1, [&server, &kind](const List& p) { return start_section(server, kind, p[0]); },
            kind.start_help, true);
        table.add(
            kind.stop_request, 1, [&server, &kind](const List& p) { return stop_section_request(server, kind, p[0]); },
            kind.stop_help, true);
    }
    // `fn` is captured by value because it is a parameter of this lambda and is gone once
    // `publish` returns.
    auto publish = [&table, &server](const char* name, Value (*fn)(Ledgrad&, const Value&), const char* help,
                                     bool call_logged) {
        table.add(name, 1, [&server, fn](const List& p) { return fn(server, p[0]); }, help, call_logged);
    };
    publish("start_lghandler", start_lghandler,
            "start_lghandler({pid, clienthost, name, [condition]})\n\nOpens a script handler run in the current "
            "testcase, subtest or section.",
            true);
    publish("stop_lghandler", stop_lghandler, "stop_lghandler({pid, clienthost})\n\nCloses the current script handler.",
            true);
    publish("add_testscript_lghandler", add_testscript_lghandler,
            "add_testscript_lghandler({pid, clienthost, name, criteria, [type]})\n\nDeclares in the current "
            "testscript a script handler for its testcases (type 'testcase', the default) or its sections "
            "('section').",
            true);
    publish("start_clean", start_clean,
            "start_clean({pid, clienthost, [logfilepath]})\n\nOpens the clean section of the testsuite; a run has "
            "one clean section.",
            false);
    publish("stop_clean", stop_clean, "stop_clean({pid, clienthost, [logfilepath]})\n\nCloses the clean section.",
            false);

    // The unwinding closes a handler section whatever its kind.
    server.add_stop_function("InfraHandlerSection", [&server](const NodePtr&, const Map& who) {
        // The node passed in is not used: stop_section looks up the caller's current context
        // again. The empty tag matters, since the nine kinds share one class and the class name
        // alone does not tell which stop request would fit.
        stop_section(server, who.at("clienthost"), who.at("pid"), "");
    });
    // Each of these classes has exactly one stop request, so naming it is enough and no function
    // of its own is needed.
    server.add_stop_request("LgHandler", "stop_lghandler");
    server.add_stop_request("Clean", "stop_clean");
}

}  // namespace ledgra
