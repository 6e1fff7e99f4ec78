// The test-management records built from a report tree made in memory:
// which tests get a record and in what order, their ids, diag texts,
// extra fields, the global fields and the summary sums.
#include <pthread.h>

#include <gtest/gtest.h>

#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "results/summary.hpp"
#include "server/reports/vemo_records.hpp"
#include "testscript/caseact.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/result.hpp"
#include "testsuite/taskrun.hpp"
#include "vemo/vemotraits.hpp"

namespace ledgra {
namespace {

// A stopped testsuite with one job run; testscripts and tests are added by
// each test.
class VemoRecordsTest : public ::testing::Test {
protected:
    // A stop time has to be there before records can be built, so the fixture sets one for every
    // test; AnUnsetStopTimeFailsTheRecords takes it away again.
    VemoRecordsTest() { suite->set("stoptime", platform::get_time()); }

    // The script is linked both ways by hand, up to its run and down from it. Call it several
    // times for several scripts: they share one log path but are separate nodes, kept in the order
    // added.
    std::shared_ptr<TestScript> add_script() {
        auto script = make_node<TestScript>("/logs/script.log", platform::LoggingMode::FilePerTestcase());
        auto run = std::static_pointer_cast<TaskRun>(suite->taskrun());
        script->set_parent(run);
        run->add_testscript(script);
        return script;
    }
    // The cast is unchecked and relies on add_testcase making a CaseVerdict. The returned handle
    // is the node in the tree, so what a test sets on it later shows up in the records.
    std::shared_ptr<CaseVerdict> add_case(const std::shared_ptr<TestScript>& script, const Map& values) {
        return std::static_pointer_cast<CaseVerdict>(script->add_testcase(values));
    }
    // Appends, so two calls on one element keep both texts in call order.
    static void diag(const NodePtr& elt, const char* text) { elt->get_node<RunInfo>("runinfo")->diags()->append(text); }
    // The holder may be a section or another step, which is how the tests build nesting. The id
    // doubles as the name.
    static std::shared_ptr<CaseAct> step(LedgraNode& holder, const char* id) {
        return CaseAct::add_to(holder, Map{{"id", id}, {"name", id}});
    }

    // Builds the records anew from the tree as it stands, so a test that changes the tree has to
    // call this again to see the change.
    VemoResults results() const { return records.generate_vemo_results(*suite); }
    // Keeps the order of the records, so comparing with a list checks which tests got a record and
    // their order at once.
    static std::vector<std::string> ids(const VemoResults& r) {
        std::vector<std::string> out;
        for (const Record& record : r.results) out.push_back(platform::text_form(record.fields.at("id")));
        return out;
    }

