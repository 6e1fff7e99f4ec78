// Init-info values over XML-RPC, checked when they are sent: a value that a
// report or an answer could not read is refused with fault 1, a message
// naming the key and the type it needs, and nothing of the request is kept;
// every form that is accepted still gives every report and every answer.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "platform/rpc/rpc_client.hpp"
#include "platform/xmlrpc_fault.hpp"
#include "tests/server/program_run.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;
using platform::List;
using platform::Map;
using platform::Value;
using testing_support::fault_text;
using testing_support::ProgramRun;

// Where a kind of element keeps its init-info in the detailed report, and a
// text key it takes that a refused request must not leave behind.
struct Kind {
    // Matched by text against Refusal::kind and the argument of expect_refusals, so all three
    // spellings must agree.
    const char* name;
    const char* path;  // below <ledgra>
    // A few refusals target this very key, such as script for clean or platform for a testcase.
    // There the bad value and the text share one key, and the request carries nothing else.
    const char* other_key;
};

// One entry for each kind that refusals() uses: expect_refusals dereferences its search result
// without checking for the end, so a new kind has to be added here first.
const Kind KINDS[] = {
    {"testsuite", "testsuite/initinfo", "image"},
    {"clean", "testsuite/clean/initinfo", "script"},
    {"testscript", "testsuite/taskrun/testscript/initinfo", "pargs"},
    {"testcase", "testsuite/taskrun/testscript/testcase/initinfo", "platform"},
    {"subtest", "testsuite/taskrun/testscript/testcase/subtest/initinfo", "platform"},
};

struct Refusal {
    // Only the pointer is kept; the tables below pass string literals, which outlive every
    // Refusal.
    const char* kind;
    // The top-level init-info key that is sent. The message may name another one: a bad "line"
    // inside "xref" is reported as "for line".
    const char* key;
    Value value;
    std::string message;  // "Kind'>:text" of the fault "<class 'Kind'>:Kind(arguments): text"
};

// The upper bound is 2^62 - 1. The argument goes in exactly as given, so a value sent as a text
// must bring its own quotes: '-1' for the text, -1 for the number.
std::string begin_range(const std::string& got) {
    return "Expecting a whole number from 0 to 4611686018427387903, Got " + got + ", for begin";
}

// The range runs from -2^62 to 2^62 - 1. Together with begin's range it keeps the arithmetic
// within 64 bits: the lowest size minus the largest begin is -2^63 + 1, and the largest size plus
// the largest begin is 2^63 - 2.
std::string size_range(const std::string& got) {
    return "Expecting a whole number from -4611686018427387904 to 4611686018427387903, Got " + got + ", for size";
}

// Lets the assertions in expect_refusals say which entry of the table failed, since they all run
// from the same lines in a loop.
std::ostream& operator<<(std::ostream& os, const Refusal& r) {
    return os << r.kind << " " << r.key << "=" << platform::quoted_form(r.value);
}

// The parameter type turns each braced item into a Value, so texts({"lab-1", 5}) is a list holding
// a text and a number, and texts({}) is an empty list.
List texts(std::initializer_list<Value> items) { return List(items); }

