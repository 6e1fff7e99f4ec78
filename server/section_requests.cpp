// Section, common-section, common-subsection and step contexts.
#include <algorithm>

#include "containers/testsuite.hpp"
#include "platform/framework.hpp"
#include "server/case_requests.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "testscript/caseact.hpp"
#include "testscript/casephase.hpp"
#include "testscript/sharedstage.hpp"
#include "testscript/verdictcore.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {
namespace {

using namespace case_contexts;

// Entries marked 1 are the ones start_casephase reads with at(); those marked 0 are the ones its
// help shows in brackets. The common starts meet this table too: start_common adds sectionid and
// passes the map on to start_casephase, so their arguments are checked twice, first by their own
// table and then by this one.
const ArgsDef START_CASEPHASE_ARGS = {
    {"sectionid", 1, ArgType::Text}, {"logfilepath", 1, ArgType::Text}, {"pid", 1, ArgType::Text},
    {"clienthost", 1, ArgType::Text}, {"extra", 0, ArgType::Map},      {"description", 0, ArgType::Text},
};

// start_commonsetup, start_commonverify and start_commonmodify.
const ArgsDef START_COMMON_ARGS = {
    {"logfilepath", 1, ArgType::Text}, {"pid", 1, ArgType::Text},         {"clienthost", 1, ArgType::Text},
    {"name", 0, ArgType::Text},        {"module", 0, ArgType::Text},      {"description", 0, ArgType::Text},
    {"path", 0, ArgType::Text},
};

// Differs from START_COMMON_ARGS in taking extra and in not listing name, module and path.
const ArgsDef START_COMMONCLEANUP_ARGS = {
    {"logfilepath", 1, ArgType::Text}, {"pid", 1, ArgType::Text},     {"clienthost", 1, ArgType::Text},
    {"extra", 0, ArgType::Map},        {"description", 0, ArgType::Text},
};

// Shared by stop_casephase, stop_sharedstage and stop_commonsetup. The other stops here check
// against CALLER_ARGS alone.
const ArgsDef STOP_WITH_RESULT_ARGS = {
    {"pid", 1, ArgType::Text},
    {"clienthost", 1, ArgType::Text},
    {"result", 0, ArgType::Map},
};

// The log path is optional here, unlike in the other starts, because start_sharedstage falls back
// on the path of the enclosing section. The name is what identifies a subsection; id is a map and
// plays no part in the duplicate check.
const ArgsDef START_SHAREDSTAGE_ARGS = {
    {"pid", 1, ArgType::Text},      {"clienthost", 1, ArgType::Text}, {"logfilepath", 0, ArgType::Text},
    {"variance", 0, ArgType::Text}, {"name", 1, ArgType::Text},       {"xref", 0, ArgType::Map},
    {"id", 0, ArgType::Map},        {"module", 0, ArgType::Text},     {"description", 0, ArgType::Text},
    {"path", 0, ArgType::Text},
};

// The id decides whether a step is a duplicate among the steps of its context; index and name are
// not compared.
const ArgsDef START_CASEACT_ARGS = {
    {"id", 1, ArgType::Text},   {"index", 1, ArgType::Text},     {"logfilepath", 1, ArgType::Text},
    {"name", 1, ArgType::Text}, {"continue_", 1, ArgType::Bool},
};

// The match is exact and case-sensitive, and an empty list holds nothing. Both callers pass a
// section's tag.
bool contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The log path a start records. None passes the argument check and names no
// file, so it is the empty path, whose begin is 0. Read before the element
// is added, so that nothing after the add can fail.
std::string log_path_of(const Value& given) { return given.is_text() ? given.as_text() : std::string(); }

// Everything that can refuse the request comes before the add: the argument check, the path check,
// the kind of the current context and the duplicate lookup. An empty Value means the section was
// opened and is now the caller's current context.
Value start_casephase(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "start_casephase");
    ParamGuard::validate(START_CASEPHASE_ARGS, args);
    // A refusal has to leave by exception, as no result is read here. It comes before any change
    // to the tree, so a refused path leaves no section behind.
    platform::refuse_path_with_nul(args, "logfilepath");
    NodePtr cur = current_of(server, args);
    // The two casts stand for the two kinds of holder. When verdict is set it is used for both the
    // lookup and the add, so a section is looked up in the same holder that would receive it.
    auto verdict = node_cast<VerdictCore>(cur);
    auto script = node_cast<TestScript>(cur);
    if (!verdict && !script)
        return report_misfit(server, "invalid_start_request", cur, CasePhase::static_kind(), args);

