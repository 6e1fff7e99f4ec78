// generate_xunit at the end of a run driven over XML-RPC: both files
// compared with small golden files (times normalised), xunit.xml checked
// against the JUnit schema, and the texts a client can put into them.
// LEDGRA_UPDATE_GOLDEN=1 rewrites the golden files from the run (and fails).
#include <cstdlib>
#include <fstream>
#include <regex>

#include <pugixml.hpp>

#include "platform/rpc/xmlrpc.hpp"

#include "tests/case_contexts/live_server.hpp"
#include "tests/xunit/junit_schema.hpp"

namespace ledgra::case_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::count_of;
using testing_support::fresh_dir;
using testing_support::read_file;
using testing_support::validate_against_junit_schema;

constexpr const char* LUMET = "http://lumet.example/resultsviewer.faces?run=7&view=full";
constexpr const char* NO_LINK = " Please see the lumet link to view the log: ";

// Elapsed seconds differ from run to run.
std::string normalised(const std::string& text) {
    return std::regex_replace(text, std::regex("time=\"[0-9]+\\.[0-9]{3}\""), "time=\"T\"");
}

void expect_golden(const std::string& actual, const std::string& name) {
    testing_support::expect_golden(actual, fs::path(LEDGRA_SOURCE_DIR) / "tests/xunit/golden" / name);
}

Map result(const char* word) { return Map{{"result", Map{{"value", word}}}}; }
Map module(const char* name) { return Map{{"module", name}}; }

class XunitRun : public ::testing::Test {
protected:
    void SetUp() override {
        live = std::make_unique<LiveServer>(dir);
        log = (dir / "script.log").string();
        append(log, "run starts\n");
        runner = live->client("host-a", "100");
        runner->register_client("", "");
    }
    void TearDown() override {
        runner.reset();
        live.reset();
        fs::remove_all(dir);
    }

    void call(const char* request, Map args = {}) { runner->call_named(request, std::move(args)); }
    void start_suite(const std::string& name) {
        call("start_testsuite", Map{{"name", name}, {"submitter", "ci"}, {"user", "tester"}, {"archivefile", ""}});
        call("start_taskrun");
    }
    void start_script(const std::string& taskid) {
        call("start_testscript", Map{{"logfilepath", log}, {"taskid", taskid}});
    }
    // One testcase with its result word ("" for none) and optional extra map.
    void testcase(const std::string& tcid, const char* word, Map extra = {}) {
        Map args{{"tcid", tcid}, {"logfilepath", log}};
        if (!extra.empty()) args.set("extra", std::move(extra));
        call("start_testcase", std::move(args));
        append(log, tcid + " runs\n");
        call("stop_testcase", *word ? result(word) : Map{});
    }
    void end_suite() {
        call("stop_taskrun", Map{{"num_tasks", 2}});
        call("stop_testsuite");
    }
    // Two testscripts: the first with a common setup and cleanup and modules
    // of one and of two dotted names that all end in "ping", the second with
    // two different modules; between them every result word.
    void two_testscripts() {
        start_suite("nightly");
        start_script("task-1");
        call("start_commonsetup", Map{{"logfilepath", log}, {"extra", module("suite.ping")}});
        call("stop_commonsetup", result("passed"));
        testcase("tc-a", "failed", module("other.ping"));
        testcase("tc-b", "errored");
        testcase("tc-c", "aborted", module("ping"));
        call("start_commoncleanup", Map{{"logfilepath", log}});
        call("stop_commoncleanup", result("passed"));
        call("stop_testscript");
        start_script("task-2");
        testcase("tc-d", "skipped", module("ping"));
        testcase("tc-e", "blocked", module("tests.trace"));
        testcase("tc-f", "passx");
        testcase("tc-g", "unknown");
        testcase("tc-h", "never_ran");
        testcase("tc-i", "");
        // Three failed and four errored in all, each count unlike every other on the page.
        for (const char* tcid : {"tc-j", "tc-k"}) testcase(tcid, "failed", module("ping"));
        for (const char* tcid : {"tc-l", "tc-m", "tc-n"}) testcase(tcid, "errored", module("ping"));
        call("stop_testscript");
        end_suite();
    }
    void generate(Map args = {}) { call("generate_xunit", std::move(args)); }
    std::string xunit() const { return read_file(dir / "xunit.xml"); }
    std::string page() const { return read_file(dir / "report.html"); }