// The values a test's init-info refuses; a testcase and a subtest alike.
std::vector<Refusal> test_refusals(const char* kind) {
    // Null is refused for description but not for every text key: the test below sends it for
    // pargs, swversion and name, and expects it to be taken. For offsets sent as texts two
    // messages are possible: ' 9223372036854775807', with its leading space, is still read as a
    // number and fails the range, while '9223372036854775808' does not fit 64 bits and is reported
    // as no whole number at all.
    return {
        {kind, "name", texts({"a"}), "TypeMismatchError'>:Expecting str, Got list, for name"},
        {kind, "pargs", texts({"-v"}), "TypeMismatchError'>:Expecting str, Got list, for pargs"},
        {kind, "platform", texts({"x86"}), "TypeMismatchError'>:Expecting str, Got list, for platform"},
        {kind, "interface", texts({}), "TypeMismatchError'>:Expecting str, Got list, for interface"},
        {kind, "testee", Map{{"a", 1}}, "TypeMismatchError'>:Expecting str, Got dict, for testee"},
        {kind, "description", Map{{"a", 1}}, "TypeMismatchError'>:Expecting str, Got dict, for description"},
        {kind, "description", 5, "TypeMismatchError'>:Expecting str, Got int, for description"},
        {kind, "description", Value(), "TypeMismatchError'>:Expecting str, Got NoneType, for description"},
        {kind, "swversion", 1.5, "TypeMismatchError'>:Expecting str, Got float, for swversion"},
        {kind, "hwversion", texts({"1"}), "TypeMismatchError'>:Expecting str, Got list, for hwversion"},
        {kind, "fwversion", true, "TypeMismatchError'>:Expecting str, Got bool, for fwversion"},
        {kind, "tstversion", Map{}, "TypeMismatchError'>:Expecting str, Got dict, for tstversion"},
        {kind, "xref", "c.py", "TypeMismatchError'>:Expecting dict, Got str, for xref"},
        {kind, "xref", Map{{"file", "c.py"}, {"line", "12"}}, "TypeMismatchError'>:Expecting int, Got str, for line"},
        {kind, "logfile", "c.log", "TypeMismatchError'>:Expecting dict, Got str, for logfile"},
        {kind, "logfile", Map{{"begin", "abc"}}, "ValueError'>:Expecting a whole number, Got 'abc', for begin"},
        {kind, "logfile", Map{{"size", Value()}}, "TypeMismatchError'>:Expecting [int, str], Got NoneType, for size"},
        {kind, "logfile", Map{{"filepath", Value()}},
         "TypeMismatchError'>:Expecting str, Got NoneType, for filepath"},
        // A log starts at a byte of its file, and no size computed from an
        // offset may leave 64 bits: the edges, as <int>, <i8> and texts.
        {kind, "logfile", Map{{"begin", -1}}, "ValueError'>:" + begin_range("-1")},
        {kind, "logfile", Map{{"begin", "-1"}}, "ValueError'>:" + begin_range("'-1'")},
        {kind, "logfile", Map{{"begin", INT64_MIN}}, "ValueError'>:" + begin_range("-9223372036854775808")},
        {kind, "logfile", Map{{"begin", "-9223372036854775808"}},
         "ValueError'>:" + begin_range("'-9223372036854775808'")},
        {kind, "logfile", Map{{"begin", INT64_MAX}}, "ValueError'>:" + begin_range("9223372036854775807")},
        {kind, "logfile", Map{{"begin", " 9223372036854775807"}},
         "ValueError'>:" + begin_range("' 9223372036854775807'")},
        {kind, "logfile", Map{{"begin", int64_t{1} << 62}}, "ValueError'>:" + begin_range("4611686018427387904")},
        {kind, "logfile", Map{{"begin", "9223372036854775808"}},
         "ValueError'>:Expecting a whole number, Got '9223372036854775808', for begin"},
        {kind, "logfile", Map{{"size", INT64_MAX}, {"begin", 5}},
         "ValueError'>:" + size_range("9223372036854775807")},
        {kind, "logfile", Map{{"size", "-9223372036854775808"}},
         "ValueError'>:" + size_range("'-9223372036854775808'")},
        {kind, "id", "tc", "TypeMismatchError'>:Expecting dict, Got str, for id"},
        {kind, "id", Map{{"idtypevalue", 5}}, "TypeMismatchError'>:Expecting str, Got int, for idtypevalue"},
        {kind, "id", Map{{"idtypevalue", Value()}},
         "TypeMismatchError'>:Expecting str, Got NoneType, for idtypevalue"},
        {kind, "id", Map{{"name", texts({"a"})}}, "TypeMismatchError'>:Expecting str, Got list, for name"},
        {kind, "id", Map{{"variance", 3}}, "TypeMismatchError'>:Expecting [str, bool], Got int, for variance"},
    };
}