    const Value& sectionid = args.at("sectionid");
    NodePtr existing = verdict ? verdict->get_casephase(sectionid) : script->get_casephase(sectionid);
    // A lookup that finds nothing, or a node that is not a section, falls through to the add.
    if (auto section = node_cast<CasePhase>(existing)) {
        // The duplicate takes the new arguments but is not pushed, and its log is not started
        // again. The current context stays cur, so a stop that follows closes cur and not the
        // updated section.
        section->set_args(args);
        return report_misfit(server, "duplicate_id", cur, CasePhase::static_kind(), args, sectionid);
    }
    const std::string log_path = log_path_of(args.at("logfilepath"));
    // Taken before the add for the same reason as the log path: a failure in reading the caller
    // must not leave an added section that was not pushed.
    const Caller caller = caller_of(args);
    NodePtr section = verdict ? verdict->add_casephase(args) : script->add_casephase(args);
    // The holder may still turn the section down by returning null. Nothing has been pushed by
    // then, so the caller's context is unchanged and the refusal is reported like a wrong context.
    if (!section) return report_misfit(server, "invalid_start_request", cur, CasePhase::static_kind(), args);
    section->start_logfile(log_path);
    section->set_parent(cur);
    // Pushed last, so the section becomes current only once it has its log and its parent. The
    // caller's next start then nests inside it.
    server._push_context(section, caller.clienthost, caller.pid);
    return Value();
}

// Serves sections of every tag. The common stops end here as well: stop_common checks the tag and
// sends its map on, so the optional result is handled in one place.
Value stop_casephase(Ledgrad& server, const Value& kwargs) {
    return stop_current<CasePhase>(server, kwargs, "stop_casephase", STOP_WITH_RESULT_ARGS, true);
}

// Opens the common section `sectionid` of the caller's testscript through
// start_casephase. True when start_casephase was reached.
bool start_common(Ledgrad& server, Map& args, const char* sectionid, Value& refused) {
    // Checked here as well as in start_casephase, so a refused path comes ahead of the context
    // check below.
    platform::refuse_path_with_nul(args, "logfilepath");
    // Written into the caller's map, which is why both callers hand over a copy of their own.
    // Being set after the client's values were taken, the fixed id decides which section opens,
    // whatever sectionid the client may have sent.
    args.set("sectionid", sectionid);
    NodePtr cur = current_of(server, args);
    // Stricter than start_casephase, which also accepts a VerdictCore: a common section opens only
    // while a testscript is the current context.
    if (!node_cast<TestScript>(cur)) {
        refused = report_misfit(server, "invalid_start_request", cur, CasePhase::static_kind(), args);
        return false;
    }
    // The return value is dropped. True therefore means the request was passed on, not that a
    // section was opened; a refusal inside start_casephase is reported there.
    call_request(server, "start_casephase", args);
    return true;
}

Value start_commonsetup(Ledgrad& server, const Value& kwargs) {
    // A copy, because start_common adds sectionid to it.
    Map args = request_map(kwargs, "start_commonsetup");
    ParamGuard::validate(START_COMMON_ARGS, args);
    Value refused;
    // Leaving here on a refusal keeps set_attribute below from writing the description onto the
    // context that refused the section.
    if (!start_common(server, args, "commonSetup", refused)) return refused;
    // The new section took the description with the whole map already, so
    // setting it again cannot fail once the section is open.
    if (const Value* description = args.find("description"))
        call_request(server, "set_attribute",
                     Map{{"pid", args.at("pid")}, {"clienthost", args.at("clienthost")}, {"description", *description}});
    return Value();
}

// The common path of start_commonverify, start_commonmodify and start_commoncleanup, which differ
// only in request name, argument table and section id. No set_attribute follows as in
// start_commonsetup; a description travels to start_casephase inside the map.
Value start_fixed_common(Ledgrad& server, const Value& kwargs, const char* request, const ArgsDef& def,
                         const char* sectionid) {
    Map args = request_map(kwargs, request);
    ParamGuard::validate(def, args);
    Value refused;
    // refused is filled only when start_common returns false, so it must not be read after a true.
    if (!start_common(server, args, sectionid, refused)) return refused;
    return Value();
}

// The stop of one common section: the current context must carry its tag.
// No context at all is a misfit like any other, not a failed tag read.
Value stop_common(Ledgrad& server, const Value& kwargs, const char* request, const char* tag,
                  const ArgsDef& def = CALLER_ARGS) {
    // A reference is enough here, since the map is passed on unchanged.
    const Map& args = request_map(kwargs, request);
    ParamGuard::validate(def, args);
    NodePtr cur = current_of(server, args);
    // The common sections are all CasePhase nodes, so only the tag tells them apart. With
    // commonSetup open, stop_commonverify is reported as a misfit and commonSetup stays open. The
    // null test must come first, as the tag is read through cur.
    if (!cur || cur->tag != tag)
        return report_misfit(server, "invalid_stop_request", cur, CasePhase::static_kind(), args);
    // The whole map goes on, so a result sent to any common stop reaches stop_casephase and is
    // checked there against STOP_WITH_RESULT_ARGS.
    call_request(server, "stop_casephase", args);
    return Value();
}

