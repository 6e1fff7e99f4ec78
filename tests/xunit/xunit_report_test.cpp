// The JUnit-style report of a report tree built directly: section links,
// the result words, suite names, numbering, the summary page's title and
// success rate, and what a failed request leaves on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "containers/testsuite.hpp"
#include "platform/logging.hpp"
#include "results/summary.hpp"
#include "server/reports/xunit_report.hpp"
#include "tests/logging/memory_handler.hpp"
#include "tests/server/server_test_support.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"
#include "testscript/result.hpp"

using namespace ledgra;
namespace fs = std::filesystem;
using testing_support::count_of;
using testing_support::read_file;

namespace {

// Holds a report tree in memory and the shortcuts to fill it and read its reports. `suite` points
// at a node within `root`, so what a test changes through it is seen by the reports made from
// `root`.
class XunitReportTest : public ledgra::testing::PackageLogTest {
protected:
    // The base class is set up first and torn down last, so its log capture spans the work of the
    // fixture.
    void SetUp() override {
        PackageLogTest::SetUp();
        // The cast is unchecked and relies on the root holding a TestSuite.
        suite = std::static_pointer_cast<TestSuite>(root.testsuite);
        suite->initinfo()->set_args(Map{{"name", "nightly"}});
    }
    void TearDown() override {
        // Only the test that writes files sets `dir`; for the others there is nothing to delete.
        if (!dir.empty()) fs::remove_all(dir);
        PackageLogTest::TearDown();
    }

    // Links the script both ways, to the taskrun as its parent and into the taskrun's
    // "testscripts" list. Tests that go through several rows clear that list to start afresh.
    std::shared_ptr<TestScript> add_script(const std::string& taskid) {
        auto script = make_node<TestScript>("/dev/null", platform::LoggingMode::SingleFile());
        script->set_parent(suite->taskrun());
        script->initinfo()->set("taskid", taskid);
        suite->taskrun()->list("testscripts").push_back(Value(script));
        return script;
    }
    // A null word leaves the result the new testcase came with. Without a module, "extra" is not
    // touched, which differs from declaring an empty module.
    static NodePtr add_testcase(TestScript& script, const std::string& tcid, const char* word = nullptr,
                                std::optional<Value> module = std::nullopt) {
        NodePtr tc = script.add_testcase(Map{{"tcid", tcid}, {"name", tcid}});
        if (word) tc->get_node<Result>("result")->set_args(Map{{"value", word}});
        if (module) tc->set("extra", Map{{"module", *module}});
        return tc;
    }
    std::vector<JUnitSuite> suites(const Map& request = {}) { return xunit_suites(root, request, logger()); }
    static platform::Logger& logger() { return platform::get_logger("zorvat.ledgra.ledgrad"); }
    // The page line that holds the title.
    std::string title_line(const Map& request) {
        // Cuts the title out of the first cell of the page: the marker is 12 spaces, "<td>" and a
        // newline, 17 characters, and the counters begin at " (P:". The indentation of the title
        // line stays in the answer.
        std::string page = summary_page(root, request).text;
        size_t begin = page.find("            <td>\n") + 17;
        return page.substr(begin, page.find(" (P:", begin) - begin);
    }

    Ledgra root;
    std::shared_ptr<TestSuite> suite;
    fs::path dir;
};

}  // namespace

TEST(SectionLink, FollowsTheViewerAddressRules) {
    struct Row {
        // nullopt leaves the key out of the request, while Value() sends it as null.
        std::optional<Value> lumet_url;
        std::string link;
    };
    const Row rows[] = {
        {std::nullopt, ""},
        {Value(""), ""},
        {Value(), ""},
        {Value("ftp://lumet/resultsviewer.faces?r=1"), "ftp://lumet/resultsviewer.faces?r=1"},
        {Value("HTTP://LUMET/resultsviewer.faces?r=1"), "HTTP://LUMET/resultsviewer.faces?r=1"},
        {Value("http://lumet/resultsviewer.faces?r=1"), "http://lumet/Vantpane.jsp?r=1&t=task 1&tc=a&b&top=tc"},
        {Value("https://lumet/app?r=1"), "https://lumet/app?r=1&t=task 1&tc=a&b&top=tc"},
        // The whole link is searched, the inserted names included.
        {Value("http://a/resultsviewer.faces/resultsviewer.faces"),
         "http://a/Vantpane.jsp/Vantpane.jsp&t=task 1&tc=a&b&top=tc"},
    };
    for (const auto& row : rows) {
        Map request;
        if (row.lumet_url) request.set("lumet_url", *row.lumet_url);
        EXPECT_EQ(get_lumet_url(request, Value("task 1"), Value("a&b")), row.link)
            << platform::quoted_form(row.lumet_url.value_or(Value("<absent>")));
    }
}