std::vector<Refusal> refusals() {
    // One bad item refuses a whole list, and the message gives the item's type with the outer key:
    // {"lab-1", 5} is "Got int, for hosts". In a dict the inner key is named instead, as cli is
    // for params and version for script.
    std::vector<Refusal> all = {
        {"testsuite", "name", texts({"a"}), "TypeMismatchError'>:Expecting str, Got list, for name"},
        {"testsuite", "submitter", Map{}, "TypeMismatchError'>:Expecting str, Got dict, for submitter"},
        {"testsuite", "testbed", 7, "TypeMismatchError'>:Expecting str, Got int, for testbed"},
        {"testsuite", "release", texts({"r"}), "TypeMismatchError'>:Expecting str, Got list, for release"},
        {"testsuite", "host", 5, "TypeMismatchError'>:Expecting [str, list], Got int, for host"},
        {"testsuite", "hosts", texts({"lab-1", 5}), "TypeMismatchError'>:Expecting str, Got int, for hosts"},
        {"testsuite", "hosts", texts({Value()}), "TypeMismatchError'>:Expecting str, Got NoneType, for hosts"},
        {"testsuite", "params", "fast", "TypeMismatchError'>:Expecting dict, Got str, for params"},
        {"testsuite", "params", Map{{"cli", 3}}, "TypeMismatchError'>:Expecting str, Got int, for cli"},
        {"clean", "script", texts({"wipe.sh"}), "TypeMismatchError'>:Expecting str, Got list, for script"},
        {"clean", "pargs", Map{}, "TypeMismatchError'>:Expecting str, Got dict, for pargs"},
        {"testscript", "pargs", texts({"-v"}), "TypeMismatchError'>:Expecting str, Got list, for pargs"},
        {"testscript", "taskid", Value(), "TypeMismatchError'>:Expecting str, Got NoneType, for taskid"},
        {"testscript", "taskid", 5, "TypeMismatchError'>:Expecting str, Got int, for taskid"},
        {"testscript", "script", "checks.py", "TypeMismatchError'>:Expecting dict, Got str, for script"},
        {"testscript", "script", Map{{"version", 3}}, "TypeMismatchError'>:Expecting str, Got int, for version"},
    };
    // Both kinds get the same entries, differing only in the kind they carry. The vector returned
    // by test_refusals lives until its loop ends, so its entries can be moved out.
    for (const char* kind : {"testcase", "subtest"})
        for (Refusal& r : test_refusals(kind)) all.push_back(std::move(r));
    return all;
}

// Compares an element's init-info in the detailed report before and after each refused request,
// which shows a partly applied request as well as a fully applied one.
class InitInfoChecks : public ProgramRun {
protected:
    InitInfoChecks() : ProgramRun("initinfo-checks") {}

    // The element's init-info as the detailed report writes it now.
    std::string initinfo_xml(const Kind& kind) {
        // The report is asked for afresh on each call, while the run is still going, so two calls
        // around a request show what that request changed.
        std::string text = runner.call("generate_resultsdetails", List{Value(1)}).as_text();
        pugi::xml_document doc;
        if (!doc.load_string(text.c_str())) return "unparsable: " + text;
        // A step of the path that is missing gives a null node, and printing that writes nothing.
        // The result is then "", which expect_refusals takes as a sign that the element is not
        // there.
        pugi::xml_node node = doc.child("ledgra").first_element_by_path(kind.path);
        std::ostringstream out;
        node.print(out);
        return out.str();
    }