    fs::path dir = fresh_dir("xunit-run");
    std::string log;
    std::unique_ptr<LiveServer> live;
    std::unique_ptr<RpcClient> runner;
};

}  // namespace

// Two testscripts (two_testscripts) into both files, with the viewer's
// address and without.
TEST_F(XunitRun, TwoTestscriptsIntoBothFiles) {
    two_testscripts();
    generate(Map{{"lumet_url", LUMET}});
    expect_golden(normalised(xunit()), "xunit.xml");
    expect_golden(page(), "report.html");

    std::string server_log = live->log_text();
    EXPECT_EQ(count_of(server_log, "Generating xunit report files"), 1u);
    EXPECT_EQ(count_of(server_log, "No testcase module declared for section "), 6u);
    EXPECT_EQ(count_of(server_log, "No testcase module declared for section Testcase(id=tc-b)."), 1u);
    EXPECT_EQ(count_of(server_log, "No testcase module declared for section "
                                   "CasePhase(tag='commonCleanup', name='commonCleanup')."),
              1u);

    // Without the viewer's address: no links, and the run's name alone as the title.
    generate();
    EXPECT_EQ(count_of(xunit(), NO_LINK + std::string("</")), 10u);
    EXPECT_EQ(count_of(xunit(), "lumet.example"), 0u);
    EXPECT_NE(page().find("\n                nightly (P: 2, Px: 1,\n"), std::string::npos) << page();
}

// Counted as skipped where the schema or xmllint is missing.
TEST_F(XunitRun, TwoTestscriptsMatchTheJUnitSchema) {
    if (!fs::exists(LEDGRA_JUNIT_SCHEMA))
        GTEST_SKIP() << LEDGRA_JUNIT_SCHEMA << " is absent (CI keeps it in shared/schemas beside the repository)";
    two_testscripts();
    generate(Map{{"lumet_url", LUMET}});
    auto verdict = validate_against_junit_schema(dir / "xunit.xml", dir / "xmllint.out");
    if (!verdict) GTEST_SKIP() << "cannot start xmllint (Debian package libxml2-utils)";
    EXPECT_EQ(verdict->first, 0) << verdict->second;
}

