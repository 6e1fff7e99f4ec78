// XML forms of the test-run elements: golden strings for a testcase tree
// and a common setup section, and the fixed child order of each element.
#include <gtest/gtest.h>

#include "testscript/casecluster.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"
#include "infra/handlers.hpp"
#include "testscript/planhalt.hpp"
#include "tests/elements_testrun/testrun_support.hpp"

using namespace ledgra;
using namespace ledgra::testing;

namespace {

// A testcase with a setup section, a test section holding a step with a
// child step, and a subtest; the testcase is stopped.
std::shared_ptr<CaseVerdict> sample_testcase() {
    // The name Login appears nowhere in the golden text: a testcase writes no name child, unlike
    // its sections and steps.
    auto tc = make_node<CaseVerdict>("tc1", Map{{"name", "Login"}});
    // The section id chooses the tag as well as the name: "setup" comes out as a setup element,
    // while "test" below comes out as a plain section element named test.
    tc->add_casephase(Map{{"sectionid", "setup"}});
    auto test = tc->add_casephase(Map{{"sectionid", "test"}, {"description", "main part"}});
    auto step = test->add_caseact(Map{{"id", "s1"}, {"name", "Open"}, {"xref", Map{{"file", "t.py"}, {"line", 7}}}});
    step->add_caseact(Map{{"id", "s1.1"}, {"name", "Read"}, {"result", Map{{"value", "passed"}}}});
    tc->add_subtest(Map{{"subtcid", "st1"}});
    tc->set_args(Map{{"result", Map{{"value", "passed"}}}});
    // Only the root is stopped, so only the testcase carries a runtime child; the sections, steps
    // and subtest inside it have a stoptime but no runtime.
    tc->stop();
    // Runs last, so that no later call puts a real clock time back. One call on the root covers
    // the nested elements too, and the runtime 0:00:08 is the gap between the fixed 14:07:01 and
    // 14:07:09.
    fix_times(tc);
    return tc;
}

}  // namespace

// Compares the whole string, so a child that is added, renamed or moved fails here. It also pins
// that results stay where they were set: the child step Read and the testcase say passed, while
// the step Open and the section between them keep an empty result with just its mode.
TEST(TestRunXml, TestcaseTreeGolden) {
    const std::string expected =
        "<testcase><starttime>2024-03-05T14:07:01</starttime><initinfo/><runinfo/>"
        "<setup><starttime>2024-03-05T14:07:01</starttime><name>setup</name><description/>"
        "<xref><file/><line/></xref><logfile begin=\"0\" size=\"-1\"/><runinfo/>"
        "<result mode=\"auto\"/><stoptime>2024-03-05T14:07:09</stoptime></setup>"
        "<section><starttime>2024-03-05T14:07:01</starttime><name>test</name><description>main part</description>"
        "<xref><file/><line/></xref><logfile begin=\"0\" size=\"-1\"/><runinfo/>"
        "<result mode=\"auto\"/><stoptime>2024-03-05T14:07:09</stoptime>"
        "<step><name>Open</name><id>s1</id><index>0</index><description>Open</description><continue_>0</continue_>"
        "<starttime>2024-03-05T14:07:01</starttime><xref><file>t.py</file><line>7</line></xref>"
        "<logfile begin=\"0\" size=\"-1\"/><runinfo/><result mode=\"auto\"/>"
        "<stoptime>2024-03-05T14:07:09</stoptime><extra>{'line': 't.py'}</extra>"
        "<step><name>Read</name><id>s1.1</id><index>0</index><description>Read</description><continue_>0</continue_>"
        "<starttime>2024-03-05T14:07:01</starttime><xref><file/><line/></xref>"
        "<logfile begin=\"0\" size=\"-1\"/><runinfo/><result mode=\"auto\">passed</result>"
        "<stoptime>2024-03-05T14:07:09</stoptime><extra>{}</extra></step></step></section>"
        "<subtest><starttime>2024-03-05T14:07:01</starttime><initinfo/><runinfo/>"
        "<result mode=\"auto\"/><stoptime>2024-03-05T14:07:09</stoptime></subtest>"
        "<result mode=\"auto\">passed</result><stoptime>2024-03-05T14:07:09</stoptime>"
        "<runtime>0:00:08</runtime></testcase>";
    EXPECT_EQ(xml_of(sample_testcase()), expected);
}

