/*
 * Builds the report containers in memory, feeds them argument maps and checks the fields, the
 * child nodes and, in places, the XML that comes out. The testsuite tests reach their data through
 * nested nodes such as the init info, so a value set on a child is read back by way of its parent.
 * The testscript tests add cases and sections and then look them up by id. The run info tests send
 * several maps to one object, so a later check depends on what the earlier calls recorded. No
 * server takes part, and each test makes its own root object.
 */
#include <gtest/gtest.h>
#include <sstream>

#include "containers/testsuite.hpp"
#include "exceptions/kit_mishaps.hpp"
#include "platform/errors.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"

using namespace ledgra;

TEST(TestSuiteContainerTest, HoldsTheSwitchesAndLimitsWhereTheServerWritesThem) {
    auto suite = make_node<TestSuite>();
    auto params = suite->initinfo()->params();
    EXPECT_FALSE(params->get("rerun").truthy());
    auto report = params->report();
    // The switch is on by default. The method follows the report node's field, so changing the
    // field on that node changes the next answer without touching the testsuite.
    EXPECT_TRUE(suite->count_common_result_summary());
    report->set("count_common_result_summary", false);
    EXPECT_FALSE(suite->count_common_result_summary());
    // Only the presence of these limits is checked, so their default values can change without
    // breaking the test.
    EXPECT_TRUE(report->get_node<LedgraNode>("qal")->has("alignment"));
    EXPECT_TRUE(params->get_node<LedgraNode>("max")->has("errors"));
    EXPECT_EQ(suite->taskrun()->tag, "taskrun");
    EXPECT_EQ(suite->summary()->tag, "summary");
}

TEST(TestSuiteContainerTest, RecordsAbortsNotesPackagesAndSettings) {
    auto suite = make_node<TestSuite>();
    // The singular key "abort" carries one map and is filed as one entry of the list "aborts",
    // while "noteFiles" takes a whole list.
    suite->set_args(Map{{"abort", Map{{"time", "t"}, {"type", "k"}}}, {"noteFiles", List{Value("a"), Value("b")}},
                        {"archivefile", "arch.zip"}, {"clienthost", "h"}});
    EXPECT_EQ(suite->get("aborts").as_list().size(), 1u);
    EXPECT_EQ(suite->get("noteFiles").as_list().size(), 2u);
    EXPECT_EQ(suite->get("archivefile").as_text(), "arch.zip");
    // A bare text is not taken as a list of one. The refusal must leave the two entries recorded
    // earlier as they were.
    EXPECT_THROW(suite->set_args(Map{{"noteFiles", "one.txt"}}), platform::TypeError);
    EXPECT_EQ(suite->get("noteFiles").as_list().size(), 2u);

    auto vek = suite->initinfo()->vek();
    // A single package sent as a map and a list of name and version pairs end up in the same
    // "packages" list: one from set_args and one from add_packages make 2.
    vek->set_args(Map{{"path", "/vek"}, {"package", Map{{"name", "p"}, {"version", "1"}}}});
    vek->add_packages(List{Value(List{Value("q"), Value("2")})});
    EXPECT_EQ(vek->get("path").as_text(), "/vek");
    EXPECT_EQ(vek->get("packages").as_list().size(), 2u);

    suite->vemo()->set_args(Map{{"dnsname", "vemo.local"},
                                {"attributes", List{Value(Map{{"name", "n"}, {"value", "v"}})}}});
    // Of the two keys sent, the name becomes an attribute of the element and the value a field of
    // it, so they are read back through different members.
    auto attribute = suite->vemo()->get("attributes").as_list()[0].node_as<LedgraNode>();
    EXPECT_EQ(attribute->attrs->at("name").as_text(), "n");
    EXPECT_EQ(attribute->get("value").as_text(), "v");

    suite->initinfo()->set_args(Map{{"hosts", List{Value("h1"), Value("h2")}}});
    EXPECT_EQ(suite->initinfo()->get_node<PlainSeq>("hosts")->items, (std::vector<std::string>{"h1", "h2"}));
}