TEST_F(XunitRun, ARunWithoutTestscriptsStillWritesBothFiles) {
    // Refused requests write nothing and log nothing of their own.
    EXPECT_EQ(fault_code([&] { generate(Map{{"lumet_url", 7}}); }), 1);
    EXPECT_EQ(fault_code([&] { runner->call("generate_xunit"); }), 1);
    EXPECT_EQ(fault_code([&] { runner->call("generate_xunit", List{Value()}); }), 1);
    EXPECT_FALSE(fs::exists(dir / "xunit.xml"));
    EXPECT_FALSE(fs::exists(dir / "report.html"));
    EXPECT_EQ(count_of(live->log_text(), "Generating xunit report files"), 0u);

    generate(Map{{"pid", 5}, {"other", "ignored"}});
    EXPECT_EQ(xunit(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites tests=\"0\" failures=\"0\" errors=\"0\" time=\"0.000\"/>\n");
    EXPECT_NE(page().find("\n                 (P: 0, Px: 0,\n"), std::string::npos) << page();
}

// Non-ASCII names reach both files as UTF-8 whatever the host's locale,
// and xunit.xml declares that encoding.
TEST_F(XunitRun, FilesAreAlwaysUtf8) {
    const std::string suite_name = "Größe ✓ 試験";
    const std::string tc_name = "Zürich-测试";
    start_suite(suite_name);
    start_script("täsk");
    testcase(tc_name, "failed");
    call("stop_testscript");
    end_suite();
    generate();

    std::string text = xunit();
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    // Read as the declaration says.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto));
    pugi::xml_node suite = doc.child("testsuites").child("testsuite");
    EXPECT_EQ(std::string(suite.attribute("name").value()), "001_täsk");
    EXPECT_EQ(std::string(suite.child("testcase").attribute("name").value()), "001_" + tc_name);
    EXPECT_NE(page().find("                " + suite_name + " (P: 0,"), std::string::npos) << page();
}

// The viewer address and the run's name are client texts: the title shows
// them as text inside a quoted href, and nothing in them becomes markup.
// Nor does a counter that a client set to a text.
TEST_F(XunitRun, PageTitleIsEscapedAndItsHrefQuoted) {
    call("start_testsuite", Map{{"name", "<b>\"Q&A\"</b><script>alert(1)</script>"}, {"submitter", "ci"},
                                {"user", "tester"}, {"archivefile", ""}});
    call("set_summary", Map{{"passx", "<i>7</i>"}});
    generate(Map{{"lumet_url", "http://v/x?a=1&b=\" onclick=\"alert(2)"}});
    EXPECT_NE(page().find("\n                <a href=\"http://v/x?a=1&amp;b=&quot; onclick=&quot;alert(2)\">"
                          "&lt;b&gt;&quot;Q&amp;A&quot;&lt;/b&gt;&lt;script&gt;alert(1)&lt;/script&gt;</a> (P: 0, "
                          "Px: &lt;i&gt;7&lt;/i&gt;,\n"),
              std::string::npos)
        << page();
    EXPECT_EQ(page().find("<script>"), std::string::npos);
    EXPECT_EQ(page().find("<i>"), std::string::npos);
}

// Control characters XML 1.0 cannot hold, sent raw by clients in names,
// modules and the viewer address, are read as U+FFFD: xunit.xml always
// parses. (Our own client already sends them as U+FFFD.) A NUL is one of
// them, never the end of a text.
TEST_F(XunitRun, CharactersXmlCannotHoldBecomeReplacementCharacters) {
    int sent = 0;
    auto raw_call = [&](const char* request, Map args) {
        args.set("clienthost", runner->clienthost());
        args.set("pid", runner->pid());
        std::string body = platform::rpc::encode_call(request, List{Value(std::move(args))});
        for (size_t pos; (pos = body.find("\xEF\xBF\xBD")) != std::string::npos;)
            body.replace(pos, 3, sent++ % 2 ? std::string(1, '\0') : std::string(1, '\x01'));
        auto answer = runner->exchange("POST", "/RPC2", body);
        ASSERT_EQ(answer.status, 200);
        ASSERT_FALSE(platform::rpc::parse_response(answer.body).is_fault) << answer.body;
    };
    const std::string bad = "\xEF\xBF\xBD";  // sent raw as character 1 and 0 in turn
    raw_call("start_testsuite", Map{{"name", "run" + bad}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    call("start_taskrun");
    raw_call("start_testscript", Map{{"logfilepath", log}, {"taskid", "task" + bad}});
    raw_call("start_testcase",
             Map{{"tcid", "tc" + bad}, {"logfilepath", log}, {"extra", module(("mod" + bad + "ule").c_str())}});
    call("stop_testcase", result("failed"));
    call("stop_testscript");
    end_suite();
    raw_call("generate_xunit", Map{{"lumet_url", "http://v/" + bad + "?x=1"}});

    std::string text = xunit();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str())) << text;
    pugi::xml_node suite = doc.child("testsuites").child("testsuite");
    EXPECT_EQ(std::string(suite.attribute("name").value()), "001_mod\xEF\xBF\xBDule");
    pugi::xml_node tc = suite.child("testcase");
    EXPECT_EQ(std::string(tc.attribute("name").value()), "001_tc\xEF\xBF\xBD");
    EXPECT_EQ(std::string(tc.child("failure").text().get()),
              std::string(NO_LINK) + "http://v/\xEF\xBF\xBD?x=1&t=task\xEF\xBF\xBD&tc=tc\xEF\xBF\xBD&top=tc");
    EXPECT_NE(page().find("<a href=\"http://v/\xEF\xBF\xBD?x=1\">run\xEF\xBF\xBD</a>"), std::string::npos) << page();
    // Read as U+FFFD, they leave the writers nothing to replace.
    EXPECT_EQ(live->log_text().find("were written as U+FFFD"), std::string::npos) << live->log_text();
}

}  // namespace ledgra::case_testing
