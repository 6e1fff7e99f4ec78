// Results and their counting, the summary and unittest switches, and the
// keyword setter request.
#include <array>
#include <vector>

#include "infra/handlers.hpp"
#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "platform/text_case.hpp"
#include "results/summary.hpp"
#include "server/case_requests.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "testscript/caseact.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/result.hpp"
#include "testscript/sharedstage.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {
namespace {

using namespace case_contexts;

// The middle number is 1 for the keys that the request's help text lists plainly and 0 for those
// it shows in brackets, as in the table below.
const ArgsDef SET_SECTIONTYPE_ARGS = {
    {"pid", 1, ArgType::Text},
    {"clienthost", 1, ArgType::Text},
    {"unittest", 1, ArgType::Bool},
};

const ArgsDef SET_ATTRIBUTE_ARGS = {
    {"noteFiles", 0, ArgType::List}, {"archivefile", 0, ArgType::Text}, {"xref", 0, ArgType::Map},
    {"id", 0, ArgType::Map},         {"description", 0, ArgType::Text}, {"pid", 1, ArgType::Text},
    {"clienthost", 1, ArgType::Text},
};

// The words the summaries count, in the order they are compared.
constexpr std::array<std::string_view, 9> RESULT_WORDS = {"aborted", "passed",  "failed", "blocked",  "skipped",
                                                         "errored", "unknown", "passx",  "never_ran"};

// Passes null through, so that steps upward can be chained without a check between them.
NodePtr parent_of(const NodePtr& elt) { return elt ? elt->get_parent() : nullptr; }

// The testscript whose summary counts a result set in `cur`, or null when
// the context's results are not counted.
NodePtr owning_testscript(const Ledgrad& server, const NodePtr& cur) {
    // These tags are compared exactly, while "testscript" and "section" below are compared in
    // lower case. commonModify is not in the list, so this test does not pick it up.
    static const std::vector<std::string> counted_common = {"commonSetup", "commonVerify", "commonCleanup"};
    // `cur` must not be null here; set_result checks it before it counts.
    const std::string& tag = cur->tag;
    bool count_common = false;
    // Without a current testsuite the flag stays false, and the common sections are not counted by
    // their tag.
    if (auto suite = server.current_testsuite()) count_common = suite->count_common_result_summary();
    // A CaseVerdict is counted whatever the flag says. In both cases the parent is taken to be the
    // testscript.
    if ((count_common && std::find(counted_common.begin(), counted_common.end(), tag) != counted_common.end()) ||
        node_cast<CaseVerdict>(cur))
        return cur->get_parent();
    // A subtest lies one level deeper than a testcase, so the step goes to its parent's parent.
    if (tag == "subtest") return parent_of(cur->get_parent());
    // A result set on the testscript itself counts in its own summary, and from there in the
    // testsuite's.
    if (platform::lower_case(tag) == "testscript") return cur;
    if (server._unittest && platform::lower_case(tag) == "section") {
        // The nearest testscript above, so a section of a subtest counts
        // in its testscript as a section of a testcase does.
        for (NodePtr up = cur->get_parent(); up; up = up->get_parent())
            if (node_cast<TestScript>(up)) return up;
    }
    return nullptr;
}

// A counted context without a result element of its own (the testscript)
// still needs the word: a map without one fails here.
void count_result(const Ledgrad& server, const NodePtr& cur, const Map& args) {
    NodePtr script = owning_testscript(server, cur);
    // The testsuite is two levels above the testscript, with the job run between them. If either
    // step finds no parent, `suite` is null and nothing is counted.
    NodePtr suite = parent_of(parent_of(script));
    // This return comes before the word is looked up, so a context that is not counted passes here
    // even if its result map has no "value".
    if (!script || !suite) return;
    const Value& word = args.at("result").as_map().at("value");
    if (!word.is_text()) return;
    // The match is exact and relies on set_result having lower-cased the word: "Passed" arrives as
    // "passed" and counts, while a word such as "done" ends here without an error and without a
    // count.
    if (std::find(RESULT_WORDS.begin(), RESULT_WORDS.end(), word.as_text()) == RESULT_WORDS.end()) return;
    // Both summaries are collected first, so a testsuite without one throws before the
    // testscript's counter has grown.
    std::vector<std::shared_ptr<Summary>> summaries;
    for (const NodePtr& owner : {script, suite}) {
        auto summary = owner->get_node<Summary>("summary");
        if (!summary)
            throw platform::AttributeError("'" + owner->_get_type_as_str() + "' object has no attribute 'summary'");
        summaries.push_back(summary);
    }
    // Both counters are checked before either grows, so a count one of them
    // refuses leaves the testsuite's total level with its testscripts'.
    for (const auto& summary : summaries) summary->check_result(word.as_text());
    // One "failed" testcase is thus added twice, once to its testscript's summary and once to the
    // testsuite's.
    for (const auto& summary : summaries) summary->add_result(word.as_text());
}

// Takes the request as changeable because the result word is lower-cased inside it. The Result
// element and count_result then read the same map, so "PASSED" is both recorded and counted as
// "passed".
Value set_result(Ledgrad& server, Value& kwargs) {
    Map& args = request_map(kwargs, "set_result");
    ParamGuard::validate(CALLER_ARGS, args);
    // A result of another shape is left alone at this step; the at() and as_map() calls further
    // down deal with it.
    if (Value* result = args.find("result"); result && result->is_map())
        if (Value* word = result->as_map().find("value"); word && word->is_text())
            *word = platform::lower_case(word->as_text());
    NodePtr cur = current_of(server, args);
    // owning_testscript reads the tag of `cur` without a check, so a missing context has to stop
    // here.
    if (!cur) throw platform::AttributeError("'NoneType' object has no attribute 'tag'");
    // A context without a Result element skips the recording but still goes on to the count, which
    // is how a testscript's result reaches the summaries.
    if (auto element = cur->get_node<Result>("result")) element->set_args(args.at("result").as_map());
    count_result(server, cur, args);
    return Value();
}

// Hands an operation the current context does not allow to the
// invalid-request handler and returns its answer.
Value refuse_operation(Ledgrad& server, const NodePtr& cur, const Caller& caller, const char* operation) {
    return server._handle_invalid_request(
        "invalid_operation",
        {.cur_ctx = cur, .clienthost = caller.clienthost, .pid = caller.pid, .operation = operation});
}

Value set_summary(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "set_summary");
    ParamGuard::validate(CALLER_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    // Only a testsuite or a testscript may have its counters overwritten. Any other context is
    // answered by the invalid-request handler, whose value becomes the reply.
    if (!node_cast<TestSuite>(cur) && !node_cast<TestScript>(cur))
        return refuse_operation(server, cur, caller, " set summary ");
    // Unlike set_result, which adds to a counter, this sets counters in one summary only: a change
    // to a testscript's counters is not carried over to the testsuite's.
    cur->get_node<Summary>("summary")->set_args(args);
    return Value();
}

Value set_sectiontype(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "set_sectiontype");
    ParamGuard::validate(SET_SECTIONTYPE_ARGS, args);
    Caller caller = caller_of(args);
    server._get_current_context(caller.clienthost, caller.pid);
    // The switch is kept on the server, not on the caller's context, and owning_testscript reads
    // it for each later result. Results handled before the change are not counted again.
    server._unittest = args.at("unittest").truthy();
    return Value();
}

