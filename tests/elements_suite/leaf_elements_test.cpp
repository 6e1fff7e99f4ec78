// Leaf elements: log file, cross-reference, checkpoint, image, error, pause,
// run-info abort, user key/value, mail attachment, suite abort and the two
// unused result elements.
#include <gtest/gtest.h>

#include <functional>

#include "exceptions/kit_mishaps.hpp"
#include "infra/infra.hpp"
#include "results/mergedoutcome.hpp"
#include "results/outcometally.hpp"
#include "runinfo/abort.hpp"
#include "runinfo/customkv.hpp"
#include "tests/elements_suite/xml_text.hpp"
#include "testsuite/notefile.hpp"
#include "testsuite/suitehalt.hpp"

using namespace ledgra;
using ledgra::testing::at;
using ledgra::testing::fix_times;
using ledgra::testing::xml_of;

// ---- golden XML: default-built and fully set elements ----

struct GoldenCase {
    // Used as the test's name, so it must be unique and hold only letters, digits or underscores.
    const char* name;
    // Builds the element while the test runs, so elements that read the clock do so then and not
    // when the table is made.
    std::function<NodePtr()> build;
    const char* xml;
};

// Runs one build-and-compare test over a table, so a new element or argument mix needs only a new
// row.
class LeafGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(LeafGolden, WritesExactly) {
    NodePtr element = GetParam().build();
    // Called for every row, though only timed elements such as Pause and Abort show times; the
    // expected XML of the others proves that no time is written for them.
    fix_times(*element);
    EXPECT_EQ(xml_of(element), GetParam().xml);
}

namespace {
// Builds an element with its defaults and passes the values through set_args. Rows that give
// values to make_node instead exercise the constructor, which accepts some values that the setter
// refuses.
template <class T>
NodePtr set_up(const Map& args) {
    auto e = make_node<T>();
    e->set_args(args);
    return e;
}
}  // namespace