    // Sends every refusal of the current context's kind, each beside a
    // value that would be kept on its own.
    void expect_refusals(const char* kind_name) {
        // The names are compared as std::string because comparing two const char* would compare
        // addresses.
        const Kind& kind = *std::find_if(std::begin(KINDS), std::end(KINDS),
                                         [&](const Kind& k) { return std::string(k.name) == kind_name; });
        for (const Refusal& r : refusals()) {
            if (std::string(r.kind) != kind_name) continue;
            // Taken again for every refusal, so that a change let through by one entry is not
            // reported again for all the entries after it.
            const std::string before = initinfo_xml(kind);
            // Without this check a missing element would compare "" with "" below and pass. A
            // failure leaves only this function; the calling test goes on.
            ASSERT_NE(before, "") << r;
            // The good value goes into the same request as the bad one: a server that stored keys
            // one by one as it checked them could keep this text before it reached the fault, and
            // the comparison below would show it.
            Map args{{kind.other_key, "kept?"}};
            args.set(r.key, r.value);
            const auto fault = testing_support::fault_of([&] { call("set_initinfo", args); });
            EXPECT_EQ(fault.code, 1) << r;
            EXPECT_TRUE(testing_support::fault_is(fault.text, r.message)) << r;
            EXPECT_EQ(initinfo_xml(kind), before) << r;
        }
    }
};