// Hands `args` to the keyword setter of `ctx`; false when it has none.
bool apply_keyword_setter(const NodePtr& ctx, const Map& args) {
    // The first cast that fits wins, so a class derived from another one in this list would have
    // to stand before it to get its own setter. The comma runs the setter and then returns true.
    if (auto n = node_cast<TestSuite>(ctx)) return n->set_args(args), true;
    if (auto n = node_cast<TestScript>(ctx)) return n->set_args(args), true;
    if (auto n = node_cast<VerdictCore>(ctx)) return n->set_args(args), true;
    if (auto n = node_cast<CasePhase>(ctx)) return n->set_args(args), true;
    if (auto n = node_cast<SharedStage>(ctx)) return n->set_args(args), true;
    if (auto n = node_cast<CaseAct>(ctx)) return n->set_args(args), true;
    if (auto n = node_cast<LgHandler>(ctx)) return n->set_args(args), true;
    return false;
}

Value set_attribute(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "set_attribute");
    ParamGuard::validate(SET_ATTRIBUTE_ARGS, args);
    Caller caller = caller_of(args);
    NodePtr cur = server._get_current_context(caller.clienthost, caller.pid);
    // The setter gets the whole request map, with pid and clienthost still in it. A new kind of
    // context must be added to apply_keyword_setter, or its requests end in the refusal below.
    if (apply_keyword_setter(cur, args)) return Value();
    return refuse_operation(server, cur, caller, " set attribute ");
}

}  // namespace

// The handlers keep a reference to `server`, so it must outlive the table. Each handler reads its
// request map from p[0].
void add_result_requests(DispatchTable& table, Ledgrad& server) {
    // This handler takes its parameter list as non-const, unlike the other three, because
    // set_result rewrites the word in place.
    table.add(
        "set_result", 1, [&server](List& p) { return set_result(server, p[0]); },
        "set_result({pid, clienthost, result: {value, [mode]}})\n\nRecords the lower-cased result word in the "
        "current context and counts it in the summaries of its testscript and testsuite: testcases and subtests "
        "always, the common setup, verify and cleanup sections while common results are counted, plain sections "
        "only in unittest mode.",
        true);
    table.add(
        "set_summary", 1, [&server](const List& p) { return set_summary(server, p[0]); },
        "set_summary({pid, clienthost, [aborted, passed, passx, failed, blocked, skipped, errored, unknown, "
        "never_ran]})\n\nOverwrites the given counters of the current testsuite's or testscript's summary. A "
        "counter given as a whole number, or as the text of one, outside -2^58 to 2^58 is refused and nothing is "
        "kept.",
        true);
    table.add(
        "set_sectiontype", 1, [&server](const List& p) { return set_sectiontype(server, p[0]); },
        "set_sectiontype({pid, clienthost, unittest})\n\nWith unittest true, results of plain sections count in "
        "the summaries too, for every client.",
        false);
    table.add(
        "set_attribute", 1, [&server](const List& p) { return set_attribute(server, p[0]); },
        "set_attribute({pid, clienthost, [noteFiles, archivefile, xref, id, description, ...]})\n\nHands the "
        "values to the keyword setter of the current context.",
        true);
}

}  // namespace ledgra