// A fresh element writes its unset children as empty tags, while a child set to no value is left
// out, as in SuiteHaltNoneTime. The constructor of XRef takes the text "12" as a line, though its
// setter wants a number. Abort's setter takes plain numbers and truth values and writes true as 1.
// The cause of an ErrorType is stored but not written.
INSTANTIATE_TEST_SUITE_P(
    Elements, LeafGolden,
    ::testing::Values(
        GoldenCase{"LogFileFresh", [] { return make_node<LogFile>(); }, R"(<logfile begin="0" size="-1"/>)"},
        GoldenCase{"LogFileInfoTag", [] { return make_node<LogFile>("info"); }, R"(<info begin="0" size="-1"/>)"},
        GoldenCase{"LogFileSet",
                   [] { return set_up<LogFile>({{"begin", "12"}, {"size", 30}, {"filepath", "/logs/run.log"}}); },
                   R"(<logfile begin="12" size="30">/logs/run.log</logfile>)"},
        GoldenCase{"LogFileBuiltWithValues",
                   [] { return make_node<LogFile>("logfile", Map{{"size", 7}, {"filepath", "a.log"}}); },
                   R"(<logfile begin="0" size="7">a.log</logfile>)"},
        GoldenCase{"XRefFresh", [] { return make_node<XRef>(); }, "<xref><file/><line/></xref>"},
        GoldenCase{"XRefSet", [] { return set_up<XRef>({{"file", "t.py"}, {"line", 42}}); },
                   "<xref><file>t.py</file><line>42</line></xref>"},
        GoldenCase{"XRefTextLineFromConstructor",
                   [] { return make_node<XRef>("xref", Map{{"line", "12"}}); },
                   "<xref><file/><line>12</line></xref>"},
        GoldenCase{"CheckpointFresh", [] { return make_node<Checkpoint>(); },
                   "<checkpoint><name/><result/></checkpoint>"},
        GoldenCase{"CheckpointFromRequest",
                   [] {
                       // The clienthost and pid that come along with a request are dropped; only
                       // name and result reach the XML.
                       return make_node<Checkpoint>(
                           Map{{"name", "cp1"}, {"result", "passed"}, {"clienthost", "h"}, {"pid", "1"}});
                   },
                   "<checkpoint><name>cp1</name><result>passed</result></checkpoint>"},
        GoldenCase{"ImageFresh", [] { return make_node<Image>(); }, "<image><name/><directory/></image>"},
        GoldenCase{"ImageSet", [] { return set_up<Image>({{"name", "img.bin"}, {"directory", "/images"}}); },
                   "<image><name>img.bin</name><directory>/images</directory></image>"},
        GoldenCase{"ErrorFresh", [] { return make_node<ErrorType>(); }, R"(<error><info begin="0" size="-1"/></error>)"},
        GoldenCase{"ErrorCauseNotWritten", [] { return set_up<ErrorType>({{"cause", "device"}}); },
                   R"(<error><info begin="0" size="-1"/></error>)"},
        GoldenCase{"PauseFresh", [] { return make_node<Pause>(); },
                   "<pause><starttime>2024-03-05T10:00:00</starttime><condition/><pausefile/>"
                   "<stoptime>2024-03-05T10:00:05</stoptime><runtime>0:00:05</runtime></pause>"},
        GoldenCase{"PauseSet", [] { return set_up<Pause>({{"condition", "fail"}, {"pausefile", "/tmp/p"}}); },
                   "<pause><starttime>2024-03-05T10:00:00</starttime><condition>fail</condition>"
                   "<pausefile>/tmp/p</pausefile><stoptime>2024-03-05T10:00:05</stoptime>"
                   "<runtime>0:00:05</runtime></pause>"},
        GoldenCase{"AbortFresh", [] { return make_node<Abort>(); },
                   "<abort><starttime>2024-03-05T10:00:00</starttime><condition/><abortfile/></abort>"},
        GoldenCase{"AbortSet", [] { return set_up<Abort>({{"condition", "5"}, {"abortfile", "/tmp/a"}}); },
                   "<abort><starttime>2024-03-05T10:00:00</starttime><condition>5</condition>"
                   "<abortfile>/tmp/a</abortfile></abort>"},
        GoldenCase{"AbortSetWithNumber", [] { return set_up<Abort>({{"condition", 5}, {"abortfile", "/tmp/a"}}); },
                   "<abort><starttime>2024-03-05T10:00:00</starttime><condition>5</condition>"
                   "<abortfile>/tmp/a</abortfile></abort>"},
        GoldenCase{"AbortSetWithTruthValueAndNone",
                   [] { return set_up<Abort>({{"condition", true}, {"abortfile", Nil{}}}); },
                   "<abort><starttime>2024-03-05T10:00:00</starttime><condition>1</condition></abort>"},
        GoldenCase{"CustomKvFresh", [] { return make_node<CustomKv>(); }, R"(<customKv name=""/>)"},
        GoldenCase{"CustomKvSet", [] { return set_up<CustomKv>({{"name", "build"}, {"value", "42a"}}); },
                   R"(<customKv name="build">42a</customKv>)"},
        GoldenCase{"CustomKvAttrsKeepsOnlyName",
                   [] {
                       // The constructor takes the name from the nested attrs map and drops the
                       // extra key. A plain top-level name is ignored, as the next row shows. The
                       // number 7 is accepted here, while the setter refuses a number as value.
                       return make_node<CustomKv>(
                           Map{{"attrs", Map{{"name", "n"}, {"extra", "x"}}}, {"value", 7}});
                   },
                   R"(<customKv name="n">7</customKv>)"},
        GoldenCase{"CustomKvPlainNameIgnoredByConstructor", [] { return make_node<CustomKv>(Map{{"name", "n"}}); },
                   R"(<customKv name=""/>)"},
        GoldenCase{"NoteFileFresh", [] { return make_node<NoteFile>(); }, "<noteFile/>"},
        GoldenCase{"NoteFileWithLocation",
                   [] {
                       auto n = make_node<NoteFile>();
                       // The path does not exist, yet it is written as the element's text, so
                       // writing does not depend on the file being there.
                       n->set("location", "/no/such/file.txt");
                       // An attribute added by hand must not reach the XML: the expected element
                       // has none.
                       n->ensure_attrs().set("ignored", "x");
                       return n;
                   },
                   "<noteFile>/no/such/file.txt</noteFile>"},
        GoldenCase{"SuiteHaltFresh", [] { return make_node<SuiteHalt>(); }, "<abort><time/><type/></abort>"},
        GoldenCase{"SuiteHaltTypeOnly", [] { return set_up<SuiteHalt>({{"type", "15"}}); },
                   "<abort><time/><type>15</type></abort>"},
        GoldenCase{"SuiteHaltFromRequest",
                   [] {
                       // The time is free text and is written as given, not parsed or reformatted,
                       // and the two request keys are left out.
                       return set_up<SuiteHalt>(
                           {{"time", "2024-03-05 10:00"}, {"type", "user"}, {"clienthost", "h"}, {"pid", "1"}});
                   },
                   "<abort><time>2024-03-05 10:00</time><type>user</type></abort>"},
        GoldenCase{"SuiteHaltNoneTime", [] { return set_up<SuiteHalt>({{"time", Nil{}}, {"type", "x"}}); },
                   "<abort><type>x</type></abort>"},
        GoldenCase{"OutcomeTallyFresh", [] { return make_node<OutcomeTally>(); },
                   "<outcometally><NumAbort/><NumPass/><NumBlock/><NumSkip/><NumPauses/><NumCleans/>"
                   "<NumReloads/><NumCrashes/></outcometally>"},
        GoldenCase{"OutcomeTallyNumberAndNone",
                   [] {
                       // Counters start out as empty elements, not as zeros.
                       auto t = make_node<OutcomeTally>();
                       t->set("NumPass", 5);
                       // No value removes the NumBlock element, while the untouched counters
                       // around it keep their empty tags and their order.
                       t->set("NumBlock", Nil{});
                       return t;
                   },
                   "<outcometally><NumAbort/><NumPass>5</NumPass><NumSkip/><NumPauses/><NumCleans/>"
                   "<NumReloads/><NumCrashes/></outcometally>"},
        GoldenCase{"MergedOutcomeFresh", [] { return make_node<MergedOutcome>(); },
                   "<mergedOutcome><value/></mergedOutcome>"},
        GoldenCase{"MergedOutcomeSet",
                   [] {
                       // The value is set as a plain field here, without a keyword setter.
                       auto m = make_node<MergedOutcome>();
                       m->set("value", "passed");
                       return m;
                   },
                   "<mergedOutcome><value>passed</value></mergedOutcome>"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- refusals: a bad call raises and changes nothing ----

struct RefusalCase {
    // One call that must fail: how to build the element, the arguments to pass and the error
    // expected. The name is used in the test's name.
    const char* name;
    std::function<NodePtr()> build;
    Map args;
    // The kind of refusal expected: a required key left out, a value of the wrong type, or text
    // outside the allowed set.
    enum { Missing, Type, Option } error;
    const char* key;  // the key the message names
};

// Covers refusals by the setters; the constructor's refusal of a bad value is tested on its own
// further down.
class LeafRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LeafRefusal, RaisesAndChangesNothing) {
    const RefusalCase& c = GetParam();
    NodePtr element = c.build();
    // Pins the times before the snapshot, so both XML texts are taken from the same fixed values.
    fix_times(*element);
    std::string before = xml_of(element);
    // Kept apart from the XML because Pause and Abort start on their first accepted setter call,
    // and a refused call must not start them.
    bool started = element->isstarted();
    // The casts are tried in turn and the first match makes the call. A new element class in the
    // table needs a line here, or its row ends in the failure below.
    auto call = [&] {
        // Every element here has set_args; reach it through its class.
        if (auto e = std::dynamic_pointer_cast<LogFile>(element)) return e->set_args(c.args);
        if (auto e = std::dynamic_pointer_cast<XRef>(element)) return e->set_args(c.args);
        if (auto e = std::dynamic_pointer_cast<Pause>(element)) return e->set_args(c.args);
        if (auto e = std::dynamic_pointer_cast<Checkpoint>(element)) return e->set_args(c.args);
        if (auto e = std::dynamic_pointer_cast<Image>(element)) return e->set_args(c.args);
        if (auto e = std::dynamic_pointer_cast<ErrorType>(element)) return e->set_args(c.args);
        if (auto e = std::dynamic_pointer_cast<CustomKv>(element)) return e->set_args(c.args);
        if (auto e = std::dynamic_pointer_cast<SuiteHalt>(element)) return e->set_args(c.args);
        if (auto e = std::dynamic_pointer_cast<Abort>(element)) return e->set_args(c.args);
        FAIL() << "no setter for " << element->repr();
    };
    try {
        call();
        // Unlike FAIL, this does not leave the test, so the comparisons after the catch blocks
        // still run and show what a wrongly accepted call changed.
        ADD_FAILURE() << "no error raised";
    } catch (const MissingArgError& e) {
        // Each catch block checks that this is the kind of error the row asked for, so the right
        // key with the wrong error class still fails.
        EXPECT_EQ(c.error, RefusalCase::Missing);
        EXPECT_EQ(e.message, std::string("Argument ") + c.key + " not provided");
    } catch (const TypeMismatchError& e) {
        EXPECT_EQ(c.error, RefusalCase::Type);
        // The leading ", for " ties the key to the part of the message that names it, so the word
        // appearing elsewhere does not count.
        EXPECT_NE(e.message.find(std::string(", for ") + c.key), std::string::npos) << e.message;
    } catch (const StrInvalidOptionError& e) {
        EXPECT_EQ(c.error, RefusalCase::Option);
        // Only the list of allowed causes is checked here, so the key of an Option row is not
        // compared.
        EXPECT_NE(e.message.find("should be in {script, device, info}"), std::string::npos) << e.message;
    }
    // Rows with a valid value beside the bad one, such as the file in XRefTextLine, prove that
    // nothing is stored when any argument is refused.
    EXPECT_EQ(xml_of(element), before);
    EXPECT_EQ(element->isstarted(), started);
}

// The setters differ in strictness. Pause refuses a numeric condition, while Abort takes numbers
// and refuses only lists and maps here. XRef refuses the text "12" as a line. Image needs a name
// and ErrorType a cause, even when other keys are given.
INSTANTIATE_TEST_SUITE_P(
    Elements, LeafRefusal,
    ::testing::Values(
        RefusalCase{"LogFileDoubleBegin", [] { return make_node<LogFile>(); }, {{"begin", 1.5}}, RefusalCase::Type,
                    "begin"},
        RefusalCase{"LogFileNumericPath", [] { return make_node<LogFile>(); }, {{"size", 3}, {"filepath", 5}},
                    RefusalCase::Type, "filepath"},
        RefusalCase{"XRefTextLine", [] { return make_node<XRef>(); }, {{"file", "f"}, {"line", "12"}},
                    RefusalCase::Type, "line"},
        RefusalCase{"PauseNumericCondition", [] { return make_node<Pause>(); }, {{"condition", 3}},
                    RefusalCase::Type, "condition"},
        RefusalCase{"AbortListCondition", [] { return make_node<Abort>(); },
                    {{"abortfile", "/tmp/a"}, {"condition", List{"a"}}}, RefusalCase::Type, "condition"},
        RefusalCase{"AbortMapAbortfile", [] { return make_node<Abort>(); },
                    {{"condition", 5}, {"abortfile", Map{{"a", 1}}}}, RefusalCase::Type, "abortfile"},
        RefusalCase{"CheckpointNumericResult", [] { return make_node<Checkpoint>(); },
                    {{"name", "n"}, {"result", 1}}, RefusalCase::Type, "result"},
        RefusalCase{"ImageWithoutName", [] { return make_node<Image>(); }, {{"directory", "/d"}},
                    RefusalCase::Missing, "name"},
        RefusalCase{"ImageNumericDirectory", [] { return make_node<Image>(); }, {{"name", "n"}, {"directory", 2}},
                    RefusalCase::Type, "directory"},
        RefusalCase{"ErrorWithoutCause", [] { return make_node<ErrorType>(); }, {{"directory", "/d"}},
                    RefusalCase::Missing, "cause"},
        RefusalCase{"ErrorUnknownCause", [] { return make_node<ErrorType>(); }, {{"cause", "cosmic"}},
                    RefusalCase::Option, "cause"},
        RefusalCase{"CustomKvNumericValue", [] { return make_node<CustomKv>(); }, {{"name", "n"}, {"value", 3}},
                    RefusalCase::Type, "value"},
        RefusalCase{"SuiteHaltNumericTime", [] { return make_node<SuiteHalt>(); }, {{"time", 1}, {"type", "t"}},
                    RefusalCase::Type, "time"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogFileTest, BadConstructorValueMakesNoRecord) {
    // A fraction is refused as an offset by the constructor as well, so no half-built element is
    // left behind.
    EXPECT_THROW(LogFile("logfile", Map{{"begin", 1.5}}), TypeMismatchError);
}

// ---- partial setters keep what they are not given ----

TEST(LogFileTest, SetArgsChangesOnlyWhatItIsGiven) {
    auto lf = make_node<LogFile>();
    lf->set_args({{"begin", "12"}, {"filepath", "x.log"}});
    // Only the size is passed, so the begin and path from the first call must survive.
    lf->set_args({{"size", 30}});
    EXPECT_EQ(xml_of(lf), R"(<logfile begin="12" size="30">x.log</logfile>)");
    // The attribute keeps the text "12" instead of turning it into a number, which the XML alone
    // could not show.
    EXPECT_TRUE(lf->attrs->at("begin").is_text());  // kept as given
    // Empty text does replace the stored path, and the element is then written without content.
    // XRef differs: there an empty file keeps the earlier one.
    lf->set_args({{"filepath", ""}});
    EXPECT_EQ(xml_of(lf), R"(<logfile begin="12" size="30"/>)");
}

TEST(LogFileTest, OwnersGetAMapOfTheirOwn) {
    auto a = make_node<LogFile>();
    auto b = make_node<LogFile>();
    // If the default attributes were one shared map, this change would show up in the other
    // element too.
    a->set_args({{"begin", 5}});
    EXPECT_EQ(b->attrs->at("begin"), Value(0));
}

TEST(LogFileTest, LoggingModeFollowsTheParentChain) {
    auto lf = make_node<LogFile>();
    // With no parent to ask, the mode is SingleFile.
    EXPECT_EQ(lf->get_logging_mode(), platform::LoggingMode::SingleFile());
    auto owner = make_node<Checkpoint>();
    auto top = make_node<Checkpoint>();
    lf->set_parent(owner);
    owner->set_parent(top);
    // Parents that carry no mode of their own give the same default as having no parent.
    EXPECT_EQ(lf->get_logging_mode(), platform::LoggingMode::SingleFile());
    // The mode is set on the outermost element only. The log file must find it two levels up, past
    // an owner that has none.
    top->set("_logging", platform::LoggingMode::FilePerTestcase());
    EXPECT_EQ(lf->get_logging_mode(), platform::LoggingMode::FilePerTestcase());
}

TEST(XRefTest, EmptyFileAndZeroLineKeepEarlierValues) {
    auto x = make_node<XRef>();
    x->set_args({{"file", "a.py"}, {"line", 7}});
    x->set_args({{"file", ""}, {"line", 0}});
    EXPECT_EQ(xml_of(x), "<xref><file>a.py</file><line>7</line></xref>");
    x->set_args({{"file", "b.py"}});
    EXPECT_EQ(xml_of(x), "<xref><file>b.py</file><line>7</line></xref>");
}

TEST(CheckpointTest, PartialAndNoneValues) {
    auto cp = make_node<Checkpoint>(Map{{"name", "n"}, {"result", "r"}});
    // An empty call is legal and changes nothing; no key is required, unlike with Image and
    // ErrorType.
    cp->set_args({});
    cp->set_args({{"result", "failed"}});
    EXPECT_EQ(xml_of(cp), "<checkpoint><name>n</name><result>failed</result></checkpoint>");
    // No value counts as given: it replaces the name, and the element then disappears from the
    // XML.
    cp->set_args({{"name", Nil{}}});
    EXPECT_EQ(xml_of(cp), "<checkpoint><result>failed</result></checkpoint>");
}

TEST(ErrorTypeTest, CauseChecksOnlyInSetter) {
    // The constructor stores an unknown cause unchecked, while the setter refuses the same word in
    // the table above.
    auto e = make_node<ErrorType>(Map{{"cause", "cosmic"}});
    EXPECT_EQ(e->get("cause"), Value("cosmic"));
    e->set_args({{"cause", "script"}, {"directory", "/d"}});
    EXPECT_EQ(e->get("cause"), Value("script"));
    // The directory is accepted in the call but not stored as a field.
    EXPECT_FALSE(e->has("directory"));
    // No value passes the cause check, although it is not one of the listed words. Leaving the key
    // out altogether is an error instead.
    e->set_args({{"cause", Nil{}}});
    EXPECT_TRUE(e->get("cause").is_nil());
    // The log file inside an error carries the tag "info" rather than its usual "logfile".
    EXPECT_EQ(e->logfile()->tag, "info");
}

TEST(CustomKvTest, PartialSetsAndNone) {
    auto kv = make_node<CustomKv>();
    kv->set_args({{"name", "n"}, {"value", "v"}, {"clienthost", "h"}, {"pid", "1"}});
    // Name and value can be set apart; either call keeps the part it does not mention.
    kv->set_args({{"value", "w"}});
    EXPECT_EQ(xml_of(kv), R"(<customKv name="n">w</customKv>)");
    kv->set_args({{"name", "m"}});
    EXPECT_EQ(xml_of(kv), R"(<customKv name="m">w</customKv>)");
    // The value is stored as no value and the element closes without text, while the name
    // attribute stays.
    kv->set_args({{"value", Nil{}}});
    EXPECT_TRUE(kv->get("value").is_nil());
    EXPECT_EQ(xml_of(kv), R"(<customKv name="m"/>)");
    // The request keys from the first call must not have slipped in as attributes; only the name
    // is there.
    EXPECT_EQ(kv->attrs->size(), 1u);
}

TEST(SuiteHaltTest, IgnoresOtherKeysAndKeepsChildOrder) {
    auto h = make_node<SuiteHalt>();
    // The type is set before the time, yet the XML below has the time first: the order of children
    // does not follow the order of calls.
    h->set_args({{"type", "9"}});
    h->set_args({{"time", "t1"}, {"pid", "2"}});
    EXPECT_EQ(xml_of(h), "<abort><time>t1</time><type>9</type></abort>");
    // Setting values never starts this element, although it shares the tag "abort" with Abort,
    // which does start on its setter.
    EXPECT_FALSE(h->isstarted());
}

// ---- times of pauses and aborts ----

TEST(PauseTest, ConstructionTakesTwoReadings) {
    // Construction fills in start, stop and runtime by itself but does not count as starting. The
    // clock is read once for the start and once for the stop, so the stop may be equal or later.
    // The runtime is their exact difference, with no cut to whole seconds.
    auto p = make_node<Pause>(Map{{"condition", "c"}, {"clienthost", "h"}});
    auto start = p->get("starttime").as_datetime();
    auto stop = p->get("stoptime").as_datetime();
    EXPECT_LE(start, stop);
    EXPECT_EQ(p->get("runtime").as_duration(), stop - start);
    EXPECT_EQ(p->get("condition"), Value("c"));
    EXPECT_FALSE(p->has("clienthost"));
    EXPECT_FALSE(p->isstarted());
}

TEST(PauseTest, FirstSetterStartsWithoutFractionAndOnlyOnce) {
    auto p = make_node<Pause>();
    // A recognisable old start with a 0.7 second fraction: if the setter did not start the pause,
    // this value would still be there afterwards.
    p->set("starttime", at(9, 0, 0, 700000));
    auto stop_before = p->get("stoptime");
    auto runtime_before = p->get("runtime");
    // The first setter call starts the pause as a side effect, which replaces the start time by a
    // new one without a fraction.
    p->set_args({{"condition", "fail"}, {"pausefile", "/p"}, {"clienthost", "h"}, {"pid", "1"}});
    EXPECT_TRUE(p->isstarted());
    EXPECT_EQ(p->get("starttime").as_datetime().microsecond(), 0);
    EXPECT_NE(p->get("starttime").as_datetime(), at(9, 0, 0, 700000));
    EXPECT_EQ(p->get("stoptime"), stop_before);  // nothing stops a pause
    EXPECT_EQ(p->get("runtime"), runtime_before);

    // Plants a known start again. A second start would overwrite it, so finding it unchanged after
    // the next call proves that the pause starts once, while the condition is still updated.
    p->set("starttime", at(9, 0, 0));
    p->set_args({{"condition", "again"}});
    EXPECT_EQ(p->get("starttime").as_datetime(), at(9, 0, 0));
    EXPECT_EQ(p->get("condition"), Value("again"));
}

TEST(PauseTest, NoneConditionIsStoredAndLeftOut) {
    auto p = make_node<Pause>();
    // The condition is dropped from the XML, while the pausefile that was never set is still
    // written as an empty element.
    p->set_args({{"condition", Nil{}}});
    fix_times(*p);
    EXPECT_EQ(xml_of(p),
              "<pause><starttime>2024-03-05T10:00:00</starttime><pausefile/>"
              "<stoptime>2024-03-05T10:00:05</stoptime><runtime>0:00:05</runtime></pause>");
}

TEST(PauseTest, StopKeepsFractionAndRunsWholeSeconds) {
    auto p = make_node<Pause>();
    // The start carries a fraction on purpose, to show that the runtime cuts both ends. A stop at
    // 9:00:02.1 would give 2 seconds, where the exact difference is 1.8.
    p->set("starttime", at(9, 0, 0, 300000));
    auto before = platform::get_time();
    p->stop();
    auto stop = p->get("stoptime").as_datetime();
    EXPECT_GE(stop, before);  // not cut to the second
    EXPECT_EQ(p->get("runtime").as_duration(), stop.whole_seconds() - at(9, 0, 0));
    EXPECT_TRUE(p->isstopped());
}

TEST(AbortTest, FirstSetterStartsOnceAndStopChangesNoField) {
    // The constructor stores the condition but neither starts the abort nor keeps the request's
    // pid.
    auto a = make_node<Abort>(Map{{"condition", "c"}, {"pid", "1"}});
    EXPECT_FALSE(a->isstarted());
    EXPECT_FALSE(a->has("pid"));
    // As with Pause, the first setter call starts the element, with a start time in whole seconds.
    a->set_args({{"abortfile", "/a"}});
    EXPECT_TRUE(a->isstarted());
    EXPECT_EQ(a->get("starttime").as_datetime().microsecond(), 0);

    // A planted start that a second start would overwrite; it must survive the next setter call.
    a->set("starttime", at(9, 0, 0));
    a->set_args({{"condition", "d"}});
    EXPECT_EQ(a->get("starttime").as_datetime(), at(9, 0, 0));

    std::string before = xml_of(a);
    // Stopping only marks the abort as stopped. It has no stop time or runtime to fill in, so the
    // XML is the same before and after, unlike for Pause.
    a->stop();
    EXPECT_TRUE(a->isstopped());
    EXPECT_EQ(xml_of(a), before);
    EXPECT_FALSE(a->has("stoptime"));
}