TEST(TestRunXml, CommonSetupWithTwoSubsectionsGolden) {
    // The id serves as both the element's tag and its name child.
    auto common = make_node<CasePhase>("commonSetup");
    common->add_sharedstage(Map{{"name", "connect"}, {"description", "reach the device"}});
    // The extra map is written as one text, {'module': 'cfg', 'n': 2}: keys in the order given,
    // text in quotes, numbers bare. The first subsection sets none and still writes {}.
    auto second = common->add_sharedstage(Map{{"name", "configure"}, {"extra", Map{{"module", "cfg"}, {"n", 2}}}});
    // Gives the second subsection a step, which shows that a subsection writes its steps before
    // its extra, whereas a step writes extra before its child steps.
    second->add_caseact(Map{{"id", "c1"}, {"name", "Load"}});
    // Nothing here was stopped, yet both subsections are expected with a runtime of 0:00:08, while
    // the common section and the step have none.
    fix_times(common);
    const std::string subsection_head = "<subSection><starttime>2024-03-05T14:07:01</starttime><xref><file/><line/></xref>";
    const std::string expected =
        "<commonSetup><starttime>2024-03-05T14:07:01</starttime><name>commonSetup</name><description/>"
        "<xref><file/><line/></xref><logfile begin=\"0\" size=\"-1\"/><runinfo/>"
        "<result mode=\"auto\"/><stoptime>2024-03-05T14:07:09</stoptime>" +
        subsection_head +
        "<id name=\"connect\"/><name>connect</name><description>reach the device</description>"
        "<logfile begin=\"0\" size=\"-1\"/><runinfo/><result mode=\"auto\"/>"
        "<stoptime>2024-03-05T14:07:09</stoptime><runtime>0:00:08</runtime><extra>{}</extra></subSection>" +
        subsection_head +
        "<id name=\"configure\"/><name>configure</name><description/>"
        "<logfile begin=\"0\" size=\"-1\"/><runinfo/><result mode=\"auto\"/>"
        "<stoptime>2024-03-05T14:07:09</stoptime><runtime>0:00:08</runtime>"
        "<step><name>Load</name><id>c1</id><index>0</index><description>Load</description><continue_>0</continue_>"
        "<starttime>2024-03-05T14:07:01</starttime><xref><file/><line/></xref>"
        "<logfile begin=\"0\" size=\"-1\"/><runinfo/><result mode=\"auto\"/>"
        "<stoptime>2024-03-05T14:07:09</stoptime><extra>{}</extra></step>"
        "<extra>{'module': 'cfg', 'n': 2}</extra></subSection></commonSetup>";
    // The elements matched by these paths stand without children in the expected text; the id
    // keeps its name attribute.
    EXPECT_EQ(xml_of(common, {"//runinfo", "//subSection/id"}), expected);
}

// Each element with one entry in every list: the list entries sit where
// the element's child order puts them.
TEST(TestRunXml, ChildOrderOfEachElement) {
    // The label is printed on failure; children holds the expected tag names of the direct
    // children, separated by single spaces and in written order.
    struct Case {
        const char* what;
        NodePtr element;
        const char* children;
    };
    auto tc = make_node<CaseVerdict>("tc1");
    // Handlers go straight into the element's lists. The list decides the place, not the order of
    // these calls: this one is written even before starttime, the caseverdict handler between
    // result and stoptime, the posttestcase handler after runtime.
    tc->list("pretestcasehandlers").push_back(make_node<InfraHandlerSection>("pretestcaseHandler", "pre"));
    tc->add_casephase(Map{{"sectionid", "cleanup"}});
    tc->add_subtest(Map{{"subtcid", "st1"}});
    tc->list("caseverdicthandlers").push_back(make_node<InfraHandlerSection>("caseverdictHandler", "cv"));
    tc->list("posttestcasehandlers").push_back(make_node<InfraHandlerSection>("posttestcaseHandler", "post"));
    tc->list("lghandlers").push_back(make_node<LgHandler>());
    tc->set("pause", make_node<Pause>());
    tc->stop();

    auto st = make_node<PartVerdict>("st1");
    st->add_casephase(Map{{"sectionid", "s"}});
    st->list("caseverdicthandlers").push_back(make_node<InfraHandlerSection>("caseverdictHandler", "cv"));
    st->list("lghandlers").push_back(make_node<LgHandler>());
    st->stop();

    auto sec = make_node<CasePhase>("commonVerify");
    // The checkpoint set here is written between runinfo and result.
    sec->set_args(Map{{"checkpoint", Map{{"name", "c"}}}});
    sec->list("lghandlers").push_back(make_node<LgHandler>());
    sec->add_sharedstage(Map{{"name", "sub"}});
    sec->add_caseact(Map{{"id", "s1"}, {"name", "n"}});
    sec->stop();

    auto step = make_node<CaseAct>();
    step->add_caseact(Map{{"id", "a"}, {"name", "a"}});
    step->add_caseact(Map{{"id", "b"}, {"name", "b"}});
    step->stop();

    // Left unstopped on purpose of contrast with the three elements above: its row still expects a
    // runtime.
    auto stage = make_node<SharedStage>();
    stage->add_caseact(Map{{"id", "a"}, {"name", "a"}});

    // The first four rows are stopped elements and end their times with a runtime. The new step,
    // section and subtest are not stopped and lack it, while the common subsection and the new
    // group list runtime without a stop.
    const Case cases[] = {
        {"testcase", tc,
         "pretestcaseHandler starttime initinfo runinfo cleanup subtest result caseverdictHandler stoptime runtime "
         "posttestcaseHandler lghandler pause"},
        {"subtest", st, "starttime initinfo runinfo section result caseverdictHandler stoptime runtime lghandler"},
        {"section", sec,
         "starttime name description xref logfile runinfo checkpoint result stoptime runtime lghandler subSection "
         "step"},
        {"step", step,
         "name id index description continue_ starttime xref logfile runinfo result stoptime runtime extra step step"},
        {"common subsection", stage,
         "starttime xref id name description logfile runinfo result stoptime runtime step extra"},
        {"new step", make_node<CaseAct>(),
         "name id index description continue_ starttime xref logfile runinfo result stoptime extra"},
        {"new section", make_node<CasePhase>(), "starttime name description xref logfile runinfo result stoptime"},
        {"new subtest", make_node<PartVerdict>("x"), "starttime initinfo runinfo result stoptime"},
        {"new group", make_node<CaseCluster>(), "starttime stoptime runtime id initinfo runinfo result summary"},
        {"abort", make_node<PlanHalt>("abort.txt"), "time abortfile"},
    };
    for (const Case& c : cases) EXPECT_EQ(child_names(c.element), c.children) << c.what;
}