// Follows the order of start_casephase: check, look up, read all inputs, add, push. The
// differences are that the parent must be a section with a fitting tag, that the key is the name,
// and that the log path may be inherited.
Value start_sharedstage(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "start_sharedstage");
    ParamGuard::validate(START_SHAREDSTAGE_ARGS, args);
    platform::refuse_path_with_nul(args, "logfilepath");
    NodePtr cur = current_of(server, args);
    auto section = node_cast<CasePhase>(cur);
    // Being a section is not enough: its tag must be among the valid parents. The null test guards
    // the tag read.
    if (!section || !contains(SharedStage::valid_parents(), section->get_tag()))
        return report_misfit(server, "invalid_start_request", cur, SharedStage::static_kind(), args);

    const Value& name = args.at("name");
    // An existing subsection of that name takes the new arguments and is reported. It is not
    // pushed, so the section remains current.
    if (auto existing = section->get_sharedstage(name)) {
        existing->set_args(args);
        return report_misfit(server, "duplicate_id", cur, SharedStage::static_kind(), args, name);
    }
    const Value* path = args.find("logfilepath");
    // A missing path and a None path differ. With a section logging to a.log, a request without
    // logfilepath gives a.log, while one with logfilepath None goes through log_path_of and gives
    // the empty path.
    const std::string log_path = path ? log_path_of(*path) : section->get_logfilepath();
    const Caller caller = caller_of(args);
    auto stage = section->add_sharedstage(args);
    stage->set_parent(section);
    stage->start_logfile(log_path);
    // From here on the subsection is current, so a step started next lands in it and not in the
    // section around it.
    server._push_context(stage, caller.clienthost, caller.pid);
    return Value();
}

Value stop_sharedstage(Ledgrad& server, const Value& kwargs) {
    return stop_current<SharedStage>(server, kwargs, "stop_sharedstage", STOP_WITH_RESULT_ARGS, true);
}

// Steps open in plain, setup and cleanup sections, in common subsections
// and in steps; never straight in a common section.
bool holds_steps(const NodePtr& ctx) {
    // Asked before the section test, so a subsection takes steps although its parent may be a
    // common section that takes none itself: commonSetup, then a subsection, then a step is a
    // valid path.
    if (node_cast<SharedStage>(ctx) || node_cast<CaseAct>(ctx)) return true;
    auto section = node_cast<CasePhase>(ctx);
    // With no context, or one of another kind, section is null and the answer is false before the
    // tag is read.
    return section && !contains(CasePhase::common_section_tags(), section->get_tag());
}

Value start_caseact(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "start_caseact");
    ParamGuard::validate(START_CASEACT_ARGS, args);
    platform::refuse_path_with_nul(args, "logfilepath");
    NodePtr cur = current_of(server, args);
    // Also rules out an empty cur, which the dereferences of cur below depend on.
    if (!holds_steps(cur)) return report_misfit(server, "invalid_start_request", cur, CaseAct::static_kind(), args);
    // Only the steps directly under cur are searched, so ids need to be unique per context and not
    // per script: a step "1" may hold a nested step "1".
    if (auto existing = CaseAct::find_in(*cur, args.at("id"))) {
        existing->set_args(args);
        return report_misfit(server, "duplicate_id", cur, CaseAct::static_kind(), args, args.at("id"));
    }
    const std::string log_path = log_path_of(args.at("logfilepath"));
    const Caller caller = caller_of(args);
    auto step = CaseAct::add_to(*cur, args);
    step->start_logfile(log_path);
    step->set_parent(cur);
    // The step becomes current, so a further start_caseact before stop_caseact nests inside it
    // instead of following it.
    server._push_context(step, caller.clienthost, caller.pid);
    return Value();
}

// A step's result is kept as sent and never counted.
Value stop_caseact(Ledgrad& server, const Value& kwargs) {
    return stop_current<CaseAct>(server, kwargs, "stop_caseact", CALLER_ARGS, false);
}

}  // namespace

