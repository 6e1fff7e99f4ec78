// Handler elements and the clean section.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "exceptions/kit_mishaps.hpp"
#include "infra/clean.hpp"
#include "infra/handlers.hpp"
#include "tests/elements_suite/xml_text.hpp"

using namespace ledgra;
using ledgra::testing::at;
using ledgra::testing::fix_times;
using ledgra::testing::xml_of;

namespace {
// The fixed times expected once fix_times has run: start 10:00:00 and stop 10:00:05, hence a
// runtime of 0:00:05. Without fixed times the XML would change with the clock.
const char* const kTimes =
    "<starttime>2024-03-05T10:00:00</starttime>";
const char* const kStopRun = "<stoptime>2024-03-05T10:00:05</stoptime><runtime>0:00:05</runtime>";
// The init-info of a section whose log file was never started: offset 0, size -1 and no path text.
const std::string kSectionInit = R"(<initinfo><logfile begin="0" size="-1"/></initinfo>)";
}  // namespace

// ---- LgHandler ----

TEST(LgHandlerTest, TagFallbackAndFreshXml) {
    EXPECT_EQ(make_node<LgHandler>()->tag, "lghandler");
    // An empty tag falls back to the default here, whereas Clean keeps an empty tag as given.
    EXPECT_EQ(make_node<LgHandler>("")->tag, "lghandler");
    auto h = make_node<LgHandler>("pretestHandler");
    fix_times(*h);
    // Name and condition stand between the start and stop times, and are written as empty elements
    // while unset.
    EXPECT_EQ(xml_of(h), std::string("<pretestHandler>") + kTimes + "<name/><condition/>" + kStopRun +
                             "</pretestHandler>");
    EXPECT_EQ(h->repr(), "LgHandler");
}

TEST(LgHandlerTest, SetArgsAndRunInfo) {
    auto h = make_node<LgHandler>();
    // The clienthost and pid keys are accepted but leave no trace in the XML expected below.
    h->set_args({{"name", "collect"}, {"clienthost", "h1"}, {"pid", "42"}});
    // A second call with another key must keep the name set by the first.
    h->set_args({{"condition", "fail|error"}});
    EXPECT_EQ(h->runinfo(), nullptr);
    // The run info is absent until someone sets it, and from then on it is written between the
    // condition and the stop time.
    h->set("runinfo", make_node<RunInfo>());
    ASSERT_NE(h->runinfo(), nullptr);
    fix_times(*h);
    EXPECT_EQ(xml_of(h), std::string("<lghandler>") + kTimes +
                             "<name>collect</name><condition>fail|error</condition><runinfo/>" + kStopRun +
                             "</lghandler>");
    // Storing no value removes the element altogether, unlike the empty name element that a fresh
    // handler writes.
    h->set_args({{"name", Nil{}}});
    EXPECT_EQ(xml_of(h).find("<name"), std::string::npos);
}

TEST(LgHandlerTest, BadConditionChangesNothing) {
    auto h = make_node<LgHandler>();
    h->set_args({{"name", "n"}, {"condition", "c"}});
    // The name is valid and the condition is not; neither may be stored, so the arguments take
    // effect together or not at all.
    EXPECT_THROW(h->set_args({{"name", "m"}, {"condition", 5}}), TypeMismatchError);
    EXPECT_EQ(h->get("name"), Value("n"));
    EXPECT_EQ(h->get("condition"), Value("c"));
}

// ---- InfraHandlerSection and its init-info ----

struct KindCase {
    std::string kind;
    Value name;
    std::string tag;
    std::string shown_name;
};

class SectionKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(SectionKinds, WritesKindAsTagNameFirst) {
    const KindCase& c = GetParam();
    auto s = make_node<InfraHandlerSection>(c.kind, c.name);
    fix_times(*s);
    // Here the name comes before the times, unlike in LgHandler, where it follows the start time.
    EXPECT_EQ(xml_of(s), "<" + c.tag + "><name>" + c.shown_name + "</name>" + kTimes + kStopRun + "<runinfo/>" +
                             kSectionInit + "</" + c.tag + ">");
    EXPECT_EQ(s->repr(), "InfraHandlerSection(tag='" + c.tag + "', name='" + c.shown_name + "')");
}