    std::shared_ptr<TestSuite> suite = make_node<TestSuite>();
    VemoRecords records{*ledgra_vemo_library(), "host-1"};
};

// A subtest's id is its testcase's id, a dot, its own id and then its own variance in parentheses:
// t1 with s1 and "fast" gives "t1.s1(fast)". The variance "slow" of t1 shows neither in its own id
// nor in those of its subtests.
TEST_F(VemoRecordsTest, SubtestsComeBeforeTheirTestcaseAndCarryItsIdAndTheirVariance) {
    auto script = add_script();
    auto t1 = add_case(script, Map{{"tcid", "t1"}, {"id", Map{{"variance", "slow"}}}});
    // Linked as their start request links them.
    t1->add_subtest(Map{{"subtcid", "s1"}, {"id", Map{{"variance", "fast"}}}})->set_parent(t1);
    t1->add_subtest(Map{{"subtcid", "s2"}})->set_parent(t1);
    add_case(script, Map{{"tcid", "t2"}});
    add_script();  // no testcases, no records
    auto other = add_script();
    add_case(other, Map{{"tcid", "t3"}});
    EXPECT_EQ(ids(results()), (std::vector<std::string>{"t1.s1(fast)", "t1.s2", "t1", "t2", "t3"}));
}

TEST_F(VemoRecordsTest, ATestsuiteWithoutTestscriptsGivesNoResultRecords) {
    EXPECT_TRUE(results().results.empty());
}

// Within a section the walk gives a step's children before the step and the section's own texts
// last: A1 lies in A, so A1, A, B, then S-1 and S-2. Only then does section T follow. Texts are
// joined with line ends, and the section without texts adds no blank line.
TEST_F(VemoRecordsTest, DiagTextsOfStepsComeBeforeTheirHoldersSectionBySection) {
    auto tc = add_case(add_script(), Map{{"tcid", "t1"}});
    auto s = tc->add_casephase(Map{{"sectionid", "S"}});
    diag(s, "S-1");
    diag(s, "S-2");
    auto a = step(*s, "A");
    diag(a, "A");
    diag(step(*a, "A1"), "A1");
    diag(step(*s, "B"), "B");
    auto t = tc->add_casephase(Map{{"sectionid", "T"}});
    diag(t, "T");
    tc->add_casephase(Map{{"sectionid", "empty"}});
    EXPECT_EQ(results().results[0].fields.at("diag"), Value("A1\nA\nB\nS-1\nS-2\nT"));
}

// Runs `fn` on a thread with a stack of `bytes`.
void on_small_stack(size_t bytes, void (*fn)(void*), void* arg) {
    // A thread function takes a single pointer, so the function and its argument travel together
    // in this struct on the caller's stack.
    struct Call {
        void (*fn)(void*);
        void* arg;
    } call{fn, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The size has to be in the attributes before the thread is created; std::thread offers no way
    // to ask for one.
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* c = static_cast<Call*>(p);
                      c->fn(c->arg);
                      return nullptr;
                  },
                  &call),
              0);
    // The thread reads `call` and writes through `arg`, both of which live on waiting stack
    // frames. Joining before the return keeps them alive and makes the thread's writes visible to
    // the caller.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(VemoRecordsTest, NestedStepsAreWalkedWithoutCallDepth) {
    // As deep as steps nest: a walk spending a call per level overruns the
    // small stack below.
    auto tc = add_case(add_script(), Map{{"tcid", "t1"}});
    auto section = tc->add_casephase(Map{{"sectionid", "S"}});
    std::shared_ptr<CaseAct> inner = step(*section, "0");
    // Starts at 1 because step "0" is already the first level. With a limit of 3 the loop would
    // add two steps, three levels in all.
    for (int depth = 1; depth < CaseAct::MAX_NESTING; ++depth) inner = step(*inner, "n");
    // Only the innermost step has a text, so the walk must reach the very bottom to return
    // anything.
    diag(inner, "deepest");
    // A lambda turned into a plain function pointer cannot capture, so the test goes in and the
    // texts come back through this struct.
    struct Walk {
        CaseVerdict* test;
        std::vector<std::string> texts;
    } walk{tc.get(), {}};
    on_small_stack(
        64 * 1024, [](void* p) { static_cast<Walk*>(p)->texts = diag_texts(*static_cast<Walk*>(p)->test); }, &walk);
    EXPECT_EQ(walk.texts, std::vector<std::string>{"deepest"});
}

// An extra whose key is already a field replaces the value where it stands: "result" stays eighth
// and turns from passx into BLOCKED. A new key such as "owner" goes to the end.
TEST_F(VemoRecordsTest, ResultRecordFieldsInOrderWithExtrasReplacingInPlace) {
    auto script = add_script();
    // The record's script and script_version are read from here, the testscript's init info, not
    // from the testcase.
    script->initinfo()->get_node<Script>("script")->set_args(Map{{"path", "/t/a.py"}, {"version", "1.2"}});
    auto tc = add_case(script, Map{{"tcid", "t1"}, {"name", "first"}, {"description", "d"}, {"swversion", "sw"}});
    tc->get_node<Result>("result")->set_args(Map{{"value", "passx"}});
    tc->set_vemoextra(Map{{"owner", "qa"}, {"result", "blocked"}});
    VemoResults r = results();
    const Map& f = r.results[0].fields;
    EXPECT_EQ(f.keys(), (std::vector<std::string>{"descr", "id", "starttime", "stoptime", "logfile", "name", "pargs",
                                                  "result", "script", "script_version", "swversion", "hwversion",
                                                  "fwversion", "tstversion", "diag", "owner"}));
    EXPECT_EQ(f.at("result"), Value("BLOCKED"));
    EXPECT_EQ(f.at("owner"), Value("QA"));
    EXPECT_EQ(f.at("script"), Value("/t/a.py"));
    EXPECT_EQ(f.at("script_version"), Value("1.2"));
    // A field that was never set is still present: versions as None, the diag as an empty text.
    EXPECT_EQ(f.at("hwversion"), Value());
    EXPECT_EQ(f.at("diag"), Value(""));
}