// The stored callbacks keep a reference to server, so the server must outlive the entries added to
// the table.
void add_section_requests(DispatchTable& table, Ledgrad& server) {
    // Takes a plain function pointer, so a handler passed here cannot capture anything.
    auto publish = [&table, &server](const char* name, Value (*fn)(Ledgrad&, const Value&), const char* help) {
        // fn is captured by value because it is a parameter of publish and gone once publish
        // returns. Each handler is given just the first parameter, the keyword map.
        table.add(name, 1, [&server, fn](const List& p) { return fn(server, p[0]); }, help, true);
    };
    publish("start_casephase", start_casephase,
            "start_casephase({sectionid, logfilepath, pid, clienthost, [extra, description]})\n\nOpens a section "
            "in the current testcase, subtest or testscript (common sections only) and makes it the current "
            "context. An id the context already holds updates that section and is reported as a duplicate.");
    publish("stop_casephase", stop_casephase,
            "stop_casephase({pid, clienthost, [result]})\n\nCloses the current section of any tag: sets the "
            "optional result {value, [mode]} (counted as its tag rules), stops it, records its log size and pops it.");
    publish("start_commonsetup", start_commonsetup,
            "start_commonsetup({logfilepath, pid, clienthost, [name, module, description, path]})\n\nOpens the "
            "common setup section of the current testscript; the description is then set on the new section.");
    // The lambda captures nothing and so converts to the function pointer publish expects. It
    // binds the request name, the table and the section id, which the two-argument signature has
    // no room for.
    publish("start_commonverify",
            [](Ledgrad& s, const Value& kw) {
                return start_fixed_common(s, kw, "start_commonverify", START_COMMON_ARGS, "commonVerify");
            },
            "start_commonverify({logfilepath, pid, clienthost, [name, module, description, path]})\n\nOpens the "
            "common verify section of the current testscript.");
    publish("start_commonmodify",
            [](Ledgrad& s, const Value& kw) {
                return start_fixed_common(s, kw, "start_commonmodify", START_COMMON_ARGS, "commonModify");
            },
            "start_commonmodify({logfilepath, pid, clienthost, [name, module, description, path]})\n\nOpens the "
            "common modify section of the current testscript.");
    publish("start_commoncleanup",
            [](Ledgrad& s, const Value& kw) {
                return start_fixed_common(s, kw, "start_commoncleanup", START_COMMONCLEANUP_ARGS, "commonCleanup");
            },
            "start_commoncleanup({logfilepath, pid, clienthost, [extra, description]})\n\nOpens the common cleanup "
            "section of the current testscript.");
    // The one common stop that passes STOP_WITH_RESULT_ARGS, so its result is checked before the
    // tag. For the other three the result is first checked in stop_casephase, after the tag has
    // matched.
    publish("stop_commonsetup",
            [](Ledgrad& s, const Value& kw) {
                return stop_common(s, kw, "stop_commonsetup", "commonSetup", STOP_WITH_RESULT_ARGS);
            },
            "stop_commonsetup({pid, clienthost, [result]})\n\nCloses the current common setup section through "
            "stop_casephase.");
    publish("stop_commonverify",
            [](Ledgrad& s, const Value& kw) { return stop_common(s, kw, "stop_commonverify", "commonVerify"); },
            "stop_commonverify({pid, clienthost, [result]})\n\nCloses the current common verify section through "
            "stop_casephase.");
    publish("stop_commonmodify",
            [](Ledgrad& s, const Value& kw) { return stop_common(s, kw, "stop_commonmodify", "commonModify"); },
            "stop_commonmodify({pid, clienthost, [result]})\n\nCloses the current common modify section through "
            "stop_casephase.");
    publish("stop_commoncleanup",
            [](Ledgrad& s, const Value& kw) { return stop_common(s, kw, "stop_commoncleanup", "commonCleanup"); },
            "stop_commoncleanup({pid, clienthost, [result]})\n\nCloses the current common cleanup section through "
            "stop_casephase.");
    publish("start_sharedstage", start_sharedstage,
            "start_sharedstage({pid, clienthost, name, [logfilepath, variance, xref, id, module, description, "
            "path]})\n\nOpens a common subsection in the current common section; its log begins in the given file, "
            "else in the section's. A name the section already holds updates that subsection and is reported as a "
            "duplicate.");
    publish("stop_sharedstage", stop_sharedstage,
            "stop_sharedstage({pid, clienthost, [result]})\n\nCloses the current common subsection, with the "
            "optional result {value, [mode]} (never counted).");
    publish("start_caseact", start_caseact,
            "start_caseact({id, index, logfilepath, name, continue_, pid, clienthost})\n\nOpens a step in the "
            "current section, common subsection or step. An id the context's own steps already hold updates that "
            "step and is reported as a duplicate.");
    publish("stop_caseact", stop_caseact,
            "stop_caseact({pid, clienthost, [result]})\n\nCloses the current step; the optional result {value, "
            "[mode]} is kept as sent and not counted.");

    // Names the request that closes each kind of context when open contexts are unwound. Common
    // sections share the CasePhase entry, so they are closed by stop_casephase directly and not by
    // their own stop. Each request name must match a published one.
    server.add_stop_request("CasePhase", "stop_casephase");
    server.add_stop_request("SharedStage", "stop_sharedstage");
    server.add_stop_request("CaseAct", "stop_caseact");
}

}  // namespace ledgra
