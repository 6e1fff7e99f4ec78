// The testcase, subtest, section, common-section, common-subsection and step
// requests over XML-RPC: counting by owner, the common-result switch, retried
// stops and starts after a failure, duplicates and misfits in both modes,
// and the unwinding of these kinds.
#include <pugixml.hpp>

#include "infra/infra.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "server/reports/xml_reports.hpp"
#include "testscript/caseact.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/partverdict.hpp"
#include "testscript/result.hpp"
#include "testscript/sharedstage.hpp"
#include "tests/case_contexts/live_server.hpp"

namespace ledgra::case_testing {
namespace {

using testing_support::fresh_dir;

using Step = std::pair<const char*, Map>;  // a request and its values

// Gives each test a live server with two clients on host h: the parent, process 1, and the child,
// process 2, which registers with h/1 as its parent. Each test begins with the parent's testscript
// open and current. Members are built in the order written, so the directory comes before the
// paths and the server that need it.
class CaseContexts : public ::testing::Test {
public:
    // The initializer runs while the fixture is constructed, so the directory exists before the
    // server below is built on it.
    std::filesystem::path dir = [] {
        auto d = fresh_dir("cases");
        std::filesystem::create_directories(d);
        return d;
    }();
    std::filesystem::path log = dir / "client.log";
    std::string lp = log.string();
    // Declared before the clients, so it is destroyed after them and they do not outlive the
    // server they talk to.
    LiveServer live{dir};
    std::unique_ptr<RpcClient> parent = live.client("h", "1");
    std::unique_ptr<RpcClient> child = live.client("h", "2");