// A subtest accepts these values without complaint but writes none of them, not even name and
// description, as the child list at the end shows.
TEST(TestRunXml, SubtestNeverWritesItsExtrasOrDerivedValues) {
    auto st = make_node<PartVerdict>("st1");
    st->set_args(Map{{"name", "n"}, {"description", "d"}, {"extra", Map{{"k", "v"}}}});
    st->set_vemoextra(Map{{"owner", "me"}});
    std::string xml = xml_of(st, {});
    // The tag names are left open, without a closing bracket, so an empty element or one with
    // attributes would be found too.
    for (const char* absent : {"<vemoextra", "<extra", "<path", "<module"}) EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
    EXPECT_EQ(child_names(st), "starttime initinfo runinfo result stoptime");
}

TEST(TestRunXml, SectionNeverWritesExtraAndWritesEmptyDescription) {
    auto sec = make_node<CasePhase>("s");
    // A nil description still gives an empty description element, and the extra map is dropped,
    // although subsections and steps do write theirs.
    sec->set_args(Map{{"extra", Map{{"module", "m"}}}, {"description", Nil{}}});
    fix_times(sec);
    std::string xml = xml_of(sec);
    EXPECT_NE(xml.find("<name>s</name><description/>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<extra"), std::string::npos);
    EXPECT_EQ(xml.find("<module"), std::string::npos);
}

TEST(TestRunXml, TestGroupFilledByItsHolder) {
    auto group = make_node<CaseCluster>();
    // Subtests are pushed into the list directly, and are written between runinfo and result in
    // the order pushed.
    group->list("subtests").push_back(make_node<PartVerdict>("a"));
    group->list("subtests").push_back(make_node<PartVerdict>("b"));
    group->set("result", "passed");
    group->get_node<CaseClusterId>("caseclusterid")->set("md5", "abc");
    // An empty list adds no child, so the names below hold no trace of sections.
    group->set("sections", List{});
    EXPECT_EQ(child_names(group), "starttime stoptime runtime id initinfo runinfo subtest subtest result summary");
    fix_times(group);
    std::string xml = xml_of(group, {"//initinfo", "//runinfo", "//summary"});
    // The group has not been stopped yet, so its runtime is still empty even after fix_times; the
    // stop at the end of the test turns it into a duration.
    EXPECT_NE(xml.find("<runtime/><id><name/><md5>abc</md5></id>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<result>passed</result>"), std::string::npos) << xml;

    auto other = make_node<CaseCluster>();
    // A second group must start with its own empty list and its own id node. If defaults were
    // shared between instances, the entries pushed into the first group would show up here.
    EXPECT_TRUE(other->list("subtests").empty());
    EXPECT_NE(other->get_node<LedgraNode>("caseclusterid"), group->get_node<LedgraNode>("caseclusterid"));

    group->stop();
    EXPECT_TRUE(group->get("runtime").is_duration());
}

TEST(TestRunXml, AbortWritesTimeThenFile) {
    struct Case {
        // A Value rather than text, because nil is a case of its own: with nil the abortfile child
        // is left out altogether.
        Value abortfile;
        const char* expected;
    };
    const Case cases[] = {
        {"", "<abort><time>2024-03-05T14:07:01</time><abortfile/></abort>"},
        {"/tmp/abort.flag", "<abort><time>2024-03-05T14:07:01</time><abortfile>/tmp/abort.flag</abortfile></abort>"},
        {Nil{}, "<abort><time>2024-03-05T14:07:01</time></abort>"},
    };
    for (const Case& c : cases) {
        auto halt = make_node<PlanHalt>(c.abortfile);
        fix_times(halt);
        // The fixed time carries a quarter of a second, yet the expected text ends at 14:07:01:
        // the fraction is dropped when the time is written.
        EXPECT_EQ(halt->get("time").as_datetime().microsecond(), 250000);
        EXPECT_EQ(xml_of(halt), c.expected);
        // Stopping marks the element as stopped but must leave its XML alone: no stoptime or
        // runtime appears, and the time stays the fixed one.
        halt->stop();
        EXPECT_TRUE(halt->isstopped());
        EXPECT_EQ(xml_of(halt), c.expected);
    }
}
