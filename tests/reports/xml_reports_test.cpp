/*
 * Checks the two XML reports made from a Ledgra element tree: the text of the summary, the text of
 * the details, and the writing of both into a folder. Each test gets a new root with a fixed start
 * time and an empty folder, fills in the elements it needs and compares exact text or files. The
 * failure tests name a folder that does not exist or replace the platform's write call, then check
 * that OSError comes out and that no partial report is left.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "containers/testsuite.hpp"
#include "platform/datetime.hpp"
#include "platform/errors.hpp"
#include "platform/logging.hpp"
#include "results/summary.hpp"
#include "server/reports/xml_reports.hpp"
#include "tests/server/server_test_support.hpp"
#include "testscript/casephase.hpp"
#include "testscript/caseverdict.hpp"

using namespace ledgra;
namespace fs = std::filesystem;
using ledgra::testing_support::read_file;

namespace {

// Gives each test its own element tree and report folder. The suite is the one that a new Ledgra
// already holds, so changes made through it show in reports of root.
class XmlReportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process share the name, which works because each removes the folder when it ends.
        dir = fs::temp_directory_path() / ("ledgra_reports_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        suite = std::static_pointer_cast<TestSuite>(root.testsuite);
        // A fixed time lets the summary be compared as exact text; it appears there as
        // 2024-03-05T14:07:09.
        suite->set("starttime", platform::from_civil({2024, 3, 5, 14, 7, 9, 0}));
    }
    void TearDown() override { fs::remove_all(dir); }

    Ledgra root;
    std::shared_ptr<TestSuite> suite;
    fs::path dir;
};

}  // namespace

TEST_F(XmlReportsTest, SummaryOfANewSuiteHasEveryChildInOrder) {
    // Elements without a value are written as empty tags and not left out, and counters start at
    // 0. The success rate of a suite with no results is 0.0, so a total of 0 must not upset its
    // calculation.
    EXPECT_EQ(resultssummary_text(root).text,
              "<?xml version=\"1.0\" ?>\n"
              "<jobSummary archiveFilename=\"\" vekTreePath=\"\">\n"
              "  <jobName/>\n"
              "  <image/>\n"
              "  <aborted>0</aborted>\n"
              "  <passed>0</passed>\n"
              "  <passx>0</passx>\n"
              "  <failed>0</failed>\n"
              "  <blocked>0</blocked>\n"
              "  <skipped>0</skipped>\n"
              "  <errored>0</errored>\n"
              "  <unknown>0</unknown>\n"
              "  <never_ran>0</never_ran>\n"
              "  <total>0</total>\n"
              "  <success_rate>0.0</success_rate>\n"
              "  <starttime>2024-03-05T14:07:09</starttime>\n"
              "  <stoptime/>\n"
              "  <runtime/>\n"
              "  <testbed/>\n"
              "  <release/>\n"
              "  <submitter/>\n"
              "  <user/>\n"
              "  <debugProfile>0</debugProfile>\n"
              "  <host/>\n"
              "</jobSummary>\n");
}

TEST_F(XmlReportsTest, SummaryCarriesNamesCountersAndHosts) {
    suite->set("archivefile", "/arch/run.zip");
    auto info = suite->initinfo();
    // The job name, user and hosts of the summary come from this element, while the archive file
    // is set on the suite itself.
    info->set_args(Map{{"name", "job"}, {"user", "me"}, {"hosts", List{Value("a"), Value("b")}}});
    info->vek()->set("path", "/vek");
    auto summary = suite->get_node<Summary>("summary");
    // Two passed and one failed, which must show as 2 and 1 in the counters below.
    summary->add_result("passed");
    summary->add_result("passed");
    summary->add_result("failed");
    std::string text = resultssummary_text(root).text;
    EXPECT_NE(text.find("<jobSummary archiveFilename=\"/arch/run.zip\" vekTreePath=\"/vek\">"), std::string::npos);
    EXPECT_NE(text.find("<jobName>job</jobName>"), std::string::npos);
    EXPECT_NE(text.find("<passed>2</passed>"), std::string::npos);
    EXPECT_NE(text.find("<failed>1</failed>"), std::string::npos);
    EXPECT_NE(text.find("<user>me</user>"), std::string::npos);
    // Each host gets an element of its own, in list order, as the last children of the document.
    EXPECT_NE(text.find("  <host>a</host>\n  <host>b</host>\n</jobSummary>\n"), std::string::npos);
    // The empty host tag stands in only while there are no hosts.
    EXPECT_EQ(text.find("<host/>"), std::string::npos);
}

TEST_F(XmlReportsTest, WritesBothFilesWholeAndRewritesThem) {
    // The folder is given with a trailing slash here and without one further down; both must lead
    // to the same files.
    write_xml_reports(root, dir.string() + "/");
    std::string first = read_file(dir / "ResultsDetails.xml");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with this prefix.
    EXPECT_EQ(first.rfind("<?xml version=\"1.0\" ?>\n<ledgra xmlns=", 0), 0u);
    EXPECT_EQ(first.back(), '\n');
    EXPECT_EQ(read_file(dir / "ResultsSummary.xml"), resultssummary_text(root).text);

    // The second write goes over existing files and must show the new name in both.
    suite->initinfo()->set_args(Map{{"name", "renamed"}});
    write_xml_reports(root, dir.string());
    EXPECT_NE(read_file(dir / "ResultsDetails.xml").find("<name>renamed</name>"), std::string::npos);
    EXPECT_NE(read_file(dir / "ResultsSummary.xml").find("<jobName>renamed</jobName>"), std::string::npos);
}

TEST_F(XmlReportsTest, StreamedDetailsEqualTheTextOfTheElementTree) {
    auto script = make_node<TestScript>("/tmp/none.log", platform::LoggingMode::SingleFile());
    // The script is attached by hand, so both directions are needed: the parent link here and the
    // entry in the parent's list on the next line.
    script->set_parent(suite->taskrun());
    suite->taskrun()->list("testscripts").push_back(Value(script));
    auto tc = std::static_pointer_cast<VerdictCore>(script->add_testcase(Map{{"tcid", "tc1"}, {"name", "first"}}));
    // From here on the tree gains a section with a step, a subtest, a section directly under the
    // script, an abort record and a note file, so that the comparison covers nested and optional
    // parts as well.
    auto section = tc->add_casephase(Map{{"sectionid", "setup"}});
    section->add_caseact(Map{{"id", "s1"}, {"index", "1"}, {"name", "step"}, {"continue_", true}});
    std::static_pointer_cast<CaseVerdict>(tc)->add_subtest(Map{{"subtcid", "sub1"}});
    script->add_casephase(Map{{"sectionid", "commonSetup"}});
    suite->set_args(Map{{"abort", Map{{"time", "t"}, {"type", "k"}}}, {"noteFiles", List{Value("n")}}});
    std::string streamed = resultsdetails_text(root).text;
    // The streamed text and the one made from the built document must match byte for byte, so a
    // change to how an element is written has to be made on both paths.
    EXPECT_EQ(streamed, platform::pretty_xml(root.generate_dom()->document_element()).text);
    // Two outputs that both left the test case out would also be equal, so its presence is checked
    // separately.
    EXPECT_NE(streamed.find("<testcase>"), std::string::npos);
    EXPECT_NE(streamed.find("<step"), std::string::npos);
}

TEST_F(XmlReportsTest, ForbiddenCharactersAreReplacedNotFatal) {
    // The escape ends at the n, which is no hex digit, so the name holds the single character
    // U+0001, which XML 1.0 does not allow.
    suite->initinfo()->set_args(Map{{"name", std::string("bad\x01name")}});
    auto log = std::make_shared<platform::TaskLogHandler>((dir / "server.log").string());
    platform::Logger& logger = platform::get_logger("zorvat.ledgra.ledgrad");
    // The handler is attached only around the write and taken off again, since the logger is
    // looked up by name and outlives this test.
    logger.add_handler(log);
    write_xml_reports(root, dir.string());
    logger.remove_handler(log);
    log->close();
    const std::string server_log = read_file(dir / "server.log");
    EXPECT_NE(server_log.find("WARNING - ResultsDetails.xml: 1 character(s) that XML 1.0 cannot hold were written as U+FFFD"),
              std::string::npos)
        << server_log;
    std::string details = read_file(dir / "ResultsDetails.xml");
    // The three bytes EF BF BD are U+FFFD in UTF-8: one replacement for the one forbidden
    // character, with the rest of the name kept.
    EXPECT_NE(details.find("<name>bad\xEF\xBF\xBDname</name>"), std::string::npos);
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_string(details.c_str()));
}

TEST_F(XmlReportsTest, AMissingFolderFailsAndLeavesNothingHalfWritten) {
    EXPECT_THROW(write_xml_reports(root, (dir / "missing").string()), platform::OSError);
    // The writer must not create the missing folder on its way to failing.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The report files are replaced whole: a write that fails half way leaves
// each report as it was, with no temporary file beside it.
TEST_F(XmlReportsTest, AFailedWriteKeepsThePreviousReportsWhole) {
    write_xml_reports(root, dir.string());
    const std::string details = read_file(dir / "ResultsDetails.xml");
    const std::string summary = read_file(dir / "ResultsSummary.xml");
    // Makes the new details report longer than the 50000 bytes after which the substitute below
    // fails, so the failure falls in the middle of a file.
    suite->initinfo()->set_args(Map{{"name", std::string(100000, 'n')}});

    // The call table is shared by the whole process, so a copy is kept to put back after the test.
    platform::FileCalls saved = platform::file_calls();
    size_t written = 0;
    platform::file_calls().write = [&](int fd, const void* data, size_t size) -> ssize_t {
        // Up to 4096 bytes pass per call. With full pieces, 12 calls make 49152, the 13th brings
        // the count to 53248, and the 14th fails as on a full disk.
        if (written > 50000) {
            errno = ENOSPC;
            return -1;
        }
        // Writes for real but often less than was asked for, so the caller also has to carry on
        // after a short write.
        ssize_t n = ::write(fd, data, std::min<size_t>(size, 4096));
        if (n > 0) written += static_cast<size_t>(n);
        return n;
    };
    EXPECT_THROW(write_xml_reports(root, dir.string()), platform::OSError);
    // Must come before the lambda's captured counter goes out of scope, and before other code
    // writes files through the table.
    platform::file_calls() = saved;

    // Shows that the failure came after some bytes had been written and not before the writing
    // began.
    EXPECT_GT(written, 0u) << "the new report was being written";
    EXPECT_TRUE(read_file(dir / "ResultsDetails.xml") == details);
    EXPECT_TRUE(read_file(dir / "ResultsSummary.xml") == summary);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ResultsDetails.xml", "ResultsSummary.xml"}));
}