// Runs the same words through running and stopped testcases, which store their results in
// different forms, and expects the same report from both.
TEST_F(XunitReportTest, ResultWordsGiveFailureErrorSkippedOrNothing) {
    struct Row {
        const char* word;
        const char* kind;  // null: the case passed
    };
    // The match is exact: "FAILED" in capitals gives nothing, and neither does an empty or a
    // merely unusual word. Two words each lead to error and to skipped.
    const Row rows[] = {{"failed", "failure"}, {"errored", "error"},  {"aborted", "error"},  {"skipped", "skipped"},
                        {"blocked", "skipped"}, {"passed", nullptr},  {"passx", nullptr},   {"unknown", nullptr},
                        {"never_ran", nullptr}, {"", nullptr},        {"FAILED", nullptr}};
    // Running testcases hold their result records; stopped ones keep them
    // as the tuples of their values.
    for (bool stopped : {false, true}) {
        // Without this the second round would still find the first round's script at index 0.
        suite->taskrun()->list("testscripts").clear();
        auto script = add_script("t");
        for (const auto& row : rows) {
            NodePtr tc = add_testcase(*script, std::string("tc-") + row.word, row.word);
            if (stopped) tc->stop();
        }
        auto cases = suites(Map{{"lumet_url", "http://v/x?y=1"}})[0].cases;
        ASSERT_EQ(cases.size(), std::size(rows));
        for (size_t i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(std::string(rows[i].word) + (stopped ? " (stopped)" : ""));
            const auto& info = cases[i].information;
            if (!rows[i].kind) {
                EXPECT_TRUE(info.empty());
                continue;
            }
            // Asserted, because the lines below read the first entry.
            ASSERT_EQ(info.size(), 1u);
            // Indexed by the number behind `kind`, so the order here must follow that of the enum.
            const char* kinds[] = {"failure", "error", "skipped"};
            EXPECT_STREQ(kinds[static_cast<int>(info[0].kind)], rows[i].kind);
            EXPECT_EQ(info[0].message, std::string("Test ") + rows[i].word);
            // substr(4) drops the number, "001_tc-failed" becoming "tc-failed". That holds while
            // numbers have three digits, as they do for these 11 cases.
            EXPECT_EQ(info[0].output, " Please see the lumet link to view the log: http://v/x?y=1&t=t&tc=" +
                                          cases[i].name.substr(4) + "&top=tc");
        }
        // The outputs are fixed texts and do not depend on the run.
        EXPECT_EQ(cases[0].stdout_text, "# FIXME: fill this with the STDOUT of the test run");
        EXPECT_EQ(cases[0].stderr_text, "# FIXME: fill this with the STDERR of the test run");
        EXPECT_FALSE(cases[0].classname);
    }

    // A result that is no result record is refused.
    suite->taskrun()->list("testscripts").clear();
    // Overwrites the result record with a plain text. The try block is used because the message is
    // checked as well as the type.
    add_script("t")->add_testcase(Map{{"tcid", "odd"}, {"name", "odd"}})->set("result", "passed");
    try {
        suites();
        ADD_FAILURE() << "no error for a result that is a text";
    } catch (const platform::AttributeError& e) {
        EXPECT_STREQ(e.what(), "AttributeError: 'CaseVerdict' object has no element 'result'");
    }
}

// Each row builds a fresh script whose testcases declare the given modules, then checks the
// suite's name and how many testcases were logged as having no module.
TEST_F(XunitReportTest, SuiteIsNamedByItsOneModuleElseByTheTaskId) {
    struct Row {
        std::vector<std::optional<Value>> modules;  // one testcase each; nullopt: none declared
        std::string suite;
        size_t debug_lines;
    };
    // The last dotted part counts: "suite.ping" and "other.ping" agree on "ping", and the
    // undeclared one has no say. Two different names fall back to the task id. An empty module
    // still counts as declared and gives "001_", while the number 3 is treated like none, so that
    // row logs two lines. No testcases means the task id and no log line.
    const Row rows[] = {
        {{Value("suite.ping"), Value("other.ping"), std::nullopt}, "001_ping", 1},
        {{Value("ping"), Value("trace")}, "001_task-7", 0},
        {{Value("tests.ping.basic")}, "001_basic", 0},
        {{Value("")}, "001_", 0},
        {{std::nullopt, Value(3)}, "001_task-7", 2},
        {{}, "001_task-7", 0},
    };
    for (const auto& row : rows) {
        suite->taskrun()->list("testscripts").clear();
        // The captured log is emptied too, since the lines are counted for each row.
        sink->records.clear();
        auto script = add_script("task-7");
        int n = 0;
        for (const auto& module : row.modules) add_testcase(*script, "tc" + std::to_string(++n), "passed", module);
        EXPECT_EQ(suites()[0].name, row.suite);
        size_t debug_lines = 0;
        for (const auto& m : sink->messages())
            debug_lines += m.rfind("No testcase module declared for section", 0) == 0;
        EXPECT_EQ(debug_lines, row.debug_lines) << row.suite;
    }
}

