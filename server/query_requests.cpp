/*
 * Answers the query requests that read the report tree, and enters them in the server's dispatch
 * table. One group works from the caller: it validates the argument struct, finds the context that
 * client is in, and takes a report, a summary or a result word from there. The other group ignores
 * its argument and reads the job run of the testsuite in force. The larger answers are built by
 * QueryAnswers; the code here picks the node to start from and decides whether a missing one gives
 * nil, a default answer or an error.
 */
#include "server/query_requests.hpp"

#include "exceptions/ledgra_mishaps.hpp"
#include "platform/errors.hpp"
#include "containers/testsuite.hpp"
#include "results/summary.hpp"
#include "server/case_requests.hpp"
#include "server/contexts.hpp"
#include "server/ledgrad.hpp"
#include "server/query_answers.hpp"
#include "testsuite/taskrun.hpp"
#include "utils/paramguard.hpp"

namespace ledgra {

namespace {

using case_contexts::current_of;

// Checked before the handler reads the struct, so the later lookups by name can rely on the
// entries being there.
const ArgsDef TC_RESULT_ARGS{{"pid", 1, ArgType::Text}, {"clienthost", 1, ArgType::Text}, {"tcid", 1, ArgType::Text}};
const ArgsDef SUBTC_RESULT_ARGS{
    {"pid", 1, ArgType::Text}, {"clienthost", 1, ArgType::Text}, {"subtcid", 1, ArgType::Text}};

// How the answers that hold one entry per testscript name their keys.
std::string task_key_rule(bool with_order_list) {
    // Example with the order list: the task ids "a", "a", "order" give the keys "a", "a#2",
    // "order#2". Without the list, "order" is an ordinary task id and keeps its name. This text is
    // shown to clients, so it has to stay in step with what TaskKeys does.
    std::string rule =
        "A testscript's entry is keyed by its task id. A task id that an earlier testscript already holds (the "
        "empty one included)";
    if (with_order_list) rule += ", or the task id \"order\",";
    rule += " gets \"#2\", \"#3\", ... appended, the first number that gives a free key, so no testscript is lost.";
    if (with_order_list) rule += " \"order\" lists the keys in the order the testscripts started.";
    return rule;
}

// The job run of the testsuite in force.
const TaskRun& run_of(const Ledgrad& server) {
    // Fails in two distinct ways, no testsuite or a testsuite without a job run, each worded like
    // Python's missing attribute error. The returned reference does not own the job run: use it at
    // once, while the tree still holds it.
    auto suite = server.current_testsuite();
    if (!suite) throw platform::AttributeError("'NoneType' object has no attribute 'taskrun'");
    auto taskrun = suite->get_node<TaskRun>("taskrun");
    if (!taskrun) throw platform::AttributeError("'TestSuite' object has no attribute 'taskrun'");
    return *taskrun;
}

// The result word of a testcase or subtest.
Value result_word(const NodePtr& element) {
    // An element without a result node is an error that names the element's type, not an empty
    // word.
    auto result = element->get_node<LedgraNode>("result");
    if (!result)
        throw platform::AttributeError("'" + element->_get_type_as_str() + "' object has no attribute 'result'");
    return result->get("value");
}

Value generate_diagnostics_report(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "generate_diagnostics_report");
    ParamGuard::validate(CALLER_ARGS, args);
    NodePtr cur = current_of(server, args);
    auto suite = node_cast<TestSuite>(cur);
    // The current context itself must be the testsuite. A caller that is already inside a job run
    // or a testcase gets the invalid request reply, which carries the context found and the
    // caller's identity.
    if (!suite)
        return server._handle_invalid_request("invalid_operation", {.cur_ctx = cur,
                                                                    .clienthost = args.at("clienthost"),
                                                                    .pid = args.at("pid"),
                                                                    .operation = " generate diagnostics report "});
    return QueryAnswers::diagnostics_report(*suite);
}

Value generate_script_report(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "generate_script_report");
    ParamGuard::validate(CALLER_ARGS, args);
    // The cast gives null for any other kind of context, so a caller inside a testscript gets nil
    // too.
    auto taskrun = node_cast<TaskRun>(current_of(server, args));
    if (!taskrun) return Value();  // asked outside the job run: no answer, nothing logged
    return QueryAnswers::script_report(*taskrun);
}

// The summary the current context holds, or null.
std::shared_ptr<Summary> summary_of(Ledgrad& server, const Value& kwargs, std::string_view request) {
    const Map& args = request_map(kwargs, request);
    ParamGuard::validate(CALLER_ARGS, args);
    NodePtr cur = current_of(server, args);
    // No current context and a context without a summary both come back as null; each caller
    // chooses its own answer for that.
    return cur ? cur->get_node<Summary>("summary") : nullptr;
}

Value get_summary(Ledgrad& server, const Value& kwargs) {
    auto summary = summary_of(server, kwargs, "get_summary");
    // Without a summary the answer is the map of a fresh counter, so the reader gets a map either
    // way. get_summary_detail answers nil in the same case.
    return summary ? summary->as_map() : platform::ResultCounter().as_map();
}

