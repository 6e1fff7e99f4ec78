// The query requests over XML-RPC on loopback: every answer of one run,
// asked by the job runner and by a child client that has no context of its
// own; the answers in every kind of context and their faults; testscripts
// whose task ids collide, a testcase without a name, log offsets over 2 GiB;
// and Python's standard client reading every answer.
#include <sys/types.h>

#include <cstdio>

#include "tests/queries/query_run.hpp"

namespace ledgra::query_testing {
namespace {

using testing_support::fault_text;
using testing_support::read_file;

// ---- one run, every query ----

// The answers of the run in QueryRun::run_scripts, written out by hand from
// the rules of each answer (member order included). Result words are upper
// case in the reports and the rerun information, as stored elsewhere.
const char* const SCRIPT_REPORT =
    R"({'taskrun': [{'name': 'common_lib', 'testcases': [{'name': 'commonSetup', 'result': 'PASSED', )"
    R"('sections': [{'name': 'sub1', 'result': 'PASSED', 'steps': [], 'logfile': 'run.log', 'begin': 10, )"
    R"('size': 5}, {'name': 'sub2', 'result': 'ERRORED', 'steps': [], 'logfile': 'run.log', 'begin': 15, )"
    R"('size': 0}], 'logfile': 'run.log', 'begin': 10, 'size': 5}, {'name': 'Link up', 'result': 'FAILED', )"
    R"('sections': [{'name': 'setup', 'result': 'PASSED', 'steps': [], 'logfile': 'run.log', 'begin': 22, )"
    R"('size': 0}, {'name': 'ping', 'result': 'FAILED', 'steps': [{'name': 's1', 'result': 'FAILED', )"
    R"('steps': [{'name': 's1.1', 'result': 'PASSED', 'steps': {}}]}, {'name': 's2', 'result': '', )"
    R"('steps': {}}], 'logfile': 'run.log', 'begin': 22, 'size': 3}], 'logfile': 'run.log', 'begin': 22, )"
    R"('size': 3}, {'name': 'tc2', 'result': '', 'sections': [], 'logfile': 'run.log', 'begin': 25, )"
    R"('size': 0}, {'name': 'commonCleanup', 'result': 'PASSED', 'sections': [], 'logfile': 'run.log', )"
    R"('begin': 25, 'size': 0}]}, {'name': 'power_cycle', 'testcases': [{'name': 'tc3', )"
    R"('result': 'ERRORED', 'sections': [], 'logfile': 'run.log', 'begin': 25, 'size': 0}]}]})";

// Each list holds a testcase and then its subtests, named after their parent ("Link up.a"). The
// description keeps its white space here, and a step without inner steps has an empty list, where
// the reports have an empty map.
const char* const SUMMARY_TEST =
    R"({'order': ['t1', 't2'], 't1': [{'uid': 'commonSetup', 'name': 'commonSetup', )"
    R"('description': 'prepare', 'path': '/runs/jobs/common_lib.py', 'module': '', 'result': 'passed', )"
    R"('sections': [{'name': 'sub1', 'result': 'passed', 'steps': []}, {'name': 'sub2', )"
    R"('result': 'errored', 'steps': []}]}, {'uid': 'tc1', 'name': 'Link up', )"
    R"('description': '  checks the links\n', 'path': '/runs/jobs/link_checks.py', 'module': '', )"
    R"('result': 'failed', 'sections': [{'name': 'setup', 'result': 'passed', 'steps': []}, )"
    R"({'name': 'ping', 'result': 'failed', 'steps': [{'index': 's1', 'name': 's1', 'result': 'failed', )"
    R"('steps': [{'index': 's1.1', 'name': 's1.1', 'result': 'passed', 'steps': []}]}, {'index': 's2', )"
    R"('name': 's2', 'result': '', 'steps': []}]}]}, {'uid': 'a', 'name': 'Link up.a', 'description': '', )"
    R"('path': '', 'module': '', 'result': 'passed', 'sections': []}, {'uid': 'b', 'name': 'Link up.bee', )"
    R"('description': '', 'path': '', 'module': '', 'result': 'blocked', 'sections': []}, {'uid': 'tc2', )"
    R"('name': 'tc2', 'description': '', 'path': '', 'module': '', 'result': '', 'sections': []}, )"
    R"({'uid': 'commonCleanup', 'name': 'commonCleanup', 'description': '', 'path': '', 'module': '', )"
    R"('result': 'passed', 'sections': []}], 't2': [{'uid': 'tc3', 'name': 'tc3', 'description': '', )"
    R"('path': '', 'module': '', 'result': 'errored', 'sections': []}]})";

// Subtests come before the testcase that holds them, under "testcase.subtest". Common sections are
// left out, and a testcase without a result keeps its place with an empty word.
const char* const RESULTS =
    R"({'t1': {'tc1.a': 'passed', 'tc1.b': 'blocked', 'tc1': 'failed', 'tc2': ''}, )"
    R"('t2': {'tc3': 'errored'}})";

// Subtests are not listed. A testscript that ran no common setup or cleanup still has both
// members, as empty maps.
const char* const RERUN_INFO =
    R"({'order': ['t1', 't2'], 't1': {'commonSetup': {'name': 'common_setup', 'result': 'PASSED'}, )"
    R"('testcases': [{'name': 'Link up', 'result': 'FAILED'}, {'name': 'tc2', 'result': ''}], )"
    R"('commonCleanup': {'name': 'common_cleanup', 'result': 'PASSED'}, )"
    R"('testscript': '/runs/jobs/common_lib.py'}, 't2': {'commonSetup': {}, 'testcases': [{'name': 'tc3', )"
    R"('result': 'ERRORED'}], 'commonCleanup': {}, 'testscript': ''}})";

// Paths and times differ from run to run, so placeholders stand for them. The test puts in "<log>"
// itself; "<time>" is already in the text it gets from shown. The version members and the id
// belong to testcases only, not to the common sections.
const char* const DIAGNOSTICS_REPORT =
    R"({'suite': {'name': 'nightly', 'params': '', 'testbed': 'lab-3', 'release': 'r7', 'image': 'img-1'}, )"
    R"('taskrun': [{'name': 'common_lib', 'path': '/runs/jobs/common_lib.py', 'version': '', )"
    R"('pargs': '--fast', 'logfile': '<log>', 'testcases': [{'name': 'commonSetup', 'tag': 'commonSetup', )"
    R"('description': 'prepare', 'result': 'PASSED', 'starttime': '<time>', 'stoptime': '<time>', )"
    R"('sections': [{'name': 'sub1', 'result': 'PASSED', 'diags': ['link ready'], 'comments': [], )"
    R"('errors': [], 'steps': [], 'pauses': []}, {'name': 'sub2', 'result': 'ERRORED', 'diags': [], )"
    R"('comments': [], 'errors': [], 'steps': [], 'pauses': []}]}, {'name': 'Link up', 'tag': 'testcase', )"
    R"('description': 'checks the links', 'result': 'FAILED', 'starttime': '<time>', 'stoptime': '<time>', )"
    R"('sections': [{'name': 'setup', 'result': 'PASSED', 'diags': [], 'comments': [], 'errors': [], )"
    R"('steps': [], 'pauses': []}, {'name': 'ping', 'result': 'FAILED', 'diags': ['rtt 3 ms'], )"
    R"('comments': ['first try'], 'errors': [{'cause': 'timeout'}], 'steps': [{'name': 's1', )"
    R"('result': 'FAILED', 'starttime': '<time>', 'stoptime': '<time>', 'diags': [], )"
    R"('steps': [{'name': 's1.1', 'result': 'PASSED', 'starttime': '<time>', 'stoptime': '<time>', )"
    R"('diags': ['inner'], 'steps': {}}]}, {'name': 's2', 'result': '', 'starttime': '<time>', )"
    R"('stoptime': '<time>', 'diags': [], 'steps': {}}], 'pauses': [{'condition': 'operator', )"
    R"('pausefile': '/tmp/p1'}, {'condition': 3, 'pausefile': '/tmp/p2'}]}], 'swversion': '1.2', )"
    R"('hwversion': 'none', 'fwversion': None, 'tstversion': None, 'id': 'tc1'}, {'name': 'tc2', )"
    R"('tag': 'testcase', 'description': '', 'result': '', 'starttime': '<time>', 'stoptime': '<time>', )"
    R"('sections': [], 'swversion': None, 'hwversion': None, 'fwversion': None, 'tstversion': None, )"
    R"('id': 'tc2'}, {'name': 'commonCleanup', 'tag': 'commonCleanup', 'description': '', )"
    R"('result': 'PASSED', 'starttime': '<time>', 'stoptime': '<time>', 'sections': []}]}, )"
    R"({'name': 'power_cycle', 'path': '', 'version': '', 'pargs': '', 'logfile': '<log>', )"
    R"('testcases': [{'name': 'tc3', 'tag': 'testcase', 'description': '', 'result': 'ERRORED', )"
    R"('starttime': '<time>', 'stoptime': '<time>', 'sections': [], 'swversion': None, 'hwversion': None, )"
    R"('fwversion': None, 'tstversion': None, 'id': 'tc3'}]}]})";

// Seven elements ran and six are counted: both common sections and subtest "a" passed, "tc1"
// failed, "b" is blocked and "tc3" errored. "tc2" has no result and is in no counter, "unknown"
// included. The rate is 3 of 6, or 50.0.
const char* const SUITE_SUMMARY =
    R"({'aborted': 0, 'passed': 3, 'passx': 0, 'failed': 1, 'blocked': 1, 'skipped': 0, 'errored': 1, )"
    R"('unknown': 0, 'never_ran': 0, 'total': 6, 'success_rate': 50.0})";

// The same counters with the weight after them: two testscripts of four announced tasks give 0.5.
const char* const SUITE_SUMMARY_DETAIL =
    R"({'aborted': 0, 'passed': 3, 'passx': 0, 'failed': 1, 'blocked': 1, 'skipped': 0, 'errored': 1, )"
    R"('unknown': 0, 'never_ran': 0, 'total': 6, 'success_rate': 50.0, 'weight': 0.5})";

// A query of the finished run, the moment at which it is asked, and the full text expected.
struct Asked {
    const char* query;
    bool job_run_stopped;  // asked in the testsuite once the job run stopped
    const char* expected;
};

// Replays one run and asks each query from two clients. Rows for the job run must stand before
// those for the testsuite, because stopping the job run cannot be undone within the test.
TEST(QueryRunAnswers, EveryQueryAnswersTheRunnerAndItsChildAlike) {
    const Asked table[] = {
        {"generate_script_report", false, SCRIPT_REPORT}, {"get_summary_test", false, SUMMARY_TEST},
        {"get_results", false, RESULTS},                  {"get_rerun_info", false, RERUN_INFO},
        {"generate_diagnostics_report", true, DIAGNOSTICS_REPORT},
        {"get_summary", true, SUITE_SUMMARY},             {"get_summary_detail", true, SUITE_SUMMARY_DETAIL},
    };
    QueryRun run;
    run.start_job();
    run.run_scripts();
    // Makes sure that the job run is stopped once, before the first row that needs the testsuite;
    // a second stop would act on another context.
    bool stopped = false;
    for (const Asked& row : table) {
        if (row.job_run_stopped && !stopped) {
            run.req("stop_taskrun", {{"num_tasks", 4}});  // two testscripts of four tasks
            stopped = true;
        }
        // The child has no context of its own, so equal answers show that it is served from the
        // runner's.
        for (RpcClient* c : {run.runner.get(), run.child.get()}) {
            std::string text = shown(run.ask(*c, row.query));
            // Searches from the start after each replacement, which ends because the placeholder
            // does not contain the path.
            for (size_t at = text.find(run.log); at != std::string::npos; at = text.find(run.log))
                text.replace(at, run.log.size(), "<log>");
            EXPECT_EQ(text, row.expected) << row.query << " asked by pid " << c->pid();
        }
    }
}

// ---- the keys of the two counter answers ----

// get_summary answers the nine counters and the two figures derived from
// them, in that order, whatever the context; get_summary_detail adds the
// weight after them, and only where the context holds a summary. The call
// log shows the answer as it was sent.
TEST(QuerySummaryKeys, TheWeightIsInTheDetailOnly) {
    // Nine counters, then the total and the rate. The vectors are compared whole, so the order of
    // the keys is checked as well as their presence.
    const std::vector<std::string> counters = {"aborted", "passed",  "passx",     "failed", "blocked",     "skipped",
                                               "errored", "unknown", "never_ran", "total",  "success_rate"};
    std::vector<std::string> detailed = counters;
    detailed.push_back("weight");
    QueryRun run;
    // Asks both queries in the current context. The ASSERTs leave only this lambda, so a failure
    // at one place does not stop the later ones; "where" tells them apart.
    auto at = [&](const char* where, bool holds_summary) {
        Value summary = run.ask(*run.runner, "get_summary");
        ASSERT_TRUE(summary.is_map()) << where;
        EXPECT_EQ(summary.as_map().keys(), counters) << where;
        // The closing newline matters: it shows that the logged answer ends where the sent one
        // does, with nothing added after it.
        EXPECT_NE(run.live->log_text().find("Returning " + platform::quoted_form(summary) + "\n"), std::string::npos)
            << where;
        Value detail = run.ask(*run.runner, "get_summary_detail");
        if (holds_summary) {
            ASSERT_TRUE(detail.is_map()) << where;
            EXPECT_EQ(detail.as_map().keys(), detailed) << where;
        } else {
            // None, not a fault and not a map of zeros, is the answer where the context holds no
            // summary.
            EXPECT_TRUE(detail.is_nil()) << where;
        }
    };
    // Even without a context the plain query answers a full set of counters, while the detail has
    // nothing to give.
    at("no context", false);
    run.req("start_testsuite", {{"name", "nightly"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    at("testsuite", true);
    run.req("start_taskrun");
    run.req("start_testscript", {{"logfilepath", run.log}, {"taskid", "t1"}});
    at("testscript", true);
    run.req("start_testcase", {{"tcid", "tc1"}, {"logfilepath", run.log}});
    // A testcase holds no summary of its own, and the one of the testscript around it is not used
    // instead.
    at("testcase", false);
    run.req("stop_testcase", result("passed"));
    run.req("stop_testscript");
    run.req("stop_taskrun", {{"num_tasks", 2}});  // the testsuite's summary weighed
    // After the stop the testsuite is current again, and its weight has been set from the number
    // of tasks.
    at("testsuite with its weight", true);
}

// ---- every kind of context ----

// What each query answers for the caller's current context, in short:
// a fault code, None, or the part of the answer that tells contexts apart.
std::string probe(QueryRun& run, RpcClient& c) {
    // Turns one answer into a short word. Faults are caught here, so a refused query becomes its
    // code in the line and the rest of the probe still runs.
    auto answer = [&](const char* query, Map args = {}) -> std::string {
        try {
            Value v = run.ask(c, query, std::move(args));
            // The diagnostics report has both "suite" and "taskrun", the script report only the
            // latter; their contents are checked elsewhere, so one word is enough.
            if (v.is_map() && v.as_map().contains("suite")) return "report";
            if (v.is_map() && v.as_map().contains("taskrun")) return "report";
            // Only the counters that change in this run are kept, which leaves the lines short
            // enough to compare by eye.
            if (v.is_map() && v.as_map().contains("total")) {
                const Map& m = v.as_map();
                std::string out = "passed:" + platform::text_form(m.at("passed")) +
                                  ",failed:" + platform::text_form(m.at("failed")) +
                                  ",total:" + platform::text_form(m.at("total"));
                // The detail's counters would repeat those of the summary, so only its weight is
                // shown.
                if (std::string_view(query) == "get_summary_detail") out = platform::text_form(m.at("weight"));
                return out;
            }
            // What is left is None or a result word. The quotes keep an empty result ('') apart
            // from None.
            return platform::quoted_form(v);
        } catch (const platform::XmlRpcFault& f) {
            return std::to_string(f.faultCode);
        }
    };
    // C++ does not fix the order in which these calls are made, so a query added here must not
    // change the state that another one reads.
    return "diag=" + answer("generate_diagnostics_report") + " script=" + answer("generate_script_report") +
           " summary=" + answer("get_summary") + " detail=" + answer("get_summary_detail") +
           " tc=" + answer("get_tc_result", {{"tcid", "tc1"}}) +
           " subtc=" + answer("get_subtc_result", {{"subtcid", "a"}});
}

// Walks down through the nested contexts and back up, probing at each stop. The runner moves the
// context and the child asks, so each line also shows that the child follows the runner.
TEST(QueryContexts, EachContextKindAnswersForItself) {
    QueryRun run;
    std::string seen;
    auto at = [&](const char* where) { seen += std::string(where) + ": " + probe(run, *run.child) + "\n"; };
    at("none");
    run.req("start_testsuite", {{"name", "nightly"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    at("testsuite");
    run.req("start_taskrun");
    at("job run");
    run.req("start_testscript", {{"logfilepath", run.log}, {"taskid", "t1"}});
    at("testscript");
    run.req("start_testcase", {{"tcid", "tc1"}, {"logfilepath", run.log}});
    at("testcase");
    run.req("start_subtest", {{"subtcid", "a"}, {"logfilepath", run.log}});
    at("subtest");
    // The subtest has to end before the section begins, or the section would be started inside the
    // subtest.
    run.req("stop_subtest", result("passed"));
    run.req("start_casephase", {{"sectionid", "sec"}, {"logfilepath", run.log}});
    at("section");
    // Opens a step inside the section; the stop_caseact request below closes it.
    run.step("s1");
    at("step");
    run.req("stop_caseact");
    run.req("stop_casephase");
    run.req("stop_testcase", result("failed"));
    at("testscript");
    run.req("stop_testscript");
    run.req("stop_taskrun");  // no task count: the suite's weight stays the default
    at("testsuite");
    // Code 111 is a query refused in this context; 102 and 103 are a testcase and a subtest not
    // found. A running element answers '' until it has a result. After the testcase stops, the
    // testscript counts it and its subtest: one failed, one passed, two in total. Back in the
    // testsuite the counters remain, but "tc1" is no longer found, since the look-up needs the
    // testscript.
    EXPECT_EQ(seen,
              "none: diag=111 script=None summary=passed:0,failed:0,total:0 detail=None tc=102 subtc=103\n"
              "testsuite: diag=report script=None summary=passed:0,failed:0,total:0 detail=1.0 tc=102 subtc=103\n"
              "job run: diag=111 script=report summary=passed:0,failed:0,total:0 detail=None tc=102 subtc=103\n"
              "testscript: diag=111 script=None summary=passed:0,failed:0,total:0 detail=1.0 tc=102 subtc=103\n"
              "testcase: diag=111 script=None summary=passed:0,failed:0,total:0 detail=None tc='' subtc=103\n"
              "subtest: diag=111 script=None summary=passed:0,failed:0,total:0 detail=None tc='' subtc=''\n"
              "section: diag=111 script=None summary=passed:0,failed:0,total:0 detail=None tc='' subtc='passed'\n"
              "step: diag=111 script=None summary=passed:0,failed:0,total:0 detail=None tc='' subtc='passed'\n"
              "testscript: diag=111 script=None summary=passed:1,failed:1,total:2 detail=1.0 tc='failed' "
              "subtc='passed'\n"
              "testsuite: diag=report script=None summary=passed:1,failed:1,total:2 detail=1.0 tc=102 subtc=103\n");
}

// The runner sets the mode and the child's requests follow it. The diagnostics report, refused
// with 111 in a strict job run, now answers None and leaves the reason in the log.
TEST(QueryContexts, LenientModeAnswersNoneWhereStrictRefuses) {
    QueryRun run;
    run.start_job();
    run.ask(*run.runner, "set_mode", {{"mode", "Lenient"}});
    EXPECT_EQ(run.ask(*run.child, "generate_diagnostics_report"), Value());
    // A job run without testscripts is still a valid place for this report, which then has an
    // empty list.
    EXPECT_EQ(run.ask(*run.child, "generate_script_report"), Value(Map{{"taskrun", List{}}}));
    run.req("stop_taskrun");
    // After the stop the testsuite is current, where this query answers None in strict mode too,
    // so this line shows no effect of the lenient mode.
    EXPECT_EQ(run.ask(*run.child, "generate_script_report"), Value());
    EXPECT_NE(run.live->log_text().find("INVALID_OPERATION. Cannot ' generate diagnostics report ' in TaskRun"),
              std::string::npos);
}

// A request that must fail, with the fault code and a piece of the fault text that names the
// cause.
struct Refused {
    const char* query;
    // Sent as it stands, pid and clienthost included, so that a row can leave one out or give it a
    // wrong type.
    Map args;
    int code;
    const char* text;  // what the fault text holds
};

// Code 1 is a fault in the arguments, 102 and 103 are elements not found, and 108 is a client
// without a known context. The open testscript is needed for the two look-ups, so that only the id
// is wrong.
TEST(QueryFaults, EachRequestFailsWithItsOwnFault) {
    QueryRun run;
    run.start_job();
    run.req("start_testscript", {{"logfilepath", run.log}, {"taskid", "t1"}});
    const Refused table[] = {
        {"get_tc_result", {{"pid", "100"}, {"clienthost", "h"}, {"tcid", "nope"}}, 102,
         "Testcase with ID nope not found"},
        {"get_subtc_result", {{"pid", "100"}, {"clienthost", "h"}, {"subtcid", "nope"}}, 103,
         "Subtest with ID nope not found"},
        {"get_tc_result", {{"clienthost", "h"}, {"tcid", "x"}}, 1, "Argument pid not provided"},
        {"get_subtc_result", {{"pid", "100"}, {"clienthost", "h"}}, 1, "Argument subtcid not provided"},
        {"get_summary", {{"pid", 100}, {"clienthost", "h"}}, 1, "for pid"},
        {"get_summary_detail", {{"pid", "100"}}, 1, "Argument clienthost not provided"},
        {"generate_diagnostics_report", {{"pid", "100"}}, 1, "Argument clienthost not provided"},
        {"generate_script_report", {{"clienthost", "h"}}, 1, "Argument pid not provided"},
        {"get_tc_result", {{"pid", "9"}, {"clienthost", "h"}, {"tcid", "x"}}, 108, "(host: h, pid: 9)"},
        {"get_summary", {{"pid", "9"}, {"clienthost", "h"}}, 108, "(host: h, pid: 9)"},
        {"generate_script_report", {{"pid", "9"}, {"clienthost", "h"}}, 108, "(host: h, pid: 9)"},
    };
    for (const Refused& row : table) {
        // Both helpers run the request themselves, so each row is sent twice. That works because a
        // refused query leaves nothing behind that would change the second answer.
        auto call = [&] { run.runner->call(row.query, {Value(row.args)}); };
        EXPECT_EQ(fault_code(call), row.code) << row.query << " " << platform::quoted_form(Value(row.args));
        EXPECT_NE(fault_text(call).find(row.text), std::string::npos) << fault_text(call);
    }
    // Only the counter query and the result look-ups write call-log lines.
    run.ask(*run.runner, "get_summary_detail");
    // Asked so that the log would hold a line for this query if it wrote one; the check for
    // silence below would otherwise prove nothing.
    run.runner->call("get_summary_test", {Value()});
    run.ask(*run.runner, "get_summary");
    // Read after the last of these requests, since the text is a snapshot and later lines would be
    // missing from it.
    std::string log = run.live->log_text();
    for (const char* logged : {"get_summary", "get_tc_result", "get_subtc_result"})
        EXPECT_NE(log.find("Entering " + std::string(logged) + " #"), std::string::npos) << logged;
    // The " #" after the name keeps "get_summary" from matching the line of a longer name such as
    // "get_summary_detail".
    for (const char* silent : {"get_summary_detail", "get_summary_test", "generate_script_report"})
        EXPECT_EQ(log.find("Entering " + std::string(silent) + " #"), std::string::npos) << silent;
    // The run-wide queries read no argument, but take exactly one.
    EXPECT_EQ(run.runner->call("get_testsuite_info", {Value(7)}), Value(Map{}));
    // The text is accepted and ignored. The testscript has an entry already, though no testcase
    // has run in it.
    EXPECT_EQ(run.runner->call("get_results", {Value("anything")}), Value(Map{{"t1", Map{}}}));
    // Leaving the argument out is a fault with code 1, even though its value would not have been
    // read.
    for (const char* query : {"get_results", "get_summary_test", "get_rerun_info", "get_testsuite_info"})
        EXPECT_EQ(fault_code([&] { run.runner->call(query, {}); }), 1) << query;
}

// Pins the help texts that clients can read, above all the rule for repeated task ids, which has
// to agree with the keys checked in the next test.
TEST(QueryHelp, HelpTextsNameTheAnswersAndTheKeyRule) {
    QueryRun run;
    // Asks the server through XML-RPC introspection, so the text is checked as a client receives
    // it.
    auto help = [&](const char* query) { return run.runner->call("system.methodHelp", {Value(query)}).as_text(); };
    EXPECT_EQ(help("get_summary"), "Return dict of cur_ctx.summary");
    EXPECT_EQ(help("get_summary_detail"), "Return dict of cur_ctx.summary");
    EXPECT_EQ(help("generate_script_report"), "");
    // rfind with position 0 matches only at the very start, so this tests for a prefix and leaves
    // the rest of the text free.
    EXPECT_EQ(help("get_summary_test").rfind("Return dict of test including important information\n\n", 0), 0u);
    for (const char* query : {"get_summary_test", "get_rerun_info"})
        EXPECT_NE(help(query).find("or the task id \"order\", gets \"#2\", \"#3\""), std::string::npos) << query;
    EXPECT_NE(help("get_results").find("(the empty one included) gets \"#2\""), std::string::npos);
    EXPECT_NE(help("generate_diagnostics_report").find("clienthost"), std::string::npos);
}

// ---- mended faults ----

// Testscripts whose task ids are absent (empty), empty again, "order", and
// "t1" twice; each holds one testcase named after its place.
TEST(QueryTaskKeys, TestscriptsWithTakenTaskIdsKeepTheirEntries) {
    // Five testscripts compete for three distinct ids. None may overwrite the entry of another, so
    // five keys must come out, in the order in which the testscripts ran.
    QueryRun run;
    run.start_job();
    const Value taskids[] = {Value(), Value(""), Value("order"), Value("t1"), Value("t1")};
    int n = 0;
    for (const Value& taskid : taskids) {
        Map args{{"logfilepath", run.log}};
        // A nil stands for leaving the argument out, which is not the same request as sending an
        // empty text; both end up with the empty id.
        if (!taskid.is_nil()) args.set("taskid", taskid);
        run.req("start_testscript", args);
        std::string tc = "c" + std::to_string(n++);
        run.req("start_testcase", {{"tcid", tc}, {"logfilepath", run.log}});
        run.req("stop_testcase", result("passed"));
        run.req("stop_testscript");
    }
    // This answer has no "order" member of its own, so the testscript with that id keeps it
    // unchanged. The missing id takes '' and the empty one gets '#2'.
    EXPECT_EQ(shown(run.runner->call("get_results", {Value()})),
              "{'': {'c0': 'passed'}, '#2': {'c1': 'passed'}, 'order': {'c2': 'passed'}, 't1': {'c3': 'passed'}, "
              "'t1#2': {'c4': 'passed'}}");
    Value rerun = run.runner->call("get_rerun_info", {Value()});
    // Here "order" is the member that holds the list of keys, so the testscript with that id is
    // moved to "order#2".
    EXPECT_EQ(shown(rerun.as_map().at("order")), "['', '#2', 'order#2', 't1', 't1#2']");
    Value summaries = run.runner->call("get_summary_test", {Value()});
    EXPECT_EQ(shown(summaries.as_map().at("order")), "['', '#2', 'order#2', 't1', 't1#2']");
    // Counts through the testcases again: the key at each place must lead to the testcase that was
    // started at that place.
    n = 0;
    for (const char* key : {"", "#2", "order#2", "t1", "t1#2"}) {
        std::string tc = "c" + std::to_string(n++);
        EXPECT_EQ(summaries.as_map().at(key).as_list().at(0).as_map().at("uid"), Value(tc)) << key;
        EXPECT_EQ(shown(rerun.as_map().at(key).as_map().at("testcases")),
                  "[{'name': '" + tc + "', 'result': 'PASSED'}]")
            << key;
    }
}

// ---- result words beyond ASCII ----

struct WordCase {
    const char* sent;
    const char* stored;  // lower-cased by the result request
    const char* shown;   // upper-cased by the reports and the rerun information
};

// Case changes follow Unicode for every letter, not only A to Z, on the way
// in (set_result and a stop's result) and out; a word whose lower-case form
// is a result word counts as that word.
TEST(QueryResultWords, EveryLetterChangesCaseOnTheWayInAndOut) {
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // without the split, the C of "CHEC" would become part of the escape before it. The rows
    // include changes of length, with one letter turning into two in STRASSE, and the Greek sigma,
    // whose lower-case form differs at the end of a word.
    const WordCase table[] = {
        {"\xc3\x89" "CHEC", "\xc3\xa9" "chec", "\xc3\x89" "CHEC"},                           // ÉCHEC
        {"PASS\xc3\x89", "pass\xc3\xa9", "PASS\xc3\x89"},                                   // PASSÉ
        {"S\xe2\x84\xaaIPPED", "skipped", "SKIPPED"},                                       // with KELVIN SIGN
        {"\xc3\xa9" "chou\xc3\xa9", "\xc3\xa9" "chou\xc3\xa9", "\xc3\x89" "CHOU\xc3\x89"},  // échoué
        {"stra\xc3\x9f" "e", "stra\xc3\x9f" "e", "STRASSE"},                                // ß
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82",            // ΟΔΟΣ
         "\xce\x9f\xce\x94\xce\x9f\xce\xa3"},
        {"\xc4\xb0", "i\xcc\x87", "I\xcc\x87"},                                             // İ
        {"passed", "passed", "PASSED"},
        {"FAILED", "failed", "FAILED"},
    };
    QueryRun run;
    run.start_job();
    run.req("start_testscript", {{"logfilepath", run.log}, {"taskid", "t1"}});
    std::vector<std::string> ids;
    // Each word is sent twice, first with the stop and then through set_result, so row r owns the
    // testcases 2r and 2r+1.
    for (const WordCase& row : table)
        for (bool with_stop : {true, false}) {
            ids.push_back("c" + std::to_string(ids.size()));
            run.req("start_testcase", {{"tcid", ids.back()}, {"logfilepath", run.log}});
            if (!with_stop) run.req("set_result", result(row.sent));
            // The second form stops with no result at all, so the word set before has to survive
            // the stop.
            run.req("stop_testcase", with_stop ? result(row.sent) : Map{});
        }
    run.req("stop_testscript");

    const Map results = run.runner->call("get_results", {Value()}).as_map().at("t1").as_map();
    const List rerun =
        run.runner->call("get_rerun_info", {Value()}).as_map().at("t1").as_map().at("testcases").as_list();
    // The run has a single testscript, so its testcases are at index 0. The return type is deduced
    // as a plain value, so the caller gets a copy of the list.
    auto cases_of = [&](const char* query) {
        return run.ask(*run.runner, query).as_map().at("taskrun").as_list().at(0).as_map().at("testcases").as_list();
    };
    // Has to be asked before the job run stops, and the diagnostics report after it: each of the
    // two is answered in one of these contexts only.
    const List script_report = cases_of("generate_script_report");
    run.req("stop_taskrun", {{"num_tasks", 1}});
    const List diagnostics = cases_of("generate_diagnostics_report");
    // The loop below reads the lists by index, so a wrong length has to end the test here.
    ASSERT_EQ(rerun.size(), ids.size());
    ASSERT_EQ(script_report.size(), ids.size());
    ASSERT_EQ(diagnostics.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        // Two testcases for each word: index 5, for example, is the third word (row 2) sent
        // through set_result.
        const WordCase& row = table[i / 2];
        EXPECT_EQ(results.at(ids[i]), Value(row.stored)) << row.sent;
        // Inside this loop the name "shown" is the pointer to a list and hides the helper function
        // that is used again below.
        for (const List* shown : {&rerun, &script_report, &diagnostics})
            EXPECT_EQ(shown->at(i).as_map().at("result"), Value(row.shown)) << row.sent;
    }
    // Nine words sent twice make 18 testcases, but only "passed", "failed" and "skipped" are
    // counted, two each. The other twelve are in no counter, not even "unknown". Two of six
    // passed, which gives 33.33 percent. The word with the KELVIN SIGN counts as skipped.
    EXPECT_EQ(shown(run.ask(*run.runner, "get_summary")),
              "{'aborted': 0, 'passed': 2, 'passx': 0, 'failed': 2, 'blocked': 0, 'skipped': 2, 'errored': 0, "
              "'unknown': 0, 'never_ran': 0, 'total': 6, 'success_rate': 33.333333333333336}");
}

// The diagnostics report gives a testcase's description without the white
// space at its ends: Unicode's white space beyond ASCII too, never a
// character inside it, nor one that only looks blank (U+200B).
TEST(QueryDiagnostics, ADescriptionLosesEveryWhiteSpaceAtItsEndsOnly) {
    // Each row holds the description sent and the one expected. In the fifth row the no-break
    // space stays, because a U+200B stands after it and it is therefore not at the end. The last
    // row is nothing but white space and becomes empty.
    const std::pair<std::string, std::string> rows[] = {
        {"  checks the links\n", "checks the links"},
        {"\u00a0checks\u3000the links\u2003", "checks\u3000the links"},
        {"\u0085\u1680\u2000\u200a x \u2028\u2029\u202f\u205f\u3000", "x"},
        {"\t\r\nx \r\n\t", "x"},
        {"\u200bx\u00a0\u200b", "\u200bx\u00a0\u200b"},
        {"\u00a0 \u3000", ""},
    };
    QueryRun run;
    run.start_job();
    run.req("start_testscript", {{"logfilepath", run.log}, {"taskid", "t1"}});
    // The testcases are started in the order of the rows, so the index alone ties an answer to its
    // row later.
    for (size_t i = 0; i < std::size(rows); ++i) {
        run.req("start_testcase",
                {{"tcid", "c" + std::to_string(i)}, {"logfilepath", run.log}, {"description", rows[i].first}});
        run.req("stop_testcase", result("passed"));
    }
    run.req("stop_testscript");
    // The diagnostics report is answered in the testsuite only, so the job run has to end first.
    run.req("stop_taskrun", {{"num_tasks", 1}});
    const List cases = run.ask(*run.runner, "generate_diagnostics_report")
                           .as_map().at("taskrun").as_list().at(0).as_map().at("testcases").as_list();
    // Ends the test before the loop could index past a list that came out too short.
    ASSERT_EQ(cases.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(cases[i].as_map().at("description"), Value(rows[i].second)) << platform::quoted_form(rows[i].first);
}

// A key written twice (subtest "a" of "tc1", then testcase "tc1.a") keeps
// the place it was first written in and the word written last.
TEST(QueryResults, ARepeatedKeyKeepsItsFirstPlaceAndItsLastWord) {
    // Subtest "a" writes "tc1.a" with "passed" first, and the later testcase of that name
    // overwrites it with "failed". It still stands before "tc1", which is where the subtest was
    // listed.
    QueryRun run;
    run.start_job();
    run.req("start_testscript", {{"logfilepath", run.log}, {"taskid", "t1"}});
    run.req("start_testcase", {{"tcid", "tc1"}, {"logfilepath", run.log}});
    run.req("start_subtest", {{"subtcid", "a"}, {"logfilepath", run.log}});
    run.req("stop_subtest", result("passed"));
    run.req("stop_testcase", result("errored"));
    run.req("start_testcase", {{"tcid", "tc1.a"}, {"logfilepath", run.log}});
    run.req("stop_testcase", result("failed"));
    EXPECT_EQ(shown(run.runner->call("get_results", {Value()})), "{'t1': {'tc1.a': 'failed', 'tc1': 'errored'}}");
}

// The testcase in the middle loses its name; those before and after it show that the entries
// around it are not disturbed.
TEST(QuerySubtests, ATestcaseWithoutANameKeepsItsSubtests) {
    QueryRun run;
    run.start_job();
    run.req("start_testscript", {{"logfilepath", run.log}, {"taskid", "t1"}});
    for (const char* tc : {"before", "nameless", "after"}) {
        run.req("start_testcase", {{"tcid", tc}, {"logfilepath", run.log}});
        // Sent after the start, because it changes the testcase that is current, and before the
        // subtest starts, which would then be current instead.
        if (std::string_view(tc) == "nameless") run.req("set_attribute", {{"name", Value()}});
        run.req("start_subtest", {{"subtcid", "x"}, {"logfilepath", run.log}});
        run.req("stop_subtest", result("passed"));
        run.req("stop_testcase", result("passed"));
    }
    List entries = run.runner->call("get_summary_test", {Value()}).as_map().at("t1").as_list();
    std::string names;
    for (const Value& entry : entries)
        names += platform::text_form(entry.as_map().at("uid")) + "=" + platform::text_form(entry.as_map().at("name")) +
                 " ";
    // The testcase's own entry falls back to "testcase", but its subtest is named from the missing
    // name itself, which leaves ".x" with nothing before the dot.
    EXPECT_EQ(names, "before=before x=before.x nameless=testcase x=.x after=after x=after.x ");
}

// A sparse log file: offsets and sizes past 2 GiB without the disk space.
TEST(QueryLargeLogs, OffsetsAndSizesPastTwoGibibytesReachTheClient) {
    QueryRun run;
    const auto big = std::filesystem::path(run.log).parent_path() / "big.log";
    // Widened before the shift, since 3 << 30 is 3221225472 and does not fit a 32-bit int.
    const int64_t three_gib = int64_t{3} << 30;
    std::filesystem::resize_file(run.log, 0);
    { std::ofstream(big).flush(); }
    // Sets the length without writing data. The file has to be this long before the testcase
    // starts, since its length at that moment becomes the offset.
    std::filesystem::resize_file(big, three_gib);
    run.start_job();
    run.req("start_testscript", {{"logfilepath", big.string()}, {"taskid", "t1"}});
    run.req("start_testcase", {{"tcid", "far"}, {"logfilepath", big.string()}});
    // Written while the testcase runs, so its part of the log is these five bytes and the next
    // testcase begins at 3221225477.
    case_testing::append(big, "12345");
    run.req("stop_testcase");
    run.req("start_testcase", {{"tcid", "long"}, {"logfilepath", big.string()}});
    // Grows the file to 6442450944 bytes during the second testcase: less its offset of
    // 3221225477, that leaves a size of 3221225467, which is past 2 GiB as well.
    std::filesystem::resize_file(big, 2 * three_gib);
    run.req("stop_testcase");
    run.req("stop_testscript");
    Value report = run.ask(*run.runner, "generate_script_report");
    std::string cases;
    for (const Value& c : report.as_map().at("taskrun").as_list().at(0).as_map().at("testcases").as_list())
        cases += shown(Value(Map{{"begin", c.as_map().at("begin")}, {"size", c.as_map().at("size")}})) + " ";
    EXPECT_EQ(cases, "{'begin': 3221225472, 'size': 5} {'begin': 3221225477, 'size': 3221225467} ");
}

// ---- an independent peer ----

// Python's standard client asks each group of queries as the job runner
// and as its child and prints what it read, in repr form; between the
// groups ("stop") the runner stops the job run, two testscripts of four tasks.
const char* const PEER_SCRIPT =
    "import sys, xmlrpc.client as x\n"
    "s = x.ServerProxy('http://127.0.0.1:%s/RPC2' % sys.argv[1], allow_none=True)\n"
    "for n, group in enumerate(' '.join(sys.argv[2:]).split(' stop ')):\n"
    "    if n:\n"
    "        s.stop_taskrun({'clienthost': 'h', 'pid': '100', 'num_tasks': 4})\n"
    "    for who in ('100', '200'):\n"
    "        for name in group.split():\n"
    "            print(repr(getattr(s, name)({'clienthost': 'h', 'pid': who})))\n";

// Runs the peer script and returns what it printed. The query names go into a shell command
// unquoted, so they must be plain words; the word "stop" between them separates the groups.
std::string python_reads(const std::filesystem::path& dir, uint16_t port, const std::vector<std::string>& queries) {
    std::string command = std::string(LEDGRA_PYTHON) + " " + (dir / "peer.py").string() + " " + std::to_string(port);
    for (const auto& q : queries) command += " " + q;
    // Errors are sent to the same pipe, so a Python traceback ends up in the text and is shown if
    // the check below fails.
    FILE* out = popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buf[4096];
    while (out && fgets(buf, sizeof buf, out)) text += buf;
    // A pipe that could not be opened counts as -1 and fails in the same way as a script that
    // ended with an error. The text is returned in both cases.
    EXPECT_EQ(out ? pclose(out) : -1, 0) << text;
    return text;
}

// Asks in the order of the peer script, the client in the outer loop and the query in the inner
// one, with one answer to a line. The texts can be compared only while both keep this order.
std::string we_read(QueryRun& run, const std::vector<std::string>& queries) {
    std::string text;
    for (RpcClient* c : {run.runner.get(), run.child.get()})
        for (const auto& q : queries) text += platform::quoted_form(run.ask(*c, q.c_str())) + "\n";
    return text;
}

// Compares two readers of one run: our client's values in quoted form and Python's in repr form
// must be equal to the last character. Nothing is masked, because both read the same stored times
// and paths.
TEST(QueryPeer, PythonsStandardClientReadsEveryAnswerAsWeDo) {
    QueryRun run;
    auto peer_dir = fresh_dir("query-peer");
    std::filesystem::create_directories(peer_dir);
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python starts.
    std::ofstream(peer_dir / "peer.py") << PEER_SCRIPT;
    run.start_job();
    run.run_scripts();
    // A third testscript whose testcase begins past 3 GiB of a sparse log.
    const auto big = std::filesystem::path(run.log).parent_path() / "big.log";
    { std::ofstream(big).flush(); }
    // Makes the next testcase begin at 3221225472, a number that does not fit a signed 32-bit
    // integer, so that the peer has to read one.
    std::filesystem::resize_file(big, int64_t{3} << 30);
    run.req("start_testscript", {{"logfilepath", big.string()}, {"taskid", "t3"}});
    run.req("start_testcase", {{"tcid", "far"}, {"logfilepath", big.string()}});
    run.req("stop_testcase", result("passed"));
    run.req("stop_testscript");

    const std::vector<std::string> in_job_run = {"generate_script_report", "get_summary_test", "get_results",
                                                 "get_rerun_info", "get_testsuite_info"};
    const std::vector<std::string> in_suite = {"generate_diagnostics_report", "get_summary", "get_summary_detail"};
    // Has to come before the peer runs: the peer stops the job run between its groups, and these
    // queries would then meet another context.
    std::string ours = we_read(run, in_job_run);
    std::vector<std::string> asked = in_job_run;
    // Becomes the separator at which the peer script splits its arguments and sends stop_taskrun.
    asked.push_back("stop");
    asked.insert(asked.end(), in_suite.begin(), in_suite.end());
    std::string python = python_reads(peer_dir, run.live->port(), asked);
    // The peer has stopped the job run by now, so the testsuite is current and our client can ask
    // the second group.
    ours += we_read(run, in_suite);
    // Shows that the large offset really was among the answers; two texts that both lacked it
    // would be equal as well.
    EXPECT_NE(python.find("'begin': 3221225472"), std::string::npos) << python;
    EXPECT_EQ(python, ours);
    std::filesystem::remove_all(peer_dir);
}

}  // namespace
}  // namespace ledgra::query_testing
