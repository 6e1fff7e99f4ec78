// Testcase and subtest contexts, and the helpers the context requests of
// this group share.
#include "server/case_requests.hpp"

#include "containers/testsuite.hpp"
#include "platform/framework.hpp"
#include "platform/logging.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/partverdict.hpp"
#include "testscript/result.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

namespace case_contexts {

Caller caller_of(const Map& args) { return {args.at("clienthost"), args.at("pid")}; }

NodePtr current_of(Ledgrad& server, const Map& args) {
    Caller caller = caller_of(args);
    return server._get_current_context(caller.clienthost, caller.pid);
}

Value call_request(Ledgrad& server, std::string_view name, const Map& args) {
    return server._call_request(name, args);
}

Value report_misfit(Ledgrad& server, std::string_view kind, const NodePtr& cur, const NodeKind& received,
                    const Map& args, Value id) {
    Misfit misfit;
    misfit.cur_ctx = cur;
    misfit.received_ctx = &received;
    if (const Value* host = args.find("clienthost")) misfit.clienthost = *host;
    if (const Value* pid = args.find("pid")) misfit.pid = *pid;
    misfit.id = std::move(id);
    return server._handle_invalid_request(std::string(kind), misfit);
}

void close_context(Ledgrad& server, const NodePtr& ctx, const Map& args, bool counted) {
    if (const Value* result = args.find("result")) {
        if (counted)
            call_request(server, "set_result", args);
        else
            ctx->get_node<Result>("result")->set_args(result->as_map());
    }
    ctx->stop();
    if (std::optional<UnmeasuredLog> lost = ctx->stop_logfile())
        server._log->log(platform::LogLevel::Warning,
                         "Cannot measure log file {} of {} at its stop ({}): its size is recorded as -1 minus its begin",
                         platform::quote_text(lost->path), ctx->repr(), lost->error);
    Caller caller = caller_of(args);
    server._pop_context(caller.clienthost, caller.pid);
}

}  // namespace case_contexts

