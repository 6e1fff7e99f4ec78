// The result element and the job execution element.
#include <gtest/gtest.h>

#include "exceptions/kit_mishaps.hpp"
#include "containers/testsuite.hpp"
#include "platform/errors.hpp"
#include "tests/elements_suite/xml_text.hpp"
#include "testscript/result.hpp"
#include "testsuite/taskrun.hpp"

using namespace ledgra;
using ledgra::testing::at;
using ledgra::testing::fix_times;
using ledgra::testing::xml_of;

// ---- Result ----

struct ResultCase {
    // Becomes the last part of the generated test name, so each row needs its own name built from
    // letters and digits.
    const char* name;
    // Argument maps for one node, applied in order. An empty list leaves the node as constructed,
    // which is how the Fresh row reaches the default XML.
    std::vector<Map> calls;
    const char* xml;
};

// Runs one test per row. A single node lives through all calls of its row, so a row with two maps
// shows what the second call keeps from the first.
class ResultGolden : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultGolden, WritesModeAndWordAsGiven) {
    auto r = make_node<Result>();
    for (const Map& args : GetParam().calls) r->set_args(args);
    EXPECT_EQ(xml_of(r), GetParam().xml);
}

// The words are compared exactly as given, with no case folding and no list of allowed results. In
// Override the clienthost and pid keys are accepted but leave no trace in the XML. In
// ModeStaysOverridden the second map has no mode, so the value moves from failed to passed while
// the mode stays override.
INSTANTIATE_TEST_SUITE_P(
    Calls, ResultGolden,
    ::testing::Values(ResultCase{"Fresh", {}, R"(<result mode="auto"/>)"},
                      ResultCase{"Passed", {{{"value", "passed"}}}, R"(<result mode="auto">passed</result>)"},
                      ResultCase{"Override",
                                 {{{"mode", "override"}, {"value", "failed"}, {"clienthost", "h"}, {"pid", "1"}}},
                                 R"(<result mode="override">failed</result>)"},
                      ResultCase{"UpperCaseKept", {{{"value", "PASSED"}}}, R"(<result mode="auto">PASSED</result>)"},
                      ResultCase{"AnyWord", {{{"value", "so-so"}}}, R"(<result mode="auto">so-so</result>)"},
                      ResultCase{"ModeStaysOverridden",
                                 {{{"mode", "override"}, {"value", "failed"}}, {{"value", "passed"}}},
                                 R"(<result mode="override">passed</result>)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value is required in every call, even when only the mode should change. The final check on
// mode shows that the missing value is noticed before the mode is stored.
TEST(ResultTest, ModeAloneIsRefusedAndChangesNothing) {
    auto r = make_node<Result>();
    try {
        r->set_args({{"mode", "override"}});
        FAIL() << "no error";
    } catch (const MissingArgError& e) {
        EXPECT_EQ(e.message, "Argument value not provided");
    }
    EXPECT_EQ(r->mode(), Value("auto"));
}

TEST(ResultTest, NonTextValuesAreRefused) {
    auto r = make_node<Result>();
    // Gives the node a value other than its initial one, so the checks at the end can tell a kept
    // value from a reset one.
    r->set_args({{"value", "passed"}});
    EXPECT_THROW(r->set_args({{"value", 3}}), TypeMismatchError);
    EXPECT_THROW(r->set_args({{"value", Nil{}}}), TypeMismatchError);
    // The mode row comes first: a wrong mode without a value fails on mode.
    try {
        r->set_args({{"mode", 1}});
        FAIL() << "no error";
    } catch (const TypeMismatchError& e) {
        EXPECT_NE(e.message.find(", for mode"), std::string::npos) << e.message;
    }
    EXPECT_EQ(r->value(), Value("passed"));
    EXPECT_EQ(r->mode(), Value("auto"));
}

TEST(ResultTest, MapsAreNotShared) {
    auto a = make_node<Result>();
    auto b = make_node<Result>();
    a->set_args({{"mode", "override"}, {"value", "x"}});
    EXPECT_EQ(b->mode(), Value("auto"));
}

TEST(ResultTest, NonTextValuePlacedDirectlyIsWrittenAsText) {
    auto r = make_node<Result>();
    // Plain set stores the number without the text check that set_args makes, and the XML writer
    // turns it into 12.
    r->set("value", 12);
    EXPECT_EQ(xml_of(r), R"(<result mode="auto">12</result>)");
}

// ---- TaskRun ----

namespace {
// A testscript stand-in that records what its setter was given.
class FakeScript : public LedgraNode {
public:
    // The tag becomes the XML element name, so a script named A shows up as an empty A element in
    // the golden strings.
    FakeScript(std::string name, bool refuse = false) : refuse(refuse) { tag = std::move(name); }
    void set_args(const Map& args) {
        // Recorded before the throw, so a refused call is still counted.
        calls.push_back(args);
        if (refuse) throw platform::ValueError("refused");
    }
    bool refuse;
    std::vector<Map> calls;
};
}  // namespace

TEST(TaskRunTest, FreshElement) {
    auto tr = make_node<TaskRun>();
    EXPECT_EQ(tr->tag, "taskrun");
    EXPECT_TRUE(tr->testscripts().empty());
    // With no testscript listed there is nothing left open, and the answer is true.
    EXPECT_TRUE(tr->is_last_testscript_closed());
    EXPECT_FALSE(tr->isstarted());
    EXPECT_FALSE(tr->isstopped());
    // The stamps come from the clock, so only their relation is checked here; fix_times then pins
    // all three before the XML is compared.
    EXPECT_EQ(tr->get("runtime").as_duration(),
              tr->get("stoptime").as_datetime() - tr->get("starttime").as_datetime());
    fix_times(*tr);
    EXPECT_EQ(xml_of(tr),
              "<taskrun><starttime>2024-03-05T10:00:00</starttime><runinfo/>"
              R"(<result mode="auto"/><stoptime>2024-03-05T10:00:05</stoptime><runtime>0:00:05</runtime></taskrun>)");
}

TEST(TaskRunTest, TestscriptsAreWrittenInOrderBetweenRunInfoAndResult) {
    auto tr = make_node<TaskRun>();
    auto a = make_node<FakeScript>("A");
    auto b = make_node<FakeScript>("B");
    // A missing id, an empty text and Nil all mean no task id: the script is listed but its setter
    // is not called, so both call lists stay empty.
    tr->add_testscript(a);
    tr->add_testscript(b, "");
    tr->add_testscript(a, Nil{});
    EXPECT_TRUE(a->calls.empty());
    EXPECT_TRUE(b->calls.empty());
    ASSERT_EQ(tr->testscripts().size(), 3u);  // duplicates are listed again
    tr->result()->set_args({{"value", "passed"}});
    fix_times(*tr);
    EXPECT_EQ(xml_of(tr),
              "<taskrun><starttime>2024-03-05T10:00:00</starttime><runinfo/><A/><B/><A/>"
              R"(<result mode="auto">passed</result><stoptime>2024-03-05T10:00:05</stoptime>)"
              "<runtime>0:00:05</runtime></taskrun>");
}

TEST(TaskRunTest, TaskIdGoesToTheTestscriptAfterAppending) {
    auto tr = make_node<TaskRun>();
    // A real TestScript passes the id on to its init-info, where it is read back; the fake below
    // shows the exact map that was handed over.
    auto ts = make_node<TestScript>("run.log", platform::LoggingMode::SingleFile());
    tr->add_testscript(ts, "task-7");
    ASSERT_EQ(tr->testscripts().size(), 1u);
    EXPECT_EQ(ts->initinfo()->get("taskid"), Value("task-7"));

    auto fake = make_node<FakeScript>("F");
    tr->add_testscript(fake, "t2");
    ASSERT_EQ(fake->calls.size(), 1u);
    EXPECT_EQ(fake->calls[0], (Map{{"taskid", "t2"}}));

    // Appended before its setter runs: a refused task id leaves it listed.
    auto refusing = make_node<FakeScript>("R", true);
    EXPECT_THROW(tr->add_testscript(refusing, "t3"), platform::ValueError);
    // Three entries: the real script, the first fake and the refusing one.
    ASSERT_EQ(tr->testscripts().size(), 3u);
    EXPECT_EQ(tr->testscripts().back().node_as<FakeScript>(), refusing);
}

TEST(TaskRunTest, OnlyTheLastTestscriptCounts) {
    auto tr = make_node<TaskRun>();
    auto a = make_node<FakeScript>("A");
    auto b = make_node<FakeScript>("B");
    tr->add_testscript(a);
    tr->add_testscript(b);
    // Stopping the earlier script changes nothing while the last one is open. The second run has
    // the opposite case: c is never stopped, yet the answer is true because d, the last, is.
    a->stop();
    EXPECT_FALSE(tr->is_last_testscript_closed());
    b->stop();
    EXPECT_TRUE(tr->is_last_testscript_closed());

    auto tr2 = make_node<TaskRun>();
    auto c = make_node<FakeScript>("C");
    auto d = make_node<FakeScript>("D");
    tr2->add_testscript(c);
    tr2->add_testscript(d);
    d->stop();
    EXPECT_TRUE(tr2->is_last_testscript_closed());
}

TEST(TaskRunTest, StartDropsFractionStopKeepsItRuntimeInWholeSeconds) {
    auto tr = make_node<TaskRun>();
    tr->start();
    EXPECT_EQ(tr->get("starttime").as_datetime().microsecond(), 0);
    // Moves the start to a known whole second after start() has run. The runtime check then also
    // shows that stop() reads the stored starttime rather than a copy of its own.
    tr->set("starttime", at(10, 0, 0));
    auto before = platform::get_time();
    tr->stop();
    auto stop = tr->get("stoptime").as_datetime();
    EXPECT_GE(stop, before);
    // The fraction is cut from the stop before subtracting: a stop at 10:00:05.7 on the start's
    // day would give a runtime of 5 seconds, while stoptime itself keeps the .7.
    EXPECT_EQ(tr->get("runtime").as_duration(), stop.whole_seconds() - at(10, 0, 0));
    EXPECT_EQ(tr->get("runtime").as_duration().micros % 1'000'000, 0);
}