// Each kind of element refuses the values no reader of it can take, and
// keeps every form that is accepted; with those the run gives every report
// and every answer.
TEST_F(InitInfoChecks, RefusedValuesLeaveTheElementAndAcceptedFormsGiveEveryOutput) {
    call("start_testsuite", {{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"}, {"archivefile", ""}});
    // set_initinfo does not say which element it means; it applies to the one that is current.
    // Each expect_refusals call therefore has to come right after the start of its own kind of
    // element and before anything is started inside it.
    expect_refusals("testsuite");
    // A text or a list of texts for the hosts; none where a text is taken.
    call("set_initinfo", {{"host", "lab-1"}, {"hosts", texts({"lab-2", "lab-3"})}, {"testbed", Value()},
                          {"params", Map{{"cli", "run --all"}}}});
    call("start_clean");
    expect_refusals("clean");
    // Null is taken for pargs here, where the table above has a dict refused.
    call("set_initinfo", {{"script", "wipe.sh"}, {"pargs", Value()}});
    call("stop_clean");
    call("start_taskrun");
    call("start_testscript", with_log({{"taskid", "task-1"}}));
    expect_refusals("testscript");
    // A null version is accepted inside script, though the number 3 is refused. The name "checks"
    // is looked for again in the HTML page at the end.
    call("set_initinfo", {{"pargs", Value()}, {"script", Map{{"name", "checks"}, {"version", Value()}}}});
    call("start_testcase", with_log({{"tcid", "tc-1"}}));
    expect_refusals("testcase");
    // These are the accepted neighbours of refused values: begin as the text "5" rather than
    // "abc", line as a number rather than the text "12", and variance as a bool rather than the
    // number 3.
    call("set_initinfo", {{"swversion", Value()},
                          {"platform", "x86"},
                          {"pargs", Value()},
                          {"logfile", Map{{"begin", "5"}}},
                          {"xref", Map{{"file", "/suites/checks.py"}, {"line", 3}}},
                          {"id", Map{{"variance", false}}}});
    call("start_casephase", with_log({{"sectionid", "work"}}));
    call("stop_casephase", {{"result", Map{{"value", "passed"}}}});
    call("start_subtest", with_log({{"subtcid", "st-1"}}));
    expect_refusals("subtest");
    // Both offsets sit exactly on the edge of their ranges, begin at 2^62 - 1 and size at -2^62.
    // An empty description is a text and is accepted, while a null one is refused.
    call("set_initinfo", {{"name", Value()},
                          {"description", ""},
                          {"id", Map{{"variance", "fast"}}},
                          {"logfile", Map{{"begin", "4611686018427387903"}, {"size", -4611686018427387904}}}});
    call("stop_subtest", {{"result", Map{{"value", "passed"}}}});
    // The outcome differs from the subtest's on purpose of the check below: with "passed" for
    // both, swapped results would go unnoticed.
    call("stop_testcase", {{"result", Map{{"value", "failed"}}}});

    // Every answer and report, each without a fault.
    auto answers = [&](const char* request, const std::function<Value()>& ask) {
        Value answer;
        // An expectation rather than an assertion, so one request that faults does not hide the
        // state of the others; the answer then stays a null Value.
        EXPECT_EQ(fault_text([&] { answer = ask(); }), "") << request;
        return answer;
    };
    auto ask = [&](const char* request) { return answers(request, [&] { return call(request); }); };
    // Sends a single null argument straight through the runner, whereas ask goes through call with
    // no arguments of its own.
    auto ask_plain = [&](const char* request) {
        return answers(request, [&] { return runner.call(request, List{Value()}); });
    };
    // Asked while the testscript is still open, so the null and edge values are read from a run in
    // progress as well as from a finished one.
    for (const char* query : {"get_summary_test", "get_results", "get_rerun_info"}) ask_plain(query);
    // Results are grouped by taskid, and a subtest stands beside its testcase under the joined id
    // "tc-1.st-1", not nested below it.
    EXPECT_EQ(ask_plain("get_results"),
              Value(Map{{"task-1", Map{{"tc-1.st-1", "passed"}, {"tc-1", "failed"}}}}));
    answers("get_tc_result", [&] { return call("get_tc_result", {{"tcid", "tc-1"}}); });
    call("stop_testscript");
    EXPECT_TRUE(ask("generate_script_report").is_map());
    call("stop_taskrun");
    EXPECT_TRUE(ask("generate_diagnostics_report").is_map());
    ask("get_summary");
    ask("get_summary_detail");
    fs::path page = dir / "page.html";
    answers("generate_html_logs", [&] { return call("generate_html_logs", {{"file", page.string()}}); });
    // The XML and xunit reports are requested after this stop, and the files loaded below come
    // from those requests.
    call("stop_testsuite");
    ask("generate_xml_reports");
    ask("generate_xunit");
    answers("generate_vemo_report", [&] { return runner.call("generate_vemo_report"); });
    answers("generate_vemo_results", [&] { return runner.call("generate_vemo_results"); });

    pugi::xml_document details, summary, xunit;
    // Assertions here, because the checks that follow read from these documents.
    ASSERT_TRUE(details.load_file((logs / "ResultsDetails.xml").c_str()));
    ASSERT_TRUE(summary.load_file((logs / "ResultsSummary.xml").c_str()));
    ASSERT_TRUE(xunit.load_file((logs / "xunit.xml").c_str()));
    EXPECT_TRUE(fs::exists(logs / "vemo.results"));
    // The heading carries the script name set by the testscript's accepted set_initinfo.
    EXPECT_NE(testing_support::read_file(page).find("<h2>checks<small>"), std::string::npos);
    std::string hosts;
    for (pugi::xml_node host : summary.child("jobSummary").children("host")) hosts += host.text().get() + std::string(" ");
    // The single host comes first, then the list in the order it was sent. The refused list
    // {"lab-1", 5} has left no second lab-1 behind.
    EXPECT_EQ(hosts, "lab-1 lab-2 lab-3 ");
    pugi::xml_node testcase = details.child("ledgra").first_element_by_path("testsuite/taskrun/testscript/testcase");
    EXPECT_STREQ(testcase.child("initinfo").child_value("platform"), "x86");
    EXPECT_STREQ(testcase.child("initinfo").child("xref").child_value("file"), "/suites/checks.py");
    EXPECT_STREQ(testcase.child("subtest").child("initinfo").child("id").child_value("variance"), "fast");
    // The largest begin: the size at the stop is the log's size minus it.
    pugi::xml_node record = testcase.child("subtest").child("initinfo").child("logfile");
    // The 1 is made 64 bits wide before the shift; shifting a plain int by 62 would be undefined.
    const int64_t largest = (int64_t{1} << 62) - 1;
    EXPECT_EQ(record.attribute("begin").as_llong(), largest);
    // The size of -2^62 sent earlier is not what the report holds. A log of 100 bytes, for
    // example, gives 100 - 4611686018427387903 = -4611686018427387803. The file is measured only
    // now, so the check relies on the log keeping its length after stop_subtest.
    EXPECT_EQ(record.attribute("size").as_llong(), static_cast<int64_t>(fs::file_size(log)) - largest);
}

}  // namespace
}  // namespace ledgra