namespace {

using namespace case_contexts;

// The answers key each test by its id, so an id of none is refused.
const ArgsDef START_TESTCASE_ARGS = {
    {.arg_name = "tcid", .mand = 1, .types = ArgType::Text, .takes_none = false},
    {"logfilepath", 1, ArgType::Text}, {"pid", 1, ArgType::Text},
    {"clienthost", 1, ArgType::Text}, {"variance", 0, ArgType::Text},  {"name", 0, ArgType::Text},
    {"xref", 0, ArgType::Map},      {"id", 0, ArgType::Map},           {"description", 0, ArgType::Text},
};

const ArgsDef START_SUBTEST_ARGS = {
    {.arg_name = "subtcid", .mand = 1, .types = ArgType::Text, .takes_none = false},
    {"pid", 1, ArgType::Text},    {"clienthost", 1, ArgType::Text},
    {"logfilepath", 1, ArgType::Text}, {"variance", 0, ArgType::Text}, {"name", 0, ArgType::Text},
    {"xref", 0, ArgType::Map},      {"id", 0, ArgType::Map},      {"module", 0, ArgType::Text},
    {"description", 0, ArgType::Text}, {"path", 0, ArgType::Text},
};

// Removes `elt` again when it is the last entry of `holder`'s list `field`.
void take_back(LedgraNode& holder, std::string_view field, const NodePtr& elt) {
    List& items = holder.list(field);
    if (!items.empty() && items.back().node_as<LedgraNode>() == elt) items.pop_back();
}

// Records the log begin of a new testcase or subtest, then links it. The
// begin sees the mode of whatever the element is linked to by then: a
// testcase its testscript (the testscript links its testcases), a subtest
// nothing, so a subtest's begin is recorded in every logging mode. When the
// log file cannot be read the element is taken out of its parent again, so
// the client can send the same start once the file exists, instead of
// meeting a half-made element as a duplicate for ever.
void open_verdict(Ledgrad& server, const NodePtr& parent, std::string_view list_field,
                  const std::shared_ptr<VerdictCore>& elt, const Map& args) {
    try {
        elt->start_logfile(args.at("logfilepath").as_text());
    } catch (...) {
        take_back(*parent, list_field, elt);
        throw;
    }
    elt->set_parent(parent);
    Caller caller = caller_of(args);
    server._push_context(elt, caller.clienthost, caller.pid);
}

Value start_testcase(Ledgrad& server, Value& kwargs) {
    Map& args = request_map(kwargs, "start_testcase");
    ParamGuard::validate(START_TESTCASE_ARGS, args);
    platform::refuse_path_with_nul(args, "logfilepath");
    NodePtr cur = current_of(server, args);
    auto script = node_cast<TestScript>(cur);
    if (!script) return report_misfit(server, "invalid_start_request", cur, CaseVerdict::static_kind(), args);

    const Value tcid = args.at("tcid");  // a copy: setting "name" below may move the entries of args
    NodePtr existing = script->get_testcase(tcid);
    if (!args.contains("name")) args.set("name", tcid);
    if (auto testcase = node_cast<CaseVerdict>(existing)) {
        testcase->set_args(args);
        return report_misfit(server, "duplicate_id", cur, CaseVerdict::static_kind(), args, tcid);
    }
    auto testcase = node_cast<CaseVerdict>(script->add_testcase(args));
    open_verdict(server, script, "testcases", testcase, args);
    return Value();
}

Value stop_testcase(Ledgrad& server, const Value& kwargs) {
    return stop_current<CaseVerdict>(server, kwargs, "stop_testcase", CALLER_ARGS, true);
}

Value start_subtest(Ledgrad& server, Value& kwargs) {
    Map& args = request_map(kwargs, "start_subtest");
    ParamGuard::validate(START_SUBTEST_ARGS, args);
    platform::refuse_path_with_nul(args, "logfilepath");
    NodePtr cur = current_of(server, args);
    auto testcase = node_cast<CaseVerdict>(cur);
    if (!testcase) return report_misfit(server, "invalid_start_request", cur, PartVerdict::static_kind(), args);

    const Value subtcid = args.at("subtcid");  // a copy: setting "name" below may move the entries of args
    auto existing = testcase->get_subtest(subtcid);
    if (!args.contains("name")) args.set("name", subtcid);
    if (existing) {
        existing->set_args(args);
        return report_misfit(server, "duplicate_id", cur, PartVerdict::static_kind(), args, subtcid);
    }
    open_verdict(server, testcase, "subtests", testcase->add_subtest(args), args);
    return Value();
}

Value stop_subtest(Ledgrad& server, const Value& kwargs) {
    return stop_current<PartVerdict>(server, kwargs, "stop_subtest", CALLER_ARGS, true);
}

}  // namespace

void add_case_requests(DispatchTable& table, Ledgrad& server) {
    table.add(
        "start_testcase", 1, [&server](List& p) { return start_testcase(server, p[0]); },
        "start_testcase({tcid, logfilepath, pid, clienthost, [variance, name, xref, id, description]})\n\n"
        "Opens a testcase in the caller's testscript and makes it the current context. The name defaults to "
        "the id; an id the testscript already holds updates that testcase and is reported as a duplicate.",
        true);
    table.add(
        "stop_testcase", 1, [&server](const List& p) { return stop_testcase(server, p[0]); },
        "stop_testcase({pid, clienthost, [result]})\n\nCloses the current testcase: sets and counts the optional "
        "result {value, [mode]}, stops it, records its log size and pops it.",
        true);
    table.add(
        "start_subtest", 1, [&server](List& p) { return start_subtest(server, p[0]); },
        "start_subtest({subtcid, pid, clienthost, logfilepath, [variance, name, xref, id, module, description, "
        "path]})\n\nOpens a subtest in the current testcase and makes it the current context. The name defaults "
        "to the id; an id the testcase already holds updates that subtest and is reported as a duplicate.",
        true);
    table.add(
        "stop_subtest", 1, [&server](const List& p) { return stop_subtest(server, p[0]); },
        "stop_subtest({pid, clienthost, [result]})\n\nCloses the current subtest: sets and counts the optional "
        "result {value, [mode]}, stops it, records its log size and pops it.",
        true);

    server.add_stop_request("CaseVerdict", "stop_testcase");
    server.add_stop_request("PartVerdict", "stop_subtest");
}

}  // namespace ledgra