// An empty kind gives the tag infrahandler. Empty text, no value and the number 0 all count as no
// name and become "noname", while 7 is kept and written as "7".
INSTANTIATE_TEST_SUITE_P(
    Kinds, SectionKinds,
    ::testing::Values(KindCase{"", "", "infrahandler", "noname"},
                      KindCase{"setupHandler", "", "setupHandler", "noname"},
                      KindCase{"prerunHandler", "p1", "prerunHandler", "p1"},
                      KindCase{"postrunHandler", "p2", "postrunHandler", "p2"},
                      KindCase{"reportHandler", "r1", "reportHandler", "r1"},
                      KindCase{"pretestHandler", "", "pretestHandler", "noname"},
                      KindCase{"pretestHandler", Value(), "pretestHandler", "noname"},
                      KindCase{"setupHandler", 0, "setupHandler", "noname"},
                      KindCase{"setupHandler", 7, "setupHandler", "7"},
                      KindCase{"posttestHandler", "t", "posttestHandler", "t"},
                      KindCase{"pretestcaseHandler", "c", "pretestcaseHandler", "c"},
                      KindCase{"posttestcaseHandler", "c", "posttestcaseHandler", "c"},
                      KindCase{"caseverdictHandler", "v", "caseverdictHandler", "v"}));

TEST(InfraHandlerSectionTest, NineKinds) {
    EXPECT_EQ(InfraHandlerSection::kinds().size(), 9u);
}

TEST(InfraHandlerSectionTest, ErrorIsWrittenOnlyWhenSet) {
    auto s = make_node<InfraHandlerSection>("setupHandler", "s");
    // The error lands between the start and stop times; the rows above show that no empty error
    // element is written when it is unset.
    s->set("error", "boom");
    fix_times(*s);
    EXPECT_EQ(xml_of(s), std::string("<setupHandler><name>s</name>") + kTimes + "<error>boom</error>" + kStopRun +
                             "<runinfo/>" + kSectionInit + "</setupHandler>");
}

TEST(InfraHandlerSectionTest, InitInfoTagIsFixed) {
    // The tag passed in is ignored: "logfile" still gives "initinfo".
    auto info = make_node<InfraHandlerInitInfo>("logfile");
    EXPECT_EQ(info->tag, "initinfo");
    EXPECT_EQ(info->repr(), "InfraHandlerInitInfo");
}

TEST(InfraHandlerSectionTest, LogOffsetsGoToItsInitInfo) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time from sharing one
    // file.
    std::string path = (fs::temp_directory_path() / ("handler_log_" + std::to_string(::getpid()))).string();
    { std::ofstream(path) << "0123456789"; }
    auto s = make_node<InfraHandlerSection>("setupHandler", "s");
    // The file holds 10 bytes at this point, so begin becomes 10. The 4 bytes appended before the
    // stop give a size of 4, not the full length of 14.
    s->start_logfile(path);
    { std::ofstream(path, std::ios::app) << "abcd"; }
    s->stop_logfile();
    // The file is gone before the XML is built, so the offsets must already have been stored by
    // the start and stop calls.
    fs::remove(path);
    EXPECT_EQ(s->get_logfilepath(), path);
    pugi::xml_document doc;
    s->initinfo()->generate_dom(doc);
    EXPECT_EQ(ledgra::testing::raw_xml(doc),
              R"(<initinfo><logfile begin="10" size="4">)" + path + "</logfile></initinfo>");
}

TEST(InfraHandlerSectionTest, StartDropsFractionStopKeepsIt) {
    auto s = make_node<InfraHandlerSection>("setupHandler", "s");
    s->start();
    EXPECT_EQ(s->get("starttime").as_datetime().microsecond(), 0);
    // Replaces the real start with a known time so that the runtime can be checked exactly.
    s->set("starttime", at(10, 0, 0));
    // Read before the stop with its fraction kept. A stop time cut to the second would usually
    // fall before this reading.
    auto before = platform::get_time();
    s->stop();
    auto stop = s->get("stoptime").as_datetime();
    EXPECT_GE(stop, before);
    // The fraction of the stop is dropped only for the runtime: a start at 10:00:00 and a stop at
    // 10:00:07.8 give 7 seconds.
    EXPECT_EQ(s->get("runtime").as_duration(), stop.whole_seconds() - at(10, 0, 0));
    EXPECT_TRUE(s->isstarted());
    EXPECT_TRUE(s->isstopped());
}