// A missing result gives an empty text, unlike the versions, which stay None.
TEST_F(VemoRecordsTest, ResultIsUpperCasedAndEmptyWhenNeverSet) {
    auto script = add_script();
    add_case(script, Map{{"tcid", "t1"}});
    add_case(script, Map{{"tcid", "t2"}})->get_node<Result>("result")->set_args(Map{{"value", "errored"}});
    VemoResults r = results();
    EXPECT_EQ(r.results[0].fields.at("result"), Value(""));
    EXPECT_EQ(r.results[1].fields.at("result"), Value("ERRORED"));
}

TEST_F(VemoRecordsTest, TimesAreWholeSecondsInTheirTwoForms) {
    auto tc = add_case(add_script(), Map{{"tcid", "t1"}});
    // The fraction is just short of the next second, so rounding would show 14:03:08; the expected
    // 14:03:07 means it is cut off.
    DateTime t = platform::from_civil(platform::CivilTime{2024, 3, 5, 14, 3, 7, 999999});
    // The testcase's time goes into its result record, year first; the testsuite's goes into the
    // summary, with the month's name first and a two-digit year.
    tc->set("starttime", t);
    suite->set("starttime", t);
    VemoResults r = results();
    EXPECT_EQ(r.results[0].fields.at("starttime"), Value("2024-03-05 14:03:07"));
    EXPECT_EQ(r.summary.fields.at("start_time"), Value("Mar-05-24 14:03:07"));
}

// One missing time fails the whole build: there is no answer with the other records in it.
TEST_F(VemoRecordsTest, AnUnsetStopTimeFailsTheRecords) {
    suite->set("stoptime", Nil{});
    EXPECT_THROW(results(), platform::TypeError);
}

Map attribute(const char* name, Value value) { return Map{{"name", name}, {"value", std::move(value)}}; }

// An empty `expected` can stand for failure because each case that succeeds expects at least
// test_suite and custom_attr_c.
struct GlobalCase {
    const char* label;
    List attributes;
    Map expected;  // null: the records fail
};
// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const GlobalCase& c, std::ostream* os) { *os << c.label; }

// The parameter comes in through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class GlobalRecordTest : public VemoRecordsTest, public ::testing::WithParamInterface<GlobalCase> {};

TEST_P(GlobalRecordTest, AttributesInListOrderThenTheArchiveFile) {
    suite->initinfo()->set_args(Map{{"name", "nightly"}});
    suite->set_args(Map{{"archivefile", "/a.zip"}});
    // Stored as the settings element keeps them, without their setter's
    // checks, which refuse some of these.
    List kept;
    for (const Value& item : GetParam().attributes) {
        const Map& given = item.as_map();
        // The name is kept among the element's attributes, the value as a field of its own.
        kept.emplace_back(make_node<VemoAttribute>(
            Map{{"attrs", Map{{"name", given.at("name")}}}, {"value", given.at("value")}}));
    }
    suite->vemo()->set("attributes", std::move(kept));
    // The return matters: the comparison below would build the records again and throw out of the
    // test.
    if (GetParam().expected.empty()) {
        EXPECT_THROW(results(), platform::TypeError);
        return;
    }
    EXPECT_EQ(results().global.fields, GetParam().expected);
}