    // The log is written first, because a start measures its log file and fails when the file does
    // not exist. Its "start\n" is 6 bytes, which is the begin that the tests of opening elements
    // expect.
    void SetUp() override {
        append(log, "start\n");
        parent->register_client("anyhost", "0");
        // Naming h/1 as its parent lets the child work inside the parent's contexts: as long as it
        // has opened none itself, its current context is the parent's.
        child->register_client("h", "1");
        parent->call_named("start_testsuite", {{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", "a"}});
        parent->call_named("start_taskrun");
        parent->call_named("start_testscript", {{"logfilepath", lp}, {"taskid", "t"}});
    }

    // Sends the steps in order; a log path "LOG" stands for the client log.
    void run(RpcClient& c, const std::vector<Step>& steps) {
        // Name and values are copied for each step, so filling in the log path changes the copy
        // and the shared case tables keep their "LOG". A step that faults ends the run, since its
        // exception is not caught here.
        for (auto [name, args] : steps) {
            // Just a top-level "logfilepath" that equals "LOG" exactly is replaced. A path nested
            // in another map, or "LOG@NUL@zzz", is sent as written.
            if (const Value* path = args.find("logfilepath"); path && *path == Value("LOG")) args.set("logfilepath", lp);
            c.call_named(name, args);
        }
    }
    // Tests that do not call this run in the strict mode. Although it is sent by the parent, it
    // governs the child's requests as well.
    void lenient() { parent->call_named("set_mode", {{"mode", "lenient"}}); }

    std::shared_ptr<TestSuite> suite() const {
        return std::dynamic_pointer_cast<TestSuite>(live.server._ledgra->testsuite);
    }
    // Takes the testscript at index 0, the one SetUp starts, even when a test has stopped it and
    // opened another.
    std::shared_ptr<TestScript> script() const {
        return suite()->taskrun()->get("testscripts").as_list().at(0).node_as<TestScript>();
    }
    // Reads the server's state directly and not through a request, so asking has no effect on the
    // client. For a client without contexts of its own it gives the parent's current one.
    NodePtr current(const RpcClient& c) const { return live.server._get_current_context(c.clienthost(), c.pid()); }

    // Values of the contexts the tests open, given the log path.
    Map testcase(const char* id) const { return {{"tcid", id}, {"logfilepath", lp}}; }
    Map subtest(const char* id) const { return {{"subtcid", id}, {"logfilepath", lp}}; }
    Map section(const char* id) const { return {{"sectionid", id}, {"logfilepath", lp}}; }
    Map common() const { return {{"logfilepath", lp}}; }
    // The id serves as the name too, so two steps with different ids also differ in name.
    Map step(const char* id) const {
        return {{"id", id}, {"index", "1"}, {"name", id}, {"continue_", true}, {"logfilepath", lp}};
    }
};

// The word has to sit under "value" in a map. A bare text, or a map without "value", is what the
// refusal tests send.
Map with_result(const char* word) { return {{"result", Map{{"value", word}}}}; }

// Contexts of the tables below, on the client log ("LOG").
const Step OPEN_TESTCASE{"start_testcase", {{"tcid", "tc"}, {"logfilepath", "LOG"}}};
const Step OPEN_SUBTEST{"start_subtest", {{"subtcid", "st"}, {"logfilepath", "LOG"}}};
const Step OPEN_SECTION{"start_casephase", {{"sectionid", "mine"}, {"logfilepath", "LOG"}}};
// Holds the values alone; the tables pair them with "start_caseact" to make a whole step.
const Map A_STEP{{"id", "s"}, {"index", "1"}, {"name", "s"}, {"continue_", true}, {"logfilepath", "LOG"}};

// ---- counting ----

struct CountCase {
    const char* what;
    std::vector<const char*> opens;  // context kinds to open, outermost first
    const char* word;
    // When true, set_sectiontype is sent before the contexts open, and plain sections then count
    // their results.
    bool unittest;
    // When false, the counting of common sections is switched off before the contexts open.
    bool count_common;
    // Empty when the result is expected to count nowhere.
    const char* tally;     // of the testscript and the testsuite alike
    const char* recorded;  // in the closed context's result
};

// GoogleTest finds this by its argument type and prints the case's name on a failure; without it
// the struct would be shown as raw bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.what; }

// WithParamInterface and not TestWithParam, because CaseContexts is already a ::testing::Test and
// a second such base would make the class ambiguous. The parameterized fixtures below are built
// the same way.
class Counting : public CaseContexts, public ::testing::WithParamInterface<CountCase> {};

// Opens the listed contexts and closes the innermost alone, with the word. For testcase and
// subtest with "Failed", the subtest is stopped while the testcase stays open, and both summaries
// must read "failed=1": one result, counted once in each.
TEST_P(Counting, CountsByOwnerOnce) {
    const CountCase& c = GetParam();
    if (!c.count_common) parent->call("disable_count_common_result_summary", {Map{}});
    if (c.unittest) parent->call_named("set_sectiontype", {{"unittest", true}});
    // How each kind is opened, and the request that closes it.
    const std::map<std::string, std::pair<Step, const char*>> kinds = {
        {"testcase", {{"start_testcase", testcase("tc")}, "stop_testcase"}},
        {"subtest", {{"start_subtest", subtest("st")}, "stop_subtest"}},
        {"section", {{"start_casephase", section("sec")}, "stop_casephase"}},
        {"commonSetup", {{"start_commonsetup", common()}, "stop_commonsetup"}},
        {"commonVerify", {{"start_commonverify", common()}, "stop_commonverify"}},
        {"commonModify", {{"start_commonmodify", common()}, "stop_commonmodify"}},
        {"commonCleanup", {{"start_commoncleanup", common()}, "stop_commoncleanup"}},
        {"subSection", {{"start_sharedstage", {{"name", "sub"}}}, "stop_sharedstage"}},
        {"step", {{"start_caseact", step("s")}, "stop_caseact"}},
    };
    // The order matters, since each start opens inside the context before it. A kind the table
    // does not know makes at() throw, which fails the test instead of skipping the step.
    for (const char* kind : c.opens) parent->call_named(kinds.at(kind).first.first, kinds.at(kind).first.second);
    // Fetched before the stop, because afterwards the current context is the holder and no longer
    // the element under test.
    NodePtr closed = current(*parent);
    parent->call_named(kinds.at(c.opens.back()).second, with_result(c.word));

    EXPECT_TRUE(closed->isstopped());
    // The element's word is checked apart from the counters, since a word can be recorded without
    // being counted: "Pass" is kept as "pass" and leaves both tallies empty.
    EXPECT_EQ(closed->get_node<Result>("result")->value(), Value(c.recorded));
    EXPECT_EQ(tally(script()->summary()), c.tally);
    EXPECT_EQ(tally(suite()->summary()), c.tally);
}

// Counted words are matched without regard to case but otherwise whole, so "passed " with its
// blank counts nowhere. A common modify section counts nothing even with the switch on, while
// setup, verify and cleanup count. A step keeps the case of its word, where the other kinds record
// it in lower case. The names become test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Owners, Counting,
    ::testing::Values(
        CountCase{"testcase", {"testcase"}, "PASSED", false, true, "passed=1", "passed"},
        CountCase{"never_ran", {"testcase"}, "never_ran", false, true, "never_ran=1", "never_ran"},
        CountCase{"not_a_word", {"testcase"}, "Pass", false, true, "", "pass"},
        CountCase{"trailing_blank", {"testcase"}, "passed ", false, true, "", "passed "},
        CountCase{"subtest", {"testcase", "subtest"}, "Failed", false, true, "failed=1", "failed"},
        CountCase{"common_setup", {"commonSetup"}, "Errored", false, true, "errored=1", "errored"},
        CountCase{"common_verify", {"commonVerify"}, "blocked", false, true, "blocked=1", "blocked"},
        CountCase{"common_cleanup", {"commonCleanup"}, "skipped", false, true, "skipped=1", "skipped"},
        CountCase{"common_modify", {"commonModify"}, "passed", false, true, "", "passed"},
        CountCase{"common_setup_switch_off", {"commonSetup"}, "passed", false, false, "", "passed"},
        CountCase{"common_cleanup_switch_off", {"commonCleanup"}, "passed", false, false, "", "passed"},
        CountCase{"common_subsection", {"commonSetup", "subSection"}, "Passed", false, true, "", "passed"},
        CountCase{"step_kept_as_sent", {"testcase", "section", "step"}, "Passed", false, true, "", "Passed"},
        CountCase{"plain_section", {"testcase", "section"}, "passed", false, true, "", "passed"},
        CountCase{"plain_section_unittest", {"testcase", "section"}, "passed", true, true, "passed=1", "passed"},
        CountCase{"subtest_section_unittest", {"testcase", "subtest", "section"}, "aborted", true, true,
                  "aborted=1", "aborted"}),
    [](const auto& info) { return std::string(info.param.what); });

// Counting goes by calls and not by elements: the same testcase given "passed" twice yields 2. The
// two refused stops that follow must leave that number and the open testcase alone.
TEST_F(CaseContexts, SetResultCountsEachCallAndRefusesAResultWithoutWord) {
    run(*parent, {{"start_testcase", testcase("tc")}});
    parent->call_named("set_result", with_result("passed"));
    parent->call_named("set_result", with_result("passed"));
    EXPECT_EQ(tally(script()->summary()), "passed=2") << "a result set twice counts twice";
    // The first bad result is a map without its word, the second a text where a map is needed.
    // Both are fault 1, which is a refusal by a check and not a misfit.
    EXPECT_EQ(fault_code([&] { parent->call_named("stop_testcase", {{"result", Map{{"mode", "auto"}}}}); }), 1);
    EXPECT_EQ(fault_code([&] { parent->call_named("stop_testcase", {{"result", "passed"}}); }), 1);
    EXPECT_EQ(tally(script()->summary()), "passed=2");
    EXPECT_TRUE(std::dynamic_pointer_cast<CaseVerdict>(current(*parent))) << "a refused result leaves it open";
}

// The testscript is the current context here. It has no result element, yet the word counts, in
// lower case, in its own summary and in the testsuite's.
TEST_F(CaseContexts, SetResultInTheTestscriptCountsAWordItCannotRecord) {
    parent->call_named("set_result", with_result("Blocked"));
    EXPECT_EQ(tally(script()->summary()), "blocked=1");
    EXPECT_EQ(tally(suite()->summary()), "blocked=1");
    // No result element takes the map first, so the count itself needs the word.
    for (const Map& bad : {Map{}, Map{{"result", "passed"}}, Map{{"result", Map{{"mode", "auto"}}}}})
        EXPECT_EQ(fault_code([&] { parent->call_named("set_result", bad); }), 1) << quoted_form(Value(bad));
    // Still 1 after three refusals: the empty map, the text result and the map without a word did
    // not reach the counters.
    EXPECT_EQ(tally(script()->summary()), "blocked=1");
}

// Moves through the contexts one by one. The testscript takes a summary, the testcase an attribute
// but no summary, the job run no attribute, and the testsuite a summary again.
TEST_F(CaseContexts, SummaryAndAttributeRequestsActOnlyWhereTheContextTakesThem) {
    parent->call_named("set_summary", {{"passed", 3}, {"failed", 1}});
    EXPECT_EQ(tally(script()->summary()), "passed=3 failed=1");
    run(*parent, {{"start_testcase", testcase("tc")}});
    auto tc = std::dynamic_pointer_cast<CaseVerdict>(current(*parent));
    parent->call_named("set_attribute", {{"description", "told"}});
    EXPECT_EQ(tc->description(), Value("told"));
    // The request is well formed but the testcase has no summary to set. The blanks inside the
    // quotes belong to the operation's text.
    std::string text = fault_text([&] { parent->call_named("set_summary", {{"passed", 9}}); });
    EXPECT_NE(text.find("INVALID_OPERATION. Cannot ' set summary ' in "), std::string::npos) << text;
    EXPECT_FALSE(tc->isstopped()) << "an invalid operation stops nothing";
    EXPECT_EQ(tally(script()->summary()), "passed=3 failed=1");
    // The integer 1 is not accepted for the boolean, and the server's flag must stay as it was.
    EXPECT_EQ(fault_code([&] { parent->call_named("set_sectiontype", {{"unittest", 1}}); }), 1);
    EXPECT_FALSE(live.server._unittest);

    run(*parent, {{"stop_testcase", {}}, {"stop_testscript", {}}});  // the job run is current
    text = fault_text([&] { parent->call_named("set_attribute", {{"description", "d"}}); });
    EXPECT_NE(text.find("INVALID_OPERATION. Cannot ' set attribute ' in "), std::string::npos) << text;
    run(*parent, {{"stop_taskrun", {}}});
    // With the job run stopped, the testsuite is the parent's current context, so the counter
    // lands in the testsuite's own summary.
    parent->call_named("set_summary", {{"passx", 2}});
    EXPECT_EQ(tally(suite()->summary()), "passx=2");
}

// Counters a client sets as texts reach the reports as given; a text of
// digits counts as its number in the total and the success rate, any other
// text as 0.
TEST_F(CaseContexts, CountersSetAsTextsShowInTheReportsWithTheirTotals) {
    run(*parent, {{"stop_testscript", {}}, {"stop_taskrun", {}}});  // the testsuite is current
    // The total is 7 + 0 + 1 = 8, with "many" counting as 0, and the success rate is 7 of 8, or
    // 87.5 percent.
    parent->call_named("set_summary", {{"passed", "7"}, {"failed", "many"}, {"skipped", "1"}});
    const std::string summary = parent->call("generate_resultssummary").as_text();
    // Each element is matched with the blanks before it and the line end after it, so it must
    // stand on a line of its own.
    for (const char* line : {"<passed>7</passed>", "<failed>many</failed>", "<skipped>1</skipped>", "<total>8</total>",
                             "<success_rate>87.5</success_rate>"})
        EXPECT_NE(summary.find(std::string("  ") + line + "\n"), std::string::npos) << line << "\n" << summary;
    // The detailed report has its own element names for the same counters, such as pass for
    // passed, and writes 0 for those not set. The text is matched as one piece up to <vemo>, which
    // pins the order of the elements as well.
    const std::string details = parent->call("generate_resultsdetails", List{Value(1)}).as_text();
    EXPECT_NE(details.find("    <summary>\n      <abort>0</abort>\n      <pass>7</pass>\n      <passx>0</passx>\n"
                           "      <fail>many</fail>\n      <block>0</block>\n      <skip>1</skip>\n"
                           "      <error>0</error>\n      <never_ran>0</never_ran>\n      <unknown>0</unknown>\n"
                           "      <total>8</total>\n      <success_rate>87.5</success_rate>\n    </summary>\n"
                           "    <vemo>"),
              std::string::npos)
        << details;
}

// A count into a counter that a client set to a text is refused with fault
// 1 and the text kept, in whichever summary the text stands: the other
// summary does not count it either, so the testsuite's totals stay level
// with its testscripts'. The result element keeps the recorded word.
struct TextCounterCase {
    const char* what;
    // Chooses how the counters are set: directly on the testsuite's summary, or by a request while
    // the testscript is current.
    bool in_suite;  // else in the testscript
    Map counters;   // set as a client sets them
    const char* word;
    const char* recorded;  // in the testcase's result
};

void PrintTo(const TextCounterCase& c, std::ostream* os) { *os << c.what; }

class TextCounters : public CaseContexts, public ::testing::WithParamInterface<TextCounterCase> {};

// One summary holds the text and the other could count the word, so the test shows that the second
// is not counted ahead of the first's refusal.
TEST_P(TextCounters, ACountIntoATextIsRefusedInBothSummaries) {
    const TextCounterCase& c = GetParam();
    Map counters = c.counters;
    if (c.in_suite)
        std::dynamic_pointer_cast<Summary>(suite()->summary())->set_args(counters);  // as set_summary does
    else
        parent->call_named("set_summary", counters);
    // The tallies are compared with themselves and not with fixed texts, since the counters set
    // above already show in them.
    const std::string script_before = tally(script()->summary());
    const std::string suite_before = tally(suite()->summary());
    run(*parent, {{"start_testcase", testcase("tc")}});
    NodePtr tc = current(*parent);

    std::string text = fault_text([&] { parent->call_named("set_result", with_result(c.word)); });
    EXPECT_NE(text.find("TypeError"), std::string::npos) << text;
    // The result element has taken the word by the time the count is refused, so the word is kept
    // although neither summary changed.
    EXPECT_EQ(tc->get_node<Result>("result")->value(), Value(c.recorded));
    EXPECT_EQ(tally(script()->summary()), script_before);
    EXPECT_EQ(tally(suite()->summary()), suite_before);
    // A word whose counters hold numbers still counts in both.
    parent->call_named("set_result", with_result("blocked"));
    // None of the cases sets "blocked", so it starts without a text in both summaries and one
    // result must make it 1.
    for (const NodePtr& summary : {script()->summary(), suite()->summary()})
        EXPECT_EQ(summary->get("blocked"), Value(1));
}

// suite_digits shows that a text of digits such as "7" is refused as well, although the reports
// read such a text as its number in their totals. In script_digits the number in "failed" is no
// help, because the word counts into "passed".
INSTANTIATE_TEST_SUITE_P(
    Owners, TextCounters,
    ::testing::Values(
        TextCounterCase{"suite_word", true, {{"passed", "abc"}, {"failed", "7"}}, "passed", "passed"},
        TextCounterCase{"suite_digits", true, {{"passed", "abc"}, {"failed", "7"}}, "Failed", "failed"},
        TextCounterCase{"suite_at_the_bound", true, {{"errored", "288230376151711744"}}, "errored", "errored"},
        TextCounterCase{"script_word", false, {{"aborted", "abc"}}, "aborted", "aborted"},
        TextCounterCase{"script_digits", false, {{"passed", "3"}, {"failed", 2}}, "PASSED", "passed"}),
    [](const auto& info) { return std::string(info.param.what); });

// The open context is a testcase and not a common setup, so the stop does not fit it. In the
// strict mode a misfit stops the caller's contexts, which is why the faulty result has to be found
// first.
TEST_F(CaseContexts, StopCommonSetupChecksItsResultBeforeTheTag) {
    run(*parent, {{"start_testcase", testcase("tc")}});
    NodePtr tc = current(*parent);
    // A text result fails the request's own table: no misfit, nothing stopped.
    EXPECT_EQ(fault_code([&] { parent->call_named("stop_commonsetup", {{"result", "passed"}}); }), 1);
    EXPECT_FALSE(tc->isstopped());
    EXPECT_EQ(current(*parent), tc);
}

// The stop carries a result that is either of the wrong type or lacks its word; the element it
// names is the one the last step opened.
struct RefusedResultCase {
    const char* what;
    std::vector<Step> opens;  // the last one opens the element to stop
    Step stop;                // with a result set_result or the result element refuses
};

void PrintTo(const RefusedResultCase& c, std::ostream* os) { *os << c.what; }

class RefusedResult : public CaseContexts, public ::testing::WithParamInterface<RefusedResultCase> {};

// A stop whose result is refused fails before anything changes: the element
// stays open and current, and its log is not measured.
TEST_P(RefusedResult, LeavesTheElementAsItWas) {
    const RefusedResultCase& c = GetParam();
    run(*parent, c.opens);
    NodePtr elt = current(*parent);
    // Gives a measurement taken too early something to show: the log has grown by 5 bytes since
    // the start, so a stop that measured before checking the result would change the size.
    append(log, "1234\n");
    EXPECT_EQ(fault_code([&] { run(*parent, {c.stop}); }), 1);
    EXPECT_EQ(current(*parent), elt);
    EXPECT_FALSE(elt->isstopped());
    // A size of -1 stands in a log record whose end has not been measured.
    EXPECT_EQ(elt->get_logfile()->attrs->at("size"), Value(-1));
    EXPECT_EQ(tally(script()->summary()), "");
}

// The right type but without the word, so it gets past a check for a map and must be caught by
// whatever reads the word.
const Map NO_WORD{{"result", Map{{"mode", "auto"}}}};

// One case for each kind that can be stopped with a result, plus the text result for a testcase.
// The steps use "LOG", which run() fills in with the path of the running test.
INSTANTIATE_TEST_SUITE_P(
    Stops, RefusedResult,
    ::testing::Values(
        RefusedResultCase{"testcase_text", {OPEN_TESTCASE}, {"stop_testcase", {{"result", "passed"}}}},
        RefusedResultCase{"testcase_no_word", {OPEN_TESTCASE}, {"stop_testcase", NO_WORD}},
        RefusedResultCase{"subtest", {OPEN_TESTCASE, OPEN_SUBTEST}, {"stop_subtest", NO_WORD}},
        RefusedResultCase{"section", {OPEN_TESTCASE, OPEN_SECTION}, {"stop_casephase", NO_WORD}},
        RefusedResultCase{"common_setup", {{"start_commonsetup", {{"logfilepath", "LOG"}}}}, {"stop_commonsetup", NO_WORD}},
        RefusedResultCase{"common_subsection",
                          {{"start_commonsetup", {{"logfilepath", "LOG"}}}, {"start_sharedstage", {{"name", "sub"}}}},
                          {"stop_sharedstage", NO_WORD}},
        RefusedResultCase{"step", {OPEN_TESTCASE, OPEN_SECTION, {"start_caseact", A_STEP}}, {"stop_caseact", NO_WORD}}),
    [](const auto& info) { return std::string(info.param.what); });

// A testcase start that names a file that does not exist is refused, and must not leave a testcase
// in the testscript or on the client's stack. Once the file exists, the very same start succeeds.
TEST_F(CaseContexts, StartFailingOnTheLogFileLeavesNothingBehind) {
    Map tc = testcase("tc");
    tc.set("logfilepath", (dir / "later.log").string());
    EXPECT_EQ(fault_code([&] { parent->call_named("start_testcase", tc); }), 1);
    EXPECT_TRUE(script()->get("testcases").as_list().empty());
    EXPECT_EQ(current(*parent), script());
    append(dir / "later.log", "x\n");
    parent->call_named("start_testcase", tc);
    // Exactly one testcase: a half-made element left by the refused start would make this 2, or
    // turn the second start into a duplicate.
    ASSERT_EQ(script()->get("testcases").as_list().size(), 1u);

    // The same check one level down, where the holder is a testcase and the file is not created
    // later.
    Map st = subtest("st");
    st.set("logfilepath", (dir / "missing.log").string());
    EXPECT_EQ(fault_code([&] { parent->call_named("start_subtest", st); }), 1);
    auto testcase_elt = std::dynamic_pointer_cast<CaseVerdict>(current(*parent));
    ASSERT_TRUE(testcase_elt);
    EXPECT_TRUE(testcase_elt->get("subtests").as_list().empty());
}

// ---- log offsets of a subtest ----

struct SubtestLogCase {
    const char* logging;  // the testscript's logging mode
    Value size;           // of the subtest's log record after 20 more bytes
};

void PrintTo(const SubtestLogCase& c, std::ostream* os) { *os << c.logging; }

class SubtestLog : public CaseContexts, public ::testing::WithParamInterface<SubtestLogCase> {};

// The subtest's begin is measured before it is linked, so in every mode,
// and a log that cannot be measured refuses it; its size follows the mode.
TEST_P(SubtestLog, BeginIsMeasuredInEveryModeAndSizeFollowsTheMode) {
    // The log holds 100 bytes when the testcase starts and 150 when the subtest does, so the
    // subtest begins at 150. Another 20 bytes follow before its stop: "singlefile" records them as
    // the size, while "filepertestcase" leaves the size at -1.
    const SubtestLogCase& c = GetParam();
    const std::string own = (dir / "own.log").string();
    append(own, std::string(100, 'a'));
    // The testscript of SetUp was started without a logging mode, so it is closed and a second one
    // started that names the mode under test and its own log.
    run(*parent, {{"stop_testscript", {}},
                  {"start_testscript", {{"logfilepath", own}, {"taskid", "t2"}, {"logging", c.logging}}},
                  {"start_testcase", {{"tcid", "tc"}, {"logfilepath", own}}}});
    auto tc = std::dynamic_pointer_cast<CaseVerdict>(current(*parent));
    ASSERT_TRUE(tc);
    append(own, std::string(50, 'b'));
    parent->call_named("start_subtest", {{"subtcid", "st"}, {"logfilepath", own}});
    NodePtr st = current(*parent);
    // Looks the log record up again at each use, so the begin and the size are both read from what
    // the subtest holds at that moment.
    auto record = [&] { return st->get_node<InitInfo>("initinfo")->get_node<LogFile>("logfile")->attrs; };
    EXPECT_EQ(record()->at("begin"), Value(150));
    // The subtest must be linked to the testcase although its log is measured before the linking.
    EXPECT_EQ(st->get_parent(), tc);
    append(own, std::string(20, 'c'));
    parent->call_named("stop_subtest");
    EXPECT_EQ(record()->at("size"), c.size);

    // The measurement comes before the linking, so a file that cannot be measured stops the start
    // while the testcase still has its one subtest.
    EXPECT_EQ(fault_code([&] {
                  parent->call_named("start_subtest", {{"subtcid", "gone"}, {"logfilepath", (dir / "none.log").string()}});
              }),
              1);
    EXPECT_EQ(tc->get("subtests").as_list().size(), 1u) << "the refused subtest is not kept";
    EXPECT_EQ(current(*parent), tc);
}

INSTANTIATE_TEST_SUITE_P(Modes, SubtestLog,
                         ::testing::Values(SubtestLogCase{"singlefile", Value(20)},
                                           SubtestLogCase{"filepertestcase", Value(-1)}),
                         [](const auto& info) { return std::string(info.param.logging); });

// ---- duplicates ----

struct DuplicateCase {
    // Names the element's kind; the instantiation adds "_strict" or "_lenient" to it, because
    // every case runs in both modes.
    const char* what;
    std::vector<Step> before;  // opens the holder, then opens and closes the element
    Step again;                // the same id once more, with a changed attribute
    const char* message;       // the warning text
    // Reads the changed attribute of the first element, and its new value.
    std::function<Value(CaseContexts&)> changed;
    Value expected;
};

void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.what; }

// The second value of the tuple is true for the strict mode.
class Duplicates : public CaseContexts, public ::testing::WithParamInterface<std::tuple<DuplicateCase, bool>> {};

// Called while the tests are registered, before any fixture exists, so it gets the placeholder
// "LOG" and run() puts the real path in later. The readers take the fixture as an argument for the
// same reason.
std::vector<DuplicateCase> duplicate_cases(const std::string& lp) {
    Map st{{"subtcid", "st"}, {"logfilepath", lp}};
    Map sec{{"sectionid", "sec"}, {"logfilepath", lp}};
    Map stp{{"id", "s"}, {"index", "1"}, {"name", "s"}, {"continue_", true}, {"logfilepath", lp}};
    Map tc{{"tcid", "tc"}, {"logfilepath", lp}};
    // Takes its map by value, so the base map stays as it is for the first start, and the second
    // differs in this one attribute.
    auto renamed = [](Map m, const char* key, const char* value) {
        m.set(key, value);
        return m;
    };
    // Reads the element at index 0, so a second element linked next to it could not pass for the
    // updated first one. The lambdas below capture this one by copy, since it is gone when the
    // function returns.
    auto first_testcase = [](CaseContexts& t) {
        return t.script()->get("testcases").as_list().at(0).node_as<CaseVerdict>();
    };
    // Each message names the kind, the repeated id and the holder, and the holder's form differs:
    // a testcase shows its id, a section its tag and name.
    return {
        {"testcase",
         {{"start_testcase", tc}, {"stop_testcase", {}}},
         {"start_testcase", renamed(tc, "name", "renamed")},
         "DUPLICATE_ID. A CaseVerdict with ID tc already exists in TestScript.",
         [=](CaseContexts& t) { return first_testcase(t)->name(); },
         "renamed"},
        {"subtest",
         {{"start_testcase", tc}, {"start_subtest", st}, {"stop_subtest", {}}},
         {"start_subtest", renamed(st, "name", "renamed")},
         "DUPLICATE_ID. A PartVerdict with ID st already exists in Testcase(id=tc).",
         [=](CaseContexts& t) { return first_testcase(t)->get_subtest("st")->name(); },
         "renamed"},
        {"section",
         {{"start_testcase", tc}, {"start_casephase", sec}, {"stop_casephase", {}}},
         {"start_casephase", renamed(sec, "description", "again")},
         "DUPLICATE_ID. A CasePhase with ID sec already exists in Testcase(id=tc).",
         [=](CaseContexts& t) { return first_testcase(t)->get_casephase("sec")->description(); },
         "again"},
        {"common_subsection",
         {{"start_commonsetup", {{"logfilepath", lp}}}, {"start_sharedstage", {{"name", "sub"}}},
          {"stop_sharedstage", {}}},
         {"start_sharedstage", {{"name", "sub"}, {"description", "again"}}},
         "DUPLICATE_ID. A SharedStage with ID sub already exists in CasePhase(tag='commonSetup', "
         "name='commonSetup').",
         [=](CaseContexts& t) {
             // The subsection is looked up as "sub" although just a name was sent: without an id
             // of its own it goes by its name.
             auto section = t.script()->get_casephase("commonSetup");
             return std::dynamic_pointer_cast<CasePhase>(section)->get_sharedstage("sub")->get("description");
         },
         "again"},
        {"step",
         {{"start_testcase", tc}, {"start_casephase", sec}, {"start_caseact", stp}, {"stop_caseact", {}}},
         {"start_caseact", renamed(stp, "index", "9")},
         "DUPLICATE_ID. A CaseAct with ID s already exists in CasePhase(tag='section', name='sec').",
         [=](CaseContexts& t) { return first_testcase(t)->get_casephase("sec")->get_caseact("s")->get("index"); },
         "9"},
    };
}

// In both modes the repeated start writes its changed attribute to the existing element and logs
// the message. The strict mode also answers with a fault, the lenient mode does not.
TEST_P(Duplicates, UpdateTheFirstAndPushNothing) {
    // Named variables, not a structured binding: clang 14's lambdas cannot capture those.
    const auto& c = std::get<0>(GetParam());
    const bool strict = std::get<1>(GetParam());
    if (!strict) lenient();
    run(*parent, c.before);
    // The element was opened and closed by the steps before, so this is its holder, and it must
    // still be current after the repeated start.
    NodePtr before = current(*parent);
    if (strict) {
        std::string text = fault_text([&] { run(*parent, {c.again}); });
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    } else {
        EXPECT_EQ(fault_code([&] { run(*parent, {c.again}); }), 0);
    }
    EXPECT_NE(live.log_text().find(c.message), std::string::npos);
    EXPECT_EQ(current(*parent), before) << "nothing pushed, nothing stopped";
    // Checked in the strict mode too: the update is made even though the request itself fails.
    EXPECT_EQ(c.changed(*this), c.expected);
    // Sets a duplicate apart from a misfit, after which the strict mode answers the same call with
    // fault 108.
    EXPECT_EQ(fault_code([&] { parent->call_named("set_result", with_result("passed")); }), 0)
        << "a duplicate leaves the client alive";
}

// Combine crosses the five cases with both modes, which makes ten tests.
INSTANTIATE_TEST_SUITE_P(StrictAndLenient, Duplicates,
                         ::testing::Combine(::testing::ValuesIn(duplicate_cases("LOG")),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).what) +
                                    (std::get<1>(info.param) ? "_strict" : "_lenient");
                         });

// ---- misfits ----

struct MisfitCase {
    const char* what;
    // Run by the parent first. Left empty, the parent's testscript is the context the child starts
    // in.
    std::vector<Step> parent_steps;
    std::vector<Step> child_steps;  // the child's own contexts, inside the parent's
    Step request;                   // sent by the child
    const char* message;
};

void PrintTo(const MisfitCase& c, std::ostream* os) { *os << c.what; }

class Misfits : public CaseContexts, public ::testing::WithParamInterface<MisfitCase> {};

// The parent and the child each have contexts open, so the test can tell whose are stopped: those
// of the child that sent the request are, those of the parent are not.
TEST_P(Misfits, StrictFailsAndStopsTheCaller) {
    const MisfitCase& c = GetParam();
    run(*parent, c.parent_steps);
    run(*child, c.child_steps);
    // The child's innermost context, kept because after the failure it can no longer be found
    // through the child.
    NodePtr own = current(*child);
    std::string text = fault_text([&] { run(*child, {c.request}); });
    // The prefix names the sender, process 2 on host h, although some of the contexts involved
    // belong to the parent.
    EXPECT_NE(text.find(std::string("In process 2 on h: ") + c.message), std::string::npos) << text;
    EXPECT_NE(live.log_text().find(c.message), std::string::npos);
    EXPECT_TRUE(own->isstopped()) << "the caller's own contexts are stopped";
    // Fault 108 is the answer to a caller that is no client: the strict mode has dropped the child
    // along with its contexts.
    EXPECT_EQ(fault_code([&] { child->call_named("set_result", with_result("passed")); }), 108);
    EXPECT_FALSE(current(*parent)->isstopped()) << "the parent's contexts stay open";
}


// Four starts inside a context that cannot hold them, then three stops that do not match the
// current context. The text names the class asked for and the context it met, so a wrong choice of
// either shows. In common_stop_on_another_tag the class does match and the tag alone is wrong.
INSTANTIATE_TEST_SUITE_P(
    Requests, Misfits,
    ::testing::Values(
        MisfitCase{"step_in_common_section",
                   {},
                   {{"start_commonsetup", {{"logfilepath", "LOG"}}}},
                   {"start_caseact", A_STEP},
                   "INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.testscript.caseact.CaseAct'> context "
                   "inside CasePhase(tag='commonSetup', name='commonSetup')."},
        MisfitCase{"subtest_in_section",
                   {OPEN_TESTCASE},
                   {OPEN_SECTION},
                   {"start_subtest", {{"subtcid", "st"}, {"logfilepath", "LOG"}}},
                   "INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.testscript.partverdict.PartVerdict'> "
                   "context inside CasePhase(tag='section', name='mine')."},
        MisfitCase{"subsection_in_plain_section",
                   {OPEN_TESTCASE},
                   {OPEN_SECTION},
                   {"start_sharedstage", {{"name", "sub"}}},
                   "INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.testscript.sharedstage.SharedStage'> "
                   "context inside CasePhase(tag='section', name='mine')."},
        MisfitCase{"subsection_in_subsection",
                   {},
                   {{"start_commonsetup", {{"logfilepath", "LOG"}}}, {"start_sharedstage", {{"name", "sub"}}}},
                   {"start_sharedstage", {{"name", "sub2"}}},
                   "INVALID_START_REQUEST. Cannot start <class 'zorvat.ledgra.testscript.sharedstage.SharedStage'> "
                   "context inside SubSection(id='sub', name='sub')."},
        MisfitCase{"common_stop_on_another_tag",
                   {OPEN_TESTCASE},
                   {OPEN_SECTION},
                   {"stop_commonverify", {}},
                   "INVALID_STOP_REQUEST. Received stop request for "
                   "<class 'zorvat.ledgra.testscript.casephase.CasePhase'> in a CasePhase(tag='section', "
                   "name='mine') context."},
        MisfitCase{"step_stop_in_section",
                   {OPEN_TESTCASE},
                   {OPEN_SECTION},
                   {"stop_caseact", {}},
                   "INVALID_STOP_REQUEST. Received stop request for "
                   "<class 'zorvat.ledgra.testscript.caseact.CaseAct'> in a CasePhase(tag='section', "
                   "name='mine') context."},
        MisfitCase{"section_stop_in_step",
                   {OPEN_TESTCASE},
                   {OPEN_SECTION, {"start_caseact", A_STEP}},
                   {"stop_casephase", {}},
                   "INVALID_STOP_REQUEST. Received stop request for "
                   "<class 'zorvat.ledgra.testscript.casephase.CasePhase'> in a CaseAct context."}),
    [](const auto& info) { return std::string(info.param.what); });

// Three stops empty the parent's stack, so a client below it has no context at all. The message
// then says None, and building it must not depend on a node being there.
TEST_F(CaseContexts, CommonStopWithoutAnyContextIsAMisfitNotACrash) {
    parent->call_named("stop_testscript");
    parent->call_named("stop_taskrun");
    parent->call_named("stop_testsuite");
    for (const char* stop : {"stop_commonverify", "stop_commoncleanup", "stop_commonsetup", "stop_commonmodify"}) {
        // A fresh client for each request, with a process name made from it, because the strict
        // mode drops a client after its misfit and a second request from it would get fault 108
        // instead.
        auto c = live.client("h", std::string("n-") + stop);
        c->register_client("h", "1");
        std::string text = fault_text([&] { c->call_named(stop); });
        // The class is still CasePhase, the kind that all four requests would stop.
        EXPECT_NE(text.find("CasePhase'> in a None context."), std::string::npos) << stop << ": " << text;
    }
}

// ---- log paths holding a NUL ----

// "LOG@NUL@zzz" stands for the client log followed by a NUL and "zzz": cut
// at the NUL it names the client log, which exists.
const char* const LOG_NUL = "LOG@NUL@zzz";

struct NulPathCase {
    const char* what;
    std::vector<Step> before;  // sent first, with the log path as it is
    Step request;              // sent with each "LOG@NUL@" as the log path and a NUL
    const char* key;           // the path's key
};

void PrintTo(const NulPathCase& c, std::ostream* os) { *os << c.what; }

// Sends its requests as raw bodies, because the reference to a NUL has to be written into the XML
// itself.
class NulPaths : public CaseContexts, public ::testing::WithParamInterface<NulPathCase> {
public:
    // Sends the request with "LOG@NUL@" in its body written as the client
    // log and &#0;; the fault's code and text (0 and "" when it answered).
    std::pair<int64_t, std::string> send_with_nul(RpcClient& c, const Step& step) {
        // The values are copied so that the caller's keys can be added. They are put in by hand
        // here, since the body is not sent through call_named.
        Map args = step.second;
        args.set("clienthost", c.clienthost());
        args.set("pid", c.pid());
        // Encoded first and changed afterwards: an "&#0;" placed in the value would have its
        // ampersand escaped and arrive as plain text.
        std::string body = platform::rpc::encode_call(step.first, List{Value(std::move(args))});
        // The 8 is the length of "LOG@NUL@", so "LOG@NUL@zzz" becomes the log path, "&#0;" and
        // "zzz". The loop ends because the text put in does not hold the marker. It works on the
        // whole body, so a path nested inside another map is reached as well.
        for (size_t at; (at = body.find("LOG@NUL@")) != std::string::npos;) body.replace(at, 8, lp + "&#0;");
        auto answer = c.exchange("POST", "/RPC2", body);
        // XML-RPC carries a fault in an ordinary 200 answer, so the status says nothing about
        // whether the request was refused.
        EXPECT_EQ(answer.status, 200);
        platform::rpc::Response response = platform::rpc::parse_response(answer.body);
        if (!response.is_fault) return {0, ""};
        return {response.fault_code, platform::text_form(response.fault_string)};
    }
};

// A path the server would open, cut at the NUL by the system calls, would
// name another file. A NUL cannot reach a request: the reference to it is
// refused with the body, before anything opens the path, and the report and
// the caller's contexts stay as they were.
TEST_P(NulPaths, AreRefusedBeforeAnythingOpensThemAndChangeNothing) {
    // The steps before the request use the ordinary path. The current context and the whole report
    // are then compared across the one request that holds the NUL.
    const NulPathCase& c = GetParam();
    run(*parent, c.before);
    NodePtr before = current(*parent);
    // The report's text stands for the tree: an element or value that the refused request added
    // would show as a difference.
    const std::string report = resultsdetails_text(*live.server._ledgra).text;
    auto [code, text] = send_with_nul(*parent, c.request);
    // The fault comes from parsing the body, so it is the same for every request in the table,
    // whatever its handler would have checked.
    EXPECT_EQ(code, 1);
    EXPECT_NE(text.find("MessageError"), std::string::npos) << text;
    EXPECT_NE(text.find("not well-formed XML: reference to invalid character number"), std::string::npos) << text;
    EXPECT_EQ(current(*parent), before);
    EXPECT_FALSE(before->isstopped());
    EXPECT_EQ(resultsdetails_text(*live.server._ledgra).text, report);
    EXPECT_EQ(testing_support::read_file(log), "start\n") << "the file the cut path names is left alone";
}

// Stops the testscript of SetUp, so that the job run is current and another testscript could be
// started.
const Step TO_TASKRUN[] = {{"stop_testscript", {}}};
const Map NUL_TESTCASE{{"tcid", "tc"}, {"logfilepath", LOG_NUL}};

// Covers paths sent as "logfilepath", as "filepath" inside a log record, and as the "file" of the
// log view. Several starts would not fit their context or would open a handler's section; the
// refusal has to come before any of that matters.
INSTANTIATE_TEST_SUITE_P(
    Requests, NulPaths,
    ::testing::Values(
        NulPathCase{"testscript", {TO_TASKRUN[0]}, {"start_testscript", {{"logfilepath", LOG_NUL}}}, "logfilepath"},
        NulPathCase{"testcase", {}, {"start_testcase", NUL_TESTCASE}, "logfilepath"},
        NulPathCase{"subtest",
                    {OPEN_TESTCASE},
                    {"start_subtest", {{"subtcid", "st"}, {"logfilepath", LOG_NUL}}},
                    "logfilepath"},
        // Without a testcase the start is a misfit, which stops a strict caller:
        // the path is refused first.
        NulPathCase{"subtest_outside_a_testcase",
                    {},
                    {"start_subtest", {{"subtcid", "st"}, {"logfilepath", LOG_NUL}}},
                    "logfilepath"},
        NulPathCase{"section",
                    {OPEN_TESTCASE},
                    {"start_casephase", {{"sectionid", "sec"}, {"logfilepath", LOG_NUL}}},
                    "logfilepath"},
        NulPathCase{"common_section", {}, {"start_commonsetup", {{"logfilepath", LOG_NUL}}}, "logfilepath"},
        NulPathCase{"common_section_inside_a_testcase",
                    {OPEN_TESTCASE},
                    {"start_commonsetup", {{"logfilepath", LOG_NUL}}},
                    "logfilepath"},
        NulPathCase{"common_cleanup", {}, {"start_commoncleanup", {{"logfilepath", LOG_NUL}}}, "logfilepath"},
        NulPathCase{"common_subsection",
                    {{"start_commonsetup", {{"logfilepath", "LOG"}}}},
                    {"start_sharedstage", {{"name", "sub"}, {"logfilepath", LOG_NUL}}},
                    "logfilepath"},
        NulPathCase{"step",
                    {OPEN_TESTCASE, {"start_casephase", {{"sectionid", "sec"}, {"logfilepath", "LOG"}}}},
                    {"start_caseact",
                     {{"id", "s"}, {"index", "1"}, {"name", "s"}, {"continue_", true}, {"logfilepath", LOG_NUL}}},
                    "logfilepath"},
        NulPathCase{"handler_section",
                    {},
                    {"start_pretesthandler", {{"name", "h"}, {"logfilepath", LOG_NUL}}},
                    "logfilepath"},
        NulPathCase{"handler_section_whose_start_is_not_checked",
                    {OPEN_TESTCASE},
                    {"start_posttestcasehandler", {{"name", "h"}, {"logfilepath", LOG_NUL}}},
                    "logfilepath"},
        NulPathCase{"log_record_of_a_testcase",
                    {OPEN_TESTCASE},
                    {"set_attribute", {{"logfile", Map{{"filepath", LOG_NUL}}}}},
                    "filepath"},
        NulPathCase{"log_record_of_a_section",
                    {OPEN_TESTCASE, {"start_casephase", {{"sectionid", "sec"}, {"logfilepath", "LOG"}}}},
                    {"set_attribute", {{"logfile", Map{{"filepath", LOG_NUL}}}}},
                    "filepath"},
        NulPathCase{"log_view_page", {}, {"generate_html_logs", {{"file", LOG_NUL}}}, "file"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- starts that open or change nothing ----

// How a start answers once one of its values is changed.
enum class Answer {
    Opens,          // the element opens, pushed and linked
    Refused,        // fault 1 from a check
    UnknownClient,  // fault 108: a caller of none is no client
    Misfit,         // an invalid start, run in the lenient mode: a warning
};

// One start with one change. The same start without the change must open, which is how the test
// tells the effect of the change from that of the setup.
struct StartCase {
    // Put together by start_cases from the request and the key, so it is an owned string and not a
    // literal as in the other case structs.
    std::string what;
    std::vector<Step> before;  // opens the holder
    Step start;                // opens on its own
    const char* stop;          // closes what it opens
    Map change;                // merged into the start's values
    Answer answer;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.what; }

class Starts : public CaseContexts, public ::testing::WithParamInterface<StartCase> {
public:
    // The report and the rerun answer, which a start that fails must leave as they were.
    std::pair<std::string, Value> tree() {
        // Two views of the same tree, so a change that one of them does not write can still show
        // in the other.
        return {resultsdetails_text(*live.server._ledgra).text, parent->call("get_rerun_info", List{Value()})};
    }
};

// A start that opens takes its element whole (a log path of none is the
// empty path, whose begin is 0); one that fails, at its own check or at
// the new element's, leaves the report as it was, and the same start with
// the value corrected then opens once, no duplicate of a half-made element.
TEST_P(Starts, OpenWholeOrChangeNothing) {
    // Runs the changed start and follows one of two paths. If it should open, the new element, its
    // log record and its stop are checked. Otherwise nothing may have changed, and the unchanged
    // start must then open at once.
    const StartCase& c = GetParam();
    // In the strict mode the misfit would stop the caller, and the corrected start at the end
    // would then have no client to run in.
    if (c.answer == Answer::Misfit) lenient();
    run(*parent, c.before);
    const NodePtr holder = current(*parent);
    const auto before = tree();
    // Works on a copy, because the start as written is sent again at the end.
    Map changed = c.start.second;
    for (const auto& [key, value] : c.change) changed.set(key, value);
    const int64_t code = fault_code([&] { run(*parent, {{c.start.first, changed}}); });

    if (c.answer == Answer::Opens) {
        ASSERT_EQ(code, 0);
        NodePtr opened = current(*parent);
        ASSERT_NE(opened, holder);
        EXPECT_EQ(opened->get_parent(), holder);
        // In the opening cases a change of this key is a path of none, so the record must hold the
        // empty path and begin 0. With another key changed, the path is the client log and the
        // begin its 6 bytes. That holds for the subsection too, which sends no path of its own.
        const Value* path = c.change.find("logfilepath");
        auto record = opened->get_logfile();
        EXPECT_EQ(record->get("filepath"), Value(path ? "" : lp));
        EXPECT_EQ(record->attrs->at("begin"), Value(path ? 0 : 6));  // the client log holds "start\n"
        EXPECT_EQ(fault_code([&] { parent->call_named(c.stop); }), 0);
        EXPECT_TRUE(opened->isstopped());
        EXPECT_EQ(current(*parent), holder);
        // The element now holds a value of none, and both reports must still be able to write it.
        EXPECT_NO_THROW(tree());
        return;
    }
    // Refused gives 1 and an unknown client 108. A misfit gives 0, because the lenient mode
    // answers it with a warning in place of a fault.
    EXPECT_EQ(code, c.answer == Answer::Refused ? 1 : c.answer == Answer::UnknownClient ? 108 : 0);
    EXPECT_EQ(current(*parent), holder);
    const auto after = tree();
    EXPECT_EQ(after.first, before.first);
    EXPECT_EQ(after.second, before.second);
    // Had the failed start left an element behind, this one would repeat its id and be reported as
    // a duplicate.
    EXPECT_EQ(fault_code([&] { run(*parent, {c.start}); }), 0) << "the corrected start is no duplicate";
    EXPECT_NE(current(*parent), holder);
}

// Turns each request into several cases: one for each key sent as none, two for the caller's own
// keys, and one for each refused value. The step, with five keys and one refused value, gives 5 +
// 2 + 1 = 8.
std::vector<StartCase> start_cases() {
    struct Request {
        const char* what;
        std::vector<Step> before;
        Step start;
        const char* stop;
        // Sent as none, besides pid and clienthost: the mandatory keys (and
        // the subsection's optional log path).
        std::vector<const char*> none_keys;
        // Values the new element's setter refuses, after the request's own check.
        std::vector<std::pair<const char*, Map>> refused;
    };
    const Step open_common{"start_commonsetup", {{"logfilepath", "LOG"}}};
    const Map log{{"logfilepath", "LOG"}};
    const Map no_value{{"result", Map{{"mode", "auto"}}}};
    const std::vector<Request> requests = {
        {"section_in_testcase", {OPEN_TESTCASE}, OPEN_SECTION, "stop_casephase", {"sectionid", "logfilepath"},
         {{"extra_description_list", {{"extra", Map{{"description", List{Value("a")}}}}}}}},
        {"section_in_subtest", {OPEN_TESTCASE, OPEN_SUBTEST}, OPEN_SECTION, "stop_casephase",
         {"sectionid", "logfilepath"}, {{"result_without_value", no_value}}},
        {"section_in_testscript",
         {},
         {"start_casephase", {{"sectionid", "commonVerify"}, {"logfilepath", "LOG"}}},
         "stop_casephase",
         {"sectionid", "logfilepath"},
         {{"xref_line_text", {{"xref", Map{{"line", "12"}}}}}}},
        {"commonsetup", {}, open_common, "stop_commonsetup", {"logfilepath"},
         // An extra of none leaves the new section no map for the description.
         {{"extra_none_with_description", {{"extra", Value()}, {"description", "d"}}}}},
        {"commonverify", {}, {"start_commonverify", log}, "stop_commonverify", {"logfilepath"}, {}},
        {"commonmodify", {}, {"start_commonmodify", log}, "stop_commonmodify", {"logfilepath"}, {}},
        {"commoncleanup", {}, {"start_commoncleanup", log}, "stop_commoncleanup", {"logfilepath"},
         {{"checkpoint_name_list", {{"checkpoint", Map{{"name", List{}}}}}}}},
        {"step", {OPEN_TESTCASE, OPEN_SECTION}, {"start_caseact", A_STEP}, "stop_caseact",
         {"id", "index", "logfilepath", "name", "continue_"}, {{"result_without_value", no_value}}},
        {"subsection", {open_common}, {"start_sharedstage", {{"name", "sub"}}}, "stop_sharedstage",
         {"name", "logfilepath"}, {{"id_value_number", {{"id", Map{{"idtypevalue", 5}}}}}}},
    };
    std::vector<StartCase> out;
    for (const Request& r : requests) {
        // The case name joins request, key and "none", as in step_index_none. All of these open
        // except the section of a testscript without its id, which has no common section to stand
        // for.
        for (const char* key : r.none_keys) {
            // In a testscript an id of none names no common section.
            bool misfit = std::string(key) == "sectionid" && std::string(r.what) == "section_in_testscript";
            out.push_back({std::string(r.what) + "_" + key + "_none", r.before, r.start, r.stop, {{key, Value()}},
                           misfit ? Answer::Misfit : Answer::Opens});
        }
        // Without a process or a host the caller cannot be found, whatever else the request holds,
        // so each request answers with fault 108.
        for (const char* key : {"pid", "clienthost"})
            out.push_back({std::string(r.what) + "_" + key + "_none", r.before, r.start, r.stop, {{key, Value()}},
                           Answer::UnknownClient});
        for (const auto& [what, change] : r.refused)
            out.push_back({std::string(r.what) + "_" + what, r.before, r.start, r.stop, change, Answer::Refused});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Requests, Starts, ::testing::ValuesIn(start_cases()),
                         [](const auto& info) { return info.param.what; });

// A common section's description of none reads as the empty text: the
// diagnostics report trims it and the detailed report writes an empty
// description for it.
struct NoneDescriptionCase {
    // The none arrives either with the start or through a later set_attribute, which `set` holds.
    const char* what;
    Step open;
    Map set;  // then sent to set_attribute, unless empty
    // Both the tag in the diagnostics report and the element's name in the detailed one.
    const char* tag;
};

void PrintTo(const NoneDescriptionCase& c, std::ostream* os) { *os << c.what; }

class NoneDescription : public CaseContexts, public ::testing::WithParamInterface<NoneDescriptionCase> {};

// Sets the description to none, closes everything up to the job run, and reads the section back
// from both reports.
TEST_P(NoneDescription, IsTheEmptyTextInEveryReport) {
    const NoneDescriptionCase& c = GetParam();
    run(*parent, {c.open});
    if (!c.set.empty()) parent->call_named("set_attribute", c.set);
    // stop_casephase closes the common section here, although it was opened by its own start
    // request.
    run(*parent, {{"stop_casephase", {}}, {"stop_testscript", {}}, {"stop_taskrun", {}}});

    Value diagnostics;
    // The expected fault text is empty, so a failing report shows its message here instead of
    // ending the test with an exception.
    ASSERT_EQ(fault_text([&] { diagnostics = parent->call_named("generate_diagnostics_report"); }), "");
    // The diagnostics report lists a common section among the testcases. No testcase was opened,
    // so it is the one entry.
    const List& cases = diagnostics.as_map().at("taskrun").as_list().at(0).as_map().at("testcases").as_list();
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0].as_map().at("tag"), Value(c.tag));
    EXPECT_EQ(cases[0].as_map().at("description"), Value(""));

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(resultsdetails_text(*live.server._ledgra).text.c_str()));
    pugi::xml_node section = doc.select_node((std::string("//") + c.tag).c_str()).node();
    ASSERT_TRUE(section);
    // Needed besides the comparison below, because child_value gives an empty text for an absent
    // element as well as for an empty one.
    ASSERT_TRUE(section.child("description")) << "an empty description element";
    EXPECT_STREQ(section.child_value("description"), "");
    // The empty description must also stand in its usual place, directly after the name.
    EXPECT_EQ(std::string(section.child("description").previous_sibling().name()), "name");
}

// Sent inside "extra" by the cases below, not as a description of its own at the top of the
// values.
const Map NONE_DESCRIPTION{{"description", Value()}};

// The third case first gives the section a real description, "first", so there the none has to
// replace a text and not just fill a gap.
INSTANTIATE_TEST_SUITE_P(
    Sections, NoneDescription,
    ::testing::Values(
        NoneDescriptionCase{
            "commonsetup_start", {"start_commonsetup", {{"logfilepath", "LOG"}, {"extra", NONE_DESCRIPTION}}}, {},
            "commonSetup"},
        NoneDescriptionCase{
            "commoncleanup_start", {"start_commoncleanup", {{"logfilepath", "LOG"}, {"extra", NONE_DESCRIPTION}}}, {},
            "commonCleanup"},
        NoneDescriptionCase{"commonsetup_set_attribute",
                            {"start_commonsetup", {{"logfilepath", "LOG"}, {"description", "first"}}},
                            {{"extra", NONE_DESCRIPTION}},
                            "commonSetup"},
        NoneDescriptionCase{"commoncleanup_set_attribute",
                            {"start_commoncleanup", {{"logfilepath", "LOG"}}},
                            {{"extra", Map{{"description", Value()}, {"module", "m"}}}},
                            "commonCleanup"}),
    [](const auto& info) { return std::string(info.param.what); });

// Only a plain section takes a name; the others ignore a name of any kind
// and keep the rest of the values. The common section starts and the
// testcase's own table for a new section type `name` as a text
// themselves, before any section is made.
struct SectionNameCase {
    // The steps before open the holder for a start, or the section itself for a set_attribute.
    const char* what;
    std::vector<Step> before;
    Step request;      // sent with {name: 5, description: "kept"} added
    Value name_after;  // of the current section; none when refused
};

void PrintTo(const SectionNameCase& c, std::ostream* os) { *os << c.what; }

class SectionNames : public CaseContexts, public ::testing::WithParamInterface<SectionNameCase> {};

// Sends the number 5 as a name together with a valid description. Where names are ignored the
// section keeps its fixed name but must take the description; where the request checks the name,
// neither may be kept.
TEST_P(SectionNames, AreCheckedOnlyWhereTheyAreKept) {
    const SectionNameCase& c = GetParam();
    run(*parent, c.before);
    const NodePtr before = current(*parent);
    const std::string report = resultsdetails_text(*live.server._ledgra).text;
    Map args = c.request.second;
    args.set("name", 5);
    args.set("description", "kept");
    const std::string text = fault_text([&] { run(*parent, {{c.request.first, args}}); });
    // Nil stands for a refusal, which is possible because no accepted case leaves a section
    // without a name.
    if (c.name_after.is_nil()) {
        EXPECT_TRUE(testing_support::fault_is(text, "TypeMismatchError'>:Expecting str, Got int, for name")) << text;
        // For a start this shows that no section was opened, and the report below that none was
        // linked either.
        EXPECT_EQ(current(*parent), before);
        EXPECT_EQ(resultsdetails_text(*live.server._ledgra).text, report);
        return;
    }
    EXPECT_EQ(text, "");
    auto section = std::dynamic_pointer_cast<CasePhase>(current(*parent));
    ASSERT_TRUE(section);
    // For a plain section this is the number 5 itself, for the others the name that goes with
    // their kind.
    EXPECT_EQ(section->get("name"), c.name_after);
    EXPECT_EQ(section->description(), Value("kept"));
}

// A plain section's name is kept as sent, of any kind the detailed report
// can write: in its text form, and left out when it is none. A list or a
// map is refused before anything is kept.
struct PlainNameCase {
    const char* what;
    Value name;
    const char* written;  // the section's <name> element; null when left out
    // Told apart from a null `written`, which the accepted name of none has as well.
    bool refused = false;
};

void PrintTo(const PlainNameCase& c, std::ostream* os) { *os << c.what; }

class PlainSectionNames : public CaseContexts, public ::testing::WithParamInterface<PlainNameCase> {};

// Sends the name with a description, so a refused name can show that the whole request was dropped
// and not just the one value.
TEST_P(PlainSectionNames, AreKeptAsSentUnlessTheReportCannotWriteThem) {
    const PlainNameCase& c = GetParam();
    run(*parent, {OPEN_TESTCASE, OPEN_SECTION});
    auto section = std::dynamic_pointer_cast<CasePhase>(current(*parent));
    ASSERT_TRUE(section);
    const std::string report = resultsdetails_text(*live.server._ledgra).text;
    const std::string text = fault_text([&] {
        parent->call_named("set_attribute", {{"name", c.name}, {"description", "kept?"}});
    });
    if (c.refused) {
        EXPECT_TRUE(testing_support::fault_is(text, "TypeMismatchError")) << text;
        EXPECT_EQ(resultsdetails_text(*live.server._ledgra).text, report) << "nothing kept";
        return;
    }
    EXPECT_EQ(text, "");
    EXPECT_EQ(section->get("name"), c.name);
    // The kind is compared by itself, so a name that was turned into its text form on the way in
    // would show here.
    EXPECT_EQ(section->get("name").kind(), c.name.kind());
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(resultsdetails_text(*live.server._ledgra).text.c_str()));
    // The section is found under its testcase, and the description proves that it is the one just
    // changed.
    pugi::xml_node written = doc.select_node("//testcase/section").node();
    ASSERT_TRUE(written);
    EXPECT_EQ(written.child("description").text().as_string(), std::string("kept?"));
    // A null means that the element must be absent, which an empty text could not tell from an
    // empty element.
    if (c.written)
        EXPECT_EQ(written.child("name").text().as_string(), std::string(c.written));
    else
        EXPECT_FALSE(written.child("name")) << "a name of none is left out";
    // Stopped and answered for as any section is.
    parent->call_named("stop_casephase", with_result("passed"));
    parent->call_named("stop_testcase");
    // The results request goes through the closed section as well, and must answer whatever kind
    // its name is.
    EXPECT_EQ(fault_code([&] { parent->call_named("get_results"); }), 0);
}

// Booleans are written as 1 and 0. The last two cases set the refused flag, and their null for
// `written` is not looked at.
INSTANTIATE_TEST_SUITE_P(
    Sections, PlainSectionNames,
    ::testing::Values(PlainNameCase{"text", "First", "First"}, PlainNameCase{"number", 5, "5"},
                      PlainNameCase{"real", 2.5, "2.5"}, PlainNameCase{"true", true, "1"},
                      PlainNameCase{"false", false, "0"}, PlainNameCase{"none", Value(), nullptr},
                      PlainNameCase{"list", List{"a"}, nullptr, true},
                      PlainNameCase{"map", Map{{"a", 1}}, nullptr, true}),
    [](const auto& info) { return std::string(info.param.what); });

// Sections with this id and with "cleanup" keep the id as their name, unlike OPEN_SECTION, whose
// id "mine" makes it a plain one.
const Step OPEN_SETUP{"start_casephase", {{"sectionid", "setup"}, {"logfilepath", "LOG"}}};
const Step OPEN_CLEANUP{"start_casephase", {{"sectionid", "cleanup"}, {"logfilepath", "LOG"}}};
// Without values, because the test adds the name and the description itself.
const Step SET_ATTRIBUTE{"set_attribute", {}};

// The way in decides whether the name is checked. A commonVerify opened by start_casephase ignores
// the 5, while start_commonverify refuses it. In the same way a setup section ignores it in
// set_attribute, but its start in a testcase refuses it.
INSTANTIATE_TEST_SUITE_P(
    Sections, SectionNames,
    ::testing::Values(
        SectionNameCase{"setup_set_attribute", {OPEN_TESTCASE, OPEN_SETUP}, SET_ATTRIBUTE, "setup"},
        SectionNameCase{"cleanup_set_attribute", {OPEN_TESTCASE, OPEN_CLEANUP}, SET_ATTRIBUTE, "cleanup"},
        SectionNameCase{"commonsetup_set_attribute",
                        {{"start_commonsetup", {{"logfilepath", "LOG"}}}},
                        SET_ATTRIBUTE,
                        "commonSetup"},
        SectionNameCase{"commoncleanup_start", {}, {"start_commoncleanup", {{"logfilepath", "LOG"}}}, "commonCleanup"},
        SectionNameCase{"commonverify_through_start_casephase",
                        {},
                        {"start_casephase", {{"sectionid", "commonVerify"}, {"logfilepath", "LOG"}}},
                        "commonVerify"},
        SectionNameCase{"plain_section_set_attribute", {OPEN_TESTCASE, OPEN_SECTION}, SET_ATTRIBUTE, 5},
        SectionNameCase{"commonverify_start", {}, {"start_commonverify", {{"logfilepath", "LOG"}}}, Value()},
        SectionNameCase{"setup_start_in_testcase", {OPEN_TESTCASE}, OPEN_SETUP, Value()},
        SectionNameCase{"new_section_start_in_testcase", {OPEN_TESTCASE}, OPEN_SECTION, Value()}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- unwinding ----

TEST_F(CaseContexts, LenientStopOfTheTestcaseClosesWhatIsOpenInsideIt) {
    // The first stop meets a step as the current context and changes nothing but the log. When the
    // step has been closed, the current context is the section, and the second stop closes that
    // and the testcase around it.
    lenient();
    run(*parent, {{"start_testcase", testcase("tc")}, {"start_casephase", section("sec")}});
    NodePtr sec = current(*parent);
    run(*parent, {{"start_caseact", step("s")}});
    NodePtr stp = current(*parent);
    // The step stands outside the kind order: the repair cannot start there.
    EXPECT_EQ(parent->call_named("stop_testcase", with_result("passed")), Value());
    // The nil answer alone does not show this, since the stop that does repair also answers nil.
    EXPECT_FALSE(stp->isstopped());
    run(*parent, {{"stop_caseact", {}}});
    EXPECT_EQ(parent->call_named("stop_testcase", with_result("passed")), Value());
    EXPECT_TRUE(sec->isstopped());
    // The testcase has left the stack too, so the parent is back in its testscript.
    EXPECT_EQ(current(*parent), script());
    EXPECT_EQ(tally(script()->summary()), "") << "the repair closes without the result";
}

// The child's own subtest is closed; then its current context is the
// parent's testcase, the named kind, which is stopped once through the
// child and left on the parent's stack.
TEST_F(CaseContexts, LenientStopFromAChildEndsWithTheParentsContextOfTheNamedKind) {
    // The stop names a testcase, but the child's own context is a subtest inside the parent's
    // testcase. The repair therefore crosses from the child's stack to a context that the parent
    // owns.
    lenient();
    run(*parent, {{"start_testcase", testcase("tc")}});
    NodePtr tc = current(*parent);
    run(*child, {{"start_subtest", subtest("st")}});
    NodePtr st = current(*child);
    // The testcase began at byte 6 and the log now ends at byte 11, so stopping it must record a
    // size of 5.
    append(log, "1234\n");
    EXPECT_EQ(child->call_named("stop_testcase", with_result("passed")), Value());
    EXPECT_TRUE(st->isstopped());
    EXPECT_TRUE(tc->isstopped());
    EXPECT_EQ(tc->get_logfile()->attrs->at("size"), Value(5));
    EXPECT_EQ(current(*parent), tc) << "left on the parent's stack";
    EXPECT_EQ(tally(script()->summary()), "") << "the repair closes without the result";
    // The parent's own stop then takes the already stopped testcase off its stack and leads back
    // to the testscript.
    run(*parent, {{"stop_testcase", {}}});
    EXPECT_EQ(current(*parent), script());
}

// Builds three stacks under one client: the child's with subtest, section and two nested steps, a
// second child's with common setup, subsection and step, and the parent's with its testcase.
// Stopping the parent must close them all.
TEST_F(CaseContexts, StoppingAClientClosesEveryKindInnermostFirst) {
    auto second = live.client("h", "3");
    second->register_client("h", "1");
    // Comes before the parent's testcase: a client without contexts works in the parent's current
    // one, so this common setup would otherwise be started inside the testcase.
    run(*second, {{"start_commonsetup", common()}, {"start_sharedstage", {{"name", "sub"}}},
                  {"start_caseact", step("c1")}});
    run(*parent, {{"start_testcase", testcase("tc")}});
    run(*child, {{"start_subtest", subtest("st")}, {"start_casephase", section("sec")}, {"start_caseact", step("s1")},
                 {"start_caseact", step("s2")}});
    // The nodes are collected before the stop, as the clients and their stacks may not be there to
    // ask afterwards.
    std::vector<NodePtr> opened;
    for (const char* pid : {"2", "3"}) {
        const auto& stack = live.server._clients->find_client(Value("h"), Value(pid))->ctx_stack;
        opened.insert(opened.end(), stack.begin(), stack.end());
    }
    NodePtr tc = current(*parent);
    // Marks the end of the log so far, so that stops logged before this point are not taken for
    // those of the unwinding.
    std::string log_before = live.log_text();

    parent->call("stop_client", {"h", "1"});
    for (const NodePtr& ctx : opened) EXPECT_TRUE(ctx->isstopped()) << ctx->repr();
    EXPECT_TRUE(tc->isstopped());
    EXPECT_EQ(tally(script()->summary()), "") << "closed without results";
    // The child's stack from the top down, then the second child's, then the parent's.
    std::string log = live.log_text().substr(log_before.size());
    size_t at = 0;
    // Nine stops are expected: four for the child, three for the second child, and the parent's
    // testcase and testscript. Each stack is closed from its innermost context outwards.
    for (const char* stop : {"stop_caseact", "stop_caseact", "stop_casephase", "stop_subtest", "stop_caseact",
                             "stop_sharedstage", "stop_casephase", "stop_testcase", "stop_testscript"}) {
        // Each search starts after the last find, which enforces the order and makes the two stops
        // of the nested steps match two separate entries. Other log text may stand between them.
        size_t found = log.find(std::string("Entering ") + stop, at);
        ASSERT_NE(found, std::string::npos) << stop << " after offset " << at;
        at = found + 1;
    }
}

}  // namespace
}  // namespace ledgra::case_testing