TEST(TestScriptContainerTest, AddsAndFindsCasesAndCommonSections) {
    auto script = make_node<TestScript>("/tmp/x.log", platform::LoggingMode::FilePerTestcase());
    // No logging mode is passed here, so the mode checked further down has to come from the
    // testscript the case was added to.
    auto tc = script->add_testcase(Map{{"tcid", "tc1"}, {"name", "first"}});
    EXPECT_EQ(tc->get_parent(), script);
    EXPECT_EQ(script->get_testcase("tc1"), tc);
    EXPECT_EQ(script->get_testcase("tc2"), nullptr);
    EXPECT_EQ(tc->get_logging_mode(), platform::LoggingMode::FilePerTestcase());

    // add_testcase hands back a more general pointer. The static cast checks nothing at run time
    // and relies on the node being a CaseVerdict. The lookup after it starts at the testscript
    // although the subtest hangs one level lower.
    auto sub = std::static_pointer_cast<CaseVerdict>(tc)->add_subtest(Map{{"subtcid", "s1"}});
    EXPECT_EQ(script->get_subtest("s1"), sub);

    // The section id decides the element's tag. A common section is accepted directly under the
    // testscript, while "setup" further down gives null instead of a node.
    auto common = script->add_casephase(Map{{"sectionid", "commonSetup"}});
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->tag, "commonSetup");
    EXPECT_EQ(script->get_casephase("commonSetup"), common);
    EXPECT_EQ(script->add_casephase(Map{{"sectionid", "setup"}}), nullptr);
    EXPECT_EQ(script->get_logfilepath(), "/tmp/x.log");
}

TEST(TestScriptContainerTest, InitInfoHoldsTheLogFileOfTheScript) {
    auto script = make_node<TestScript>("/tmp/x.log", platform::LoggingMode::SingleFile());
    auto logfile = script->initinfo()->get_node<LedgraNode>("logfile");
    ASSERT_NE(logfile, nullptr);
    // Both ways must lead to the same node, not to two equal ones, or a change made through one
    // would be missed by the other.
    EXPECT_EQ(script->get_logfile(), logfile);
    EXPECT_EQ(logfile->get("filepath"), Value("/tmp/x.log"));
    pugi::xml_document doc;
    // The DOM is generated under the document passed in, so the element is found as the document's
    // child. Raw format adds no line breaks or indentation, which lets the text be compared
    // exactly.
    script->initinfo()->generate_dom(doc);
    std::ostringstream xml;
    doc.child("initinfo").child("logfile").print(xml, "", pugi::format_raw);
    EXPECT_EQ(xml.str(), "<logfile begin=\"0\" size=\"-1\">/tmp/x.log</logfile>");
}

TEST(RunInfoContainerTest, RecordsEventsAndEndsTheOpenPause) {
    RunInfo info;
    info.set_args(Map{{"diag", "d1"}, {"comment", "c1"}, {"clienthost", "h"}, {"pid", "1"}});
    // A pause counts as started as soon as it is recorded and stays open until an unpause arrives.
    info.set_args(Map{{"pause", Map{{"condition", "c"}, {"pausefile", "/p"}}}});
    info.set_args(Map{{"customKv", Map{{"name", "k"}, {"value", "v"}}}});
    info.set_args(Map{{"abort", Map{{"condition", "c"}, {"abortfile", "/a"}}}});
    EXPECT_EQ(info.diags()->items, std::vector<std::string>{"d1"});
    EXPECT_EQ(info.comments()->items, std::vector<std::string>{"c1"});
    auto pause = info.get("pauses").as_list()[0].node_as<LedgraNode>();
    EXPECT_TRUE(pause->isstarted());
    EXPECT_FALSE(pause->isstopped());
    // The unpause adds no entry of its own. It stops the pause already in the list, which is why
    // the node fetched before the call shows the change.
    info.set_args(Map{{"unpause", "1"}});
    EXPECT_TRUE(pause->isstopped());
    EXPECT_EQ(info.get("customKvs").as_list().size(), 1u);
    EXPECT_EQ(info.get("aborts").as_list().size(), 1u);
}