TEST_F(XunitReportTest, ElapsedSecondsAreStopMinusStartWithTheFraction) {
    auto script = add_script("t");
    NodePtr section = script->add_casephase(Map{{"sectionid", "commonSetup"}});
    NodePtr tc = add_testcase(*script, "tc1");
    // The start has a fraction of a quarter second and the stop is 61'500'001 microseconds later,
    // so cutting either to whole seconds would change the result from 61.500001.
    const DateTime start{1'700'000'000'250'000};
    section->set("starttime", start);
    section->set("stoptime", DateTime{start.micros + 61'500'001});
    tc->set("starttime", start);
    tc->set("stoptime", start);
    auto cases = suites()[0].cases;
    // The section comes first because the setup list is read before the testcases; equal times
    // give zero.
    EXPECT_DOUBLE_EQ(cases[0].elapsed_seconds, 61.500001);
    EXPECT_DOUBLE_EQ(cases[1].elapsed_seconds, 0.0);
}

// Sections are added in a deliberately different order from the one reported, which is setup,
// verify, modify, testcases, cleanup. The list a section is in decides its place, not when it was
// added.
TEST_F(XunitReportTest, SectionsAreNumberedAcrossTheFiveListsPerTestscript) {
    auto first = add_script("a");
    first->add_casephase(Map{{"sectionid", "commonCleanup"}});
    for (int i = 1; i <= 1000; ++i) add_testcase(*first, "tc" + std::to_string(i));
    first->add_casephase(Map{{"sectionid", "commonSetup"}});
    first->add_casephase(Map{{"sectionid", "commonModify"}});
    first->add_casephase(Map{{"sectionid", "commonVerify"}});
    add_testcase(*add_script("b"), "only");

    auto all = suites();
    ASSERT_EQ(all.size(), 2u);
    const auto& cases = all[0].cases;
    // The 1000 testcases and one section from each of the four other lists.
    ASSERT_EQ(cases.size(), 1004u);
    EXPECT_EQ(cases[0].name, "001_commonSetup");
    EXPECT_EQ(cases[1].name, "002_commonVerify");
    EXPECT_EQ(cases[2].name, "003_commonModify");
    EXPECT_EQ(cases[3].name, "004_tc1");
    // Three sections come before the testcases, so tcN has the number N + 3 and tc997 gets 1000.
    // The number is padded to three digits but grows to four when needed.
    EXPECT_EQ(cases[999].name, "1000_tc997");
    EXPECT_EQ(cases[1003].name, "1004_commonCleanup");
    // Suite numbers run on from script to script, while the case numbers start again at 001.
    EXPECT_EQ(all[1].name, "002_b");
    EXPECT_EQ(all[1].cases[0].name, "001_only");
}

// A list holding a value that is no element is refused with the list's
// name, wherever it stands: the walk looks a few sections ahead of the one it reads.
TEST_F(XunitReportTest, AValueThatIsNoElementIsRefusedWithItsList) {
    // The places are the front, the middle and the end, behind all five testcases.
    for (size_t place : {0, 2, 5}) {
        suite->taskrun()->list("testscripts").clear();
        auto script = add_script("a");
        for (int i = 1; i <= 5; ++i) add_testcase(*script, "tc" + std::to_string(i));
        // Must be a reference, so that the insertion changes the script's own list.
        List& testcases = script->list("testcases");
        testcases.insert(testcases.begin() + static_cast<std::ptrdiff_t>(place), Value("not a section"));
        try {
            suites();
            ADD_FAILURE() << "no error with the value at " << place;
        } catch (const platform::TypeError& e) {
            EXPECT_STREQ(e.what(), "TypeError: 'testcases' holds a value that is no element");
        }
    }
}

TEST_F(XunitReportTest, TitleAndSuccessRateOfTheSummaryPage) {
    // Without the key the title is plain text. An empty or null address still makes a link, with
    // an empty href, so being present is what counts; an ftp address is used unchanged.
    EXPECT_EQ(title_line({}), "                nightly");
    EXPECT_EQ(title_line(Map{{"lumet_url", ""}}), "                <a href=\"\">nightly</a>");
    EXPECT_EQ(title_line(Map{{"lumet_url", Value()}}), "                <a href=\"\">nightly</a>");
    EXPECT_EQ(title_line(Map{{"lumet_url", "ftp://v/resultsviewer.faces"}}),
              "                <a href=\"ftp://v/resultsviewer.faces\">nightly</a>");

    struct Row {
        int passed, failed;
        const char* rate;
    };
    // Two passed and one failed give 2 / 3 = 66.67, and one against two gives 33.33. With nothing
    // counted the rate is 0.00 and not the outcome of a division by zero.
    for (const Row& row : {Row{2, 1, "66.67"}, Row{1, 0, "100.00"}, Row{0, 0, "0.00"}, Row{1, 2, "33.33"}}) {
        // Both counters are set for each row, so none is left over from the row before.
        suite->get_node<Summary>("summary")->set_args(Map{{"passed", row.passed}, {"failed", row.failed}});
        std::string page = summary_page(root, {}).text;
        EXPECT_NE(page.find("<br /><b>Success Rate</b>: " + std::string(row.rate) + "%\n"), std::string::npos)
            << row.passed << "/" << row.failed;
    }

    // Every counter its own value, so that no two can change places unseen.
    suite->get_node<Summary>("summary")->set_args(Map{{"passed", 1}, {"passx", 2}, {"failed", 3}, {"skipped", 4},
                                                      {"blocked", 5}, {"errored", 6}, {"aborted", 7}});
    EXPECT_NE(summary_page(root, {}).text.find("nightly (P: 1, Px: 2,\n"
                                               "                         F: 3,\n"
                                               "                         S: 4, B: 5,\n"
                                               "                         E: 6, A: 7)\n"),
              std::string::npos)
        << summary_page(root, {}).text;
}

// Writes a good pair of files first, then provokes failures at successive stages and compares what
// is on disk after each. The steps build on one another, so their order must be kept.
TEST_F(XunitReportTest, AFailedRequestLeavesNoHalfFile) {
    dir = testing_support::fresh_dir("xunit-files");
    fs::create_directories(dir);
    add_testcase(*add_script("t"), "tc1", "passed");
    // The folder is given with a closing slash here and without one further down; both forms reach
    // the same files.
    write_xunit_report(root, {}, dir.string() + "/", logger());
    const std::string xunit = read_file(dir / "xunit.xml");
    const std::string page = read_file(dir / "report.html");
    EXPECT_EQ(xunit, JUnitXmlWriter::to_xml(suites()).text);
    EXPECT_EQ(page, summary_page(root, {}).text);

    // A testscript that lost a section list fails before either file is touched.
    auto broken = add_script("u");
    // A null in place of the list makes collecting the sections fail, which must happen before any
    // file is opened for writing.
    broken->set("commonVerify", Value());
    EXPECT_THROW(write_xunit_report(root, {}, dir.string(), logger()), platform::Exception);
    EXPECT_EQ(read_file(dir / "xunit.xml"), xunit);
    EXPECT_EQ(read_file(dir / "report.html"), page);
    // With the list restored, script "u" counts as a sound second suite, and the next failure can
    // come only from the page.
    broken->set("commonVerify", List{});

    // A page that cannot be written fails after xunit.xml was replaced.
    fs::remove(dir / "report.html");
    // report.html becomes a directory with something in it, which a file cannot replace.
    fs::create_directories(dir / "report.html" / "in-the-way");
    EXPECT_THROW(write_xunit_report(root, {}, dir.string(), logger()), platform::Exception);
    // Two suites prove that the new xunit.xml is in place. The space in the search text keeps the
    // enclosing "<testsuites" from being counted.
    EXPECT_EQ(count_of(read_file(dir / "xunit.xml"), "<testsuite "), 2u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    // Directory entries come in no fixed order, so they are sorted before the comparison.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"report.html", "xunit.xml"})) << "no temporary file is left behind";

    // No logs directory: nothing is written.
    EXPECT_THROW(write_xunit_report(root, {}, (dir / "missing").string(), logger()), platform::Exception);
    // The writer does not create the folder it is given.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}