Value get_summary_detail(Ledgrad& server, const Value& kwargs) {
    auto summary = summary_of(server, kwargs, "get_summary_detail");
    if (!summary) return Value();
    Map detail = summary->as_map();
    // A job run stopped without a task count leaves the default weight.
    detail.set("weight", summary->weight_value());
    return detail;
}

// The testcase is looked up in the testscript around the caller's current context, so the same
// tcid in another testscript is not considered.
Value get_tc_result(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "get_tc_result");
    ParamGuard::validate(TC_RESULT_ARGS, args);
    NodePtr cur = current_of(server, args);
    const Value& tcid = args.at("tcid");
    std::shared_ptr<TestScript> script;
    try {
        script = server._find_parent_testscript(cur);
    } catch (const TestscriptNotFound&) {
        // Being outside a testscript is reported just like an unknown tcid, so the client has one
        // error to handle. The try block covers this lookup alone; errors from the later steps
        // pass through unchanged.
        throw TestcaseNotFound(tcid);
    }
    NodePtr testcase = script->get_testcase(tcid);
    if (!testcase) throw TestcaseNotFound(tcid);
    return result_word(testcase);
}

// Same path as get_tc_result, but a subtest is sought directly in the testscript by its own id,
// without naming its testcase.
Value get_subtc_result(Ledgrad& server, const Value& kwargs) {
    const Map& args = request_map(kwargs, "get_subtc_result");
    ParamGuard::validate(SUBTC_RESULT_ARGS, args);
    NodePtr cur = current_of(server, args);
    const Value& subtcid = args.at("subtcid");
    std::shared_ptr<TestScript> script;
    try {
        script = server._find_parent_testscript(cur);
    } catch (const TestscriptNotFound&) {
        throw SubTestNotFound(subtcid);
    }
    NodePtr subtest = script->get_subtest(subtcid);
    if (!subtest) throw SubTestNotFound(subtcid);
    return result_word(subtest);
}

}  // namespace

// The handlers keep a reference to the server, so it must outlive the table. Each is entered with
// one argument, which is what makes reading p[0] valid.
void add_query_requests(DispatchTable& table, Ledgrad& server) {
    table.add(
        "generate_diagnostics_report", 1,
        [&server](const List& p) { return generate_diagnostics_report(server, p[0]); },
        "generate_diagnostics_report({clienthost, pid})\n\nGenerates the diagnostics report for the job runner; the "
        "current context must be the testsuite.\n\nclienthost: name of the host the client runs on\npid: process id "
        "of the client\n\nReturns a map with the keys \"suite\" (the job's name, command line, testbed, release and "
        "image) and \"taskrun\" (per testscript its script, cases, sections, steps, diagnostics, comments, errors "
        "and pauses), or None when there is not enough information to build it.",
        false);
    table.add(
        "generate_script_report", 1, [&server](const List& p) { return generate_script_report(server, p[0]); }, "",
        false);
    table.add(
        "get_summary", 1, [&server](const List& p) { return get_summary(server, p[0]); },
        "Return dict of cur_ctx.summary", true);
    table.add(
        "get_summary_detail", 1, [&server](const List& p) { return get_summary_detail(server, p[0]); },
        "Return dict of cur_ctx.summary", false);
    // The argument is accepted but not read: the answer is the same whichever client asks. The key
    // rule is given in its order list form because this answer carries an "order" entry.
    table.add(
        "get_summary_test", 1, [&server](const List&) { return QueryAnswers::summary_test(run_of(server)); },
        "Return dict of test including important information\n\n" + task_key_rule(true),
        false);
    // This answer has no "order" entry, hence the shorter form of the key rule; a testscript whose
    // task id is "order" keeps it as its key here.
    table.add(
        "get_results", 1, [&server](const List&) { return QueryAnswers::results(run_of(server)); },
        "get_results(any)\n\nThe result word of every testcase and subtest, per testscript: {key: {tcid.subtcid: "
        "word, tcid: word, ...}}.\n\n" + task_key_rule(false),
        false);
    table.add(
        "get_tc_result", 1, [&server](const List& p) { return get_tc_result(server, p[0]); },
        "get_tc_result({pid, clienthost, tcid})\n\nThe result word of that testcase of the caller's testscript.",
        true);
    table.add(
        "get_subtc_result", 1, [&server](const List& p) { return get_subtc_result(server, p[0]); },
        "get_subtc_result({pid, clienthost, subtcid})\n\nThe result word of that subtest of the caller's "
        "testscript.",
        true);
    // Touches neither the argument nor the server, so it answers even when no testsuite is in
    // force.
    table.add(
        "get_testsuite_info", 1, [](const List&) { return Value(Map{}); },
        "get_testsuite_info(any)\n\nAn empty struct.", false);
    table.add(
        "get_rerun_info", 1, [&server](const List&) { return QueryAnswers::rerun_info(run_of(server)); },
        "get_rerun_info(any)\n\nPer testscript the results of its common setup and cleanup, the name and result of "
        "its other common sections and testcases, and its script file: {\"order\": [key, ...], key: "
        "{\"commonSetup\", \"testcases\", \"commonCleanup\", \"testscript\"}}.\n\n" +
            task_key_rule(true),
        false);
}

}  // namespace ledgra