TEST(LgHandlerTest, StartedNeverStoppedKeepsConstructionStop) {
    auto h = make_node<LgHandler>();
    // Construction already fills in a stop time and a runtime, so both exist before anything
    // stops. Starting changes only the start time and leaves the other two as they were.
    Value stop = h->get("stoptime");
    Value run = h->get("runtime");
    h->start();
    EXPECT_EQ(h->get("starttime").as_datetime().microsecond(), 0);
    EXPECT_EQ(h->get("stoptime"), stop);
    EXPECT_EQ(h->get("runtime"), run);
}

// ---- Clean and CleanInit ----

namespace {
// The nested script element that a CleanInit writes until a script is given.
const char* const kScript = "<script><name/><path/><version/></script>";
}

TEST(CleanTest, FreshXmlHasSixChildrenTimesFirst) {
    auto c = make_node<Clean>();
    fix_times(*c);
    EXPECT_EQ(xml_of(c), std::string("<clean>") + kTimes + kStopRun + "<initinfo><pargs/>" + kScript +
                             R"(</initinfo><runinfo/><result mode="auto"/></clean>)");
    EXPECT_EQ(make_node<Clean>("cleanup")->tag, "cleanup");
    // There is no fallback for an empty tag here, unlike in the handler elements.
    EXPECT_EQ(make_node<Clean>("")->tag, "");
    EXPECT_EQ(c->repr(), "Clean");
}

TEST(CleanTest, StartDropsFractionStopKeepsIt) {
    auto c = make_node<Clean>();
    c->start();
    EXPECT_EQ(c->get("starttime").as_datetime().microsecond(), 0);
    // Clean follows the same time rule as the handler sections: a known start, a stop with its
    // fraction, and a runtime in whole seconds.
    c->set("starttime", at(10, 0, 0));
    auto before = platform::get_time();
    c->stop();
    EXPECT_GE(c->get("stoptime").as_datetime(), before);
    EXPECT_EQ(c->get("runtime").as_duration(), c->get("stoptime").as_datetime().whole_seconds() - at(10, 0, 0));
}

// Setter arguments and the exact XML they should give; the name becomes the test's name.
struct CleanInitCase {
    const char* name;
    Map args;
    const char* xml;
};

class CleanInitGolden : public ::testing::TestWithParam<CleanInitCase> {};

TEST_P(CleanInitGolden, Writes) {
    auto init = make_node<CleanInit>();
    init->set_args(GetParam().args);
    EXPECT_EQ(xml_of(init), GetParam().xml);
}

// A script text replaces the nested script element with plain text, and no value removes it.
// Setting only pargs keeps the default nested element. The clienthost and pid keys are never
// written.
INSTANTIATE_TEST_SUITE_P(
    Calls, CleanInitGolden,
    ::testing::Values(
        CleanInitCase{"Nothing", {}, "<initinfo><pargs/><script><name/><path/><version/></script></initinfo>"},
        CleanInitCase{"ScriptText",
                      {{"script", "cleanjob"}, {"clienthost", "h1"}, {"pid", "42"}},
                      "<initinfo><pargs/><script>cleanjob</script></initinfo>"},
        CleanInitCase{"ScriptNone", {{"script", Nil{}}}, "<initinfo><pargs/></initinfo>"},
        CleanInitCase{"Pargs", {{"pargs", "-v"}},
                      "<initinfo><pargs>-v</pargs><script><name/><path/><version/></script></initinfo>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CleanInitTest, BadPargsChangesNothing) {
    auto init = make_node<CleanInit>();
    // The script is valid but must not be stored, because pargs is refused in the same call.
    EXPECT_THROW(init->set_args({{"script", "s"}, {"pargs", 5}}), TypeMismatchError);
    EXPECT_EQ(xml_of(init), std::string("<initinfo><pargs/>") + kScript + "</initinfo>");
}

TEST(CleanInitTest, ConstructorIgnoresValues) {
    // Values passed to the constructor have no effect, so they must go through set_args to be
    // written.
    auto init = make_node<CleanInit>(Map{{"script", "cleanjob"}, {"pargs", "x"}});
    EXPECT_EQ(xml_of(init), std::string("<initinfo><pargs/>") + kScript + "</initinfo>");
}