// With rel 1, team qa, rel 2, the later value wins but rel keeps its place before team. The
// archive file is added to a custom_attr_c map only when that map has no archive_file yet; a
// custom_attr_c that is a text has no room for it, so the build fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalRecordTest,
    ::testing::Values(
        GlobalCase{"None", {}, Map{{"test_suite", "nightly"}, {"custom_attr_c", Map{{"archive_file", "/a.zip"}}}}},
        GlobalCase{"LaterOfTheSameNameStandsInTheFirstPlace",
                   {attribute("rel", "1"), attribute("team", "qa"), attribute("rel", "2")},
                   Map{{"test_suite", "nightly"},
                       {"rel", "2"},
                       {"team", "qa"},
                       {"custom_attr_c", Map{{"archive_file", "/a.zip"}}}}},
        GlobalCase{"TestSuiteAttributeReplacesTheName",
                   {attribute("test_suite", "renamed")},
                   Map{{"test_suite", "renamed"}, {"custom_attr_c", Map{{"archive_file", "/a.zip"}}}}},
        GlobalCase{"CustomMapKeepsItsOwnArchiveFile",
                   {attribute("custom_attr_c", Map{{"archive_file", "mine"}, {"k", "v"}})},
                   Map{{"test_suite", "nightly"}, {"custom_attr_c", Map{{"archive_file", "mine"}, {"k", "v"}}}}},
        GlobalCase{"CustomMapGetsTheArchiveFile",
                   {attribute("custom_attr_c", Map{{"k", "v"}})},
                   Map{{"test_suite", "nightly"}, {"custom_attr_c", Map{{"k", "v"}, {"archive_file", "/a.zip"}}}}},
        GlobalCase{"CustomTextFails", {attribute("custom_attr_c", "text")}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Successes are passed and passx, 3 + 1 = 4; failures are the 2 failed; num_never_ran is the 1
// blocked. num_scripts is their sum, 7, without the never_ran 4 and the unknown 5. The three
// counters at 0 show nothing here about where they count.
TEST_F(VemoRecordsTest, SummarySumsAndTheCountersTheyLeaveOut) {
    auto summary = std::static_pointer_cast<Summary>(suite->summary());
    summary->set_args(Map{{"passed", 3}, {"passx", 1}, {"failed", 2}, {"blocked", 1}, {"never_ran", 4},
                          {"unknown", 5}, {"aborted", 0}, {"errored", 0}, {"skipped", 0}});
    // The job id comes back as suite_file_name, while test_host is the name given to the records
    // object by the fixture.
    suite->initinfo()->set_args(Map{{"submitter", "ci"}, {"jobid", "job-7"}, {"testbed", "bed"}});
    suite->initinfo()->vek()->set_args(Map{{"version", "9.1"}});
    VemoResults r = results();
    const Map& f = r.summary.fields;
    EXPECT_EQ(f.at("num_scripts"), Value(7));
    EXPECT_EQ(f.at("num_successes"), Value(4));
    EXPECT_EQ(f.at("num_failures"), Value(2));
    EXPECT_EQ(f.at("num_never_ran"), Value(1));
    EXPECT_EQ(f.at("vek_version"), Value("9.1"));
    EXPECT_EQ(f.at("suite_file_name"), Value("job-7"));
    EXPECT_EQ(f.at("test_host"), Value("host-1"));
    // A counter a client set as a text of digits is summed as its number
    // and passed on as it is.
    summary->set_args(Map{{"passed", "3"}});
    // Only passed was set again; passx is still 1, so 3 + 1 gives 4.
    r = results();
    EXPECT_EQ(r.summary.fields.at("num_successes"), Value(4));
    // None and any other text count as 0, as in the summary's own total.
    summary->set_args(Map{{"passed", Nil{}}, {"passx", "many"}});
    // Both success counters now count as 0, leaving failed 2 + blocked 1 = 3 scripts.
    r = results();
    EXPECT_EQ(r.summary.fields.at("num_successes"), Value(0));
    EXPECT_EQ(r.summary.fields.at("num_scripts"), Value(3));
    EXPECT_EQ(r.summary.fields.at("num_failures"), Value(2));
}

}  // namespace
}  // namespace ledgra