// A pause or abort keeps a condition and file of any kind the report writes
// in its text form; a list or a map, and a diag or comment that is not a
// text, refuse the whole map.
TEST(RunInfoContainerTest, PausesAndAbortsKeepValuesWrittenAsText) {
    RunInfo info;
    info.set_args(Map{{"pause", Map{{"condition", 7}, {"pausefile", "g"}}},
                      {"abort", Map{{"condition", 5}, {"abortfile", 2.5}}}});
    // This second pause arrives without an unpause in between and is still recorded, giving two
    // entries. Its file is nil and is kept as nil.
    info.set_args(Map{{"pause", Map{{"condition", false}, {"pausefile", Nil{}}}}});
    const List& pauses = info.get("pauses").as_list();
    ASSERT_EQ(pauses.size(), 2u);
    auto pause = pauses[0].node_as<LedgraNode>();
    // The value keeps its kind in memory: 7 stays an integer and turns into text only when the DOM
    // is generated.
    EXPECT_EQ(pause->get("condition"), Value(7));
    EXPECT_TRUE(pause->get("condition").is_int());
    EXPECT_TRUE(pause->isstarted());
    EXPECT_TRUE(pauses[1].node_as<LedgraNode>()->get("pausefile").is_nil());
    auto abort = info.get("aborts").as_list()[0].node_as<LedgraNode>();
    EXPECT_EQ(abort->get("condition"), Value(5));
    EXPECT_TRUE(abort->isstarted());
    pugi::xml_document doc;
    info.generate_dom(doc);
    EXPECT_EQ(doc.child("runinfo").child("pause").child_value("condition"), std::string("7"));
    // A false condition is written as "0", not as "false" or an empty element.
    EXPECT_EQ(doc.child("runinfo").child("pause").next_sibling("pause").child_value("condition"), std::string("0"));
    EXPECT_EQ(doc.child("runinfo").child("abort").child_value("condition"), std::string("5"));
    EXPECT_EQ(doc.child("runinfo").child("abort").child_value("abortfile"), std::string("2.5"));

    // Each map pairs a key that would be fine alone with one that must be refused. Had the good
    // key been applied before the bad one was found, "kept?" would show up among the comments or
    // diags.
    const Map refused[] = {
        {{"comment", "kept?"}, {"pause", Map{{"condition", List{"a"}}}}},
        {{"comment", "kept?"}, {"abort", Map{{"abortfile", Map{}}}}},
        {{"diag", "kept?"}, {"comment", 5}},
        {{"comment", "kept?"}, {"diag", List{"a"}}},
    };
    for (const Map& args : refused) {
        EXPECT_THROW(info.set_args(args), TypeMismatchError) << platform::quoted_form(Value(args));
        // The counts are those from before the loop, two pauses and one abort, so a refused map
        // must leave nothing behind on any pass.
        EXPECT_EQ(info.get("pauses").as_list().size(), 2u);
        EXPECT_EQ(info.get("aborts").as_list().size(), 1u);
        EXPECT_TRUE(info.comments()->items.empty());
        EXPECT_TRUE(info.diags()->items.empty());
    }
}

TEST(RunInfoContainerTest, ErrorsAreKeptButNotWritten) {
    RunInfo info;
    // A text, a map and a number are all taken as errors, one entry per call.
    for (const Value& error : {Value("no such field"), Value(Map{{"code", 3}}), Value(7)})
        info.set_args(Map{{"error", error}});
    info.set_args(Map{{"comment", "c1"}});
    EXPECT_EQ(info.get("errors").as_list().size(), 3u);
    pugi::xml_document doc;
    ASSERT_NO_THROW(info.generate_dom(doc));
    std::ostringstream xml;
    doc.print(xml, "", pugi::format_raw | pugi::format_no_declaration);
    // The exact text shows that the three errors leave no trace in the report, not even an empty
    // element.
    EXPECT_EQ(xml.str(), "<runinfo><comment>c1</comment></runinfo>");
}
