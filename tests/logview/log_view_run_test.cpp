// The log-view page of runs driven over XML-RPC: the page map of a run of
// two testscripts (common setup with subsections, testcases with sections
// whose logs hold multi-byte characters, a common cleanup), the page file
// that generate_html_logs writes, the context rules of that request, the
// server-log search, and how the page copes with bad log files and failed
// writes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <thread>

#include "logview/tracepager.hpp"
#include "platform/utf8.hpp"
#include "tests/logview/change_after_measuring.hpp"
#include "tests/case_contexts/live_server.hpp"

extern char** environ;

namespace ledgra::case_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::fresh_dir;
using testing_support::read_file;

Map result(const char* word) { return Map{{"result", Map{{"value", word}}}}; }

std::vector<std::string> keys_of(const Value& map) { return map.as_map().keys(); }

class LogViewRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fresh_dir("logview");
        fs::create_directories(dir / "logs");
        live = std::make_unique<LiveServer>(dir / "logs");
        runner = live->client("host-a", "100");
        runner->register_client("", "");
        script = live->client("host-a", "200");
        script->register_client("host-a", "100");
    }
    void TearDown() override {
        runner.reset();
        script.reset();
        live.reset();
        fs::remove_all(dir);
    }

    Value r(const char* request, Map args = {}) { return runner->call_named(request, std::move(args)); }
    Value s(const char* request, Map args = {}) { return script->call_named(request, std::move(args)); }
    // Appends to a client log while a section is open; `section` remembers
    // what that section should show.
    void say(const fs::path& log, const std::string& section, const std::string& text) {
        append(log, text);
        expected[section] += text;
    }
    void start_suite() {
        r("start_testsuite", {{"name", "nightly <b>42</b>"}, {"submitter", "ci"}, {"user", "tester"},
                              {"archivefile", "/archive/nightly.zip"}});
        r("start_taskrun");
    }
    // One testscript with one testcase "tc" whose section "work" writes
    // `bytes` into `log`; the job run is stopped, the testsuite left open.
    void small_run(const fs::path& log, const std::string& bytes) {
        if (!fs::exists(log)) append(log, "");
        start_suite();
        r("start_testscript", {{"logfilepath", log.string()}, {"taskid", "t"}});
        r("start_testcase", {{"tcid", "tc"}, {"logfilepath", log.string()}});
        s("start_casephase", {{"sectionid", "work"}, {"logfilepath", log.string()}});
        if (!bytes.empty()) append(log, bytes);  // opening a FIFO to write would wait for a reader
        s("stop_casephase", result("failed"));
        r("stop_testcase", result("failed"));
        r("stop_testscript");
        r("stop_taskrun");
    }
    Value page_map() { return log_view_page_map(live->server._ledgra->testsuite); }
    std::string page_file(const std::string& name = "page.html") {
        fs::path page = dir / name;
        r("generate_html_logs", {{"file", page.string()}});
        return read_file(page);
    }

    fs::path dir;
    std::unique_ptr<LiveServer> live;
    std::unique_ptr<RpcClient> runner;  // the job runner: suite, job run, testscripts, testcases
    std::unique_ptr<RpcClient> script;  // its child process: sections and subsections
    std::map<std::string, std::string> expected;
};

// Markup that, were it run, would set the page body's id.
constexpr const char* PLANTED_IN_NAME = "probe<img src=x onerror=document.body.id=/pwned1/.source>";
constexpr const char* PLANTED_IN_LOG =
    "payload <img src=x onerror=document.body.id=/pwned2/.source> & <script>document.body.id=/pwned3/.source</script>";

class TwoScriptRun : public LogViewRun {
protected:
    void SetUp() override {
        LogViewRun::SetUp();
        const fs::path log1 = dir / "net.log", log2 = dir / "storage.log";
        const std::string lp1 = log1.string(), lp2 = log2.string();
        append(log1, "script header\n");
        append(log2, "");
        start_suite();
        r("start_testscript", {{"logfilepath", lp1}, {"taskid", "task-1"}});

        s("start_commonsetup", {{"logfilepath", lp1}});
        append(log1, "common setup, outside any subsection\n");
        s("start_sharedstage", {{"name", "connect"}, {"logfilepath", lp1}});
        say(log1, "connect", "connecting to Zürich…\n");
        s("stop_sharedstage", result("passed"));
        s("start_sharedstage", {{"name", "configure"}, {"logfilepath", lp1}});
        say(log1, "configure", "設定 done ✓\nno line end at the close");
        s("stop_sharedstage", result("passed"));
        append(log1, "\n");
        s("stop_commonsetup", result("passed"));

        r("start_testcase", {{"tcid", "tc1"}, {"name", "ping"}, {"logfilepath", lp1}, {"scriptname", "net_checks.py"},
                             {"swversion", "1.2"}, {"hwversion", "none"}, {"fwversion", ""}, {"tstversion", "None"}});
        s("start_casephase", {{"sectionid", "setup"}, {"logfilepath", lp1}});
        say(log1, "tc1/setup", "préparation 🚀\n");
        s("stop_casephase", result("passed"));
        s("start_casephase", {{"sectionid", "check"}, {"logfilepath", lp1}});
        say(log1, "tc1/check", "ping → ok\nline two\nline three\n");
        s("stop_casephase", result("passed"));
        r("stop_testcase", result("passed"));

        r("start_testcase", {{"tcid", "tc2"}, {"name", PLANTED_IN_NAME}, {"logfilepath", lp1}, {"swversion", "None"},
                             {"hwversion", "NONE"}, {"fwversion", "none"}});
        s("start_casephase", {{"sectionid", "probe"}, {"logfilepath", lp1}});
        say(log1, "tc2/probe", std::string(PLANTED_IN_LOG) + "\n");
        s("stop_casephase", result("failed"));
        r("stop_testcase", result("failed"));

        r("start_commoncleanup", {{"logfilepath", lp1}});
        s("start_sharedstage", {{"name", "disconnect"}, {"logfilepath", lp1}});
        say(log1, "disconnect", "bye\n");
        s("stop_sharedstage", result("passed"));
        r("stop_commoncleanup", result("passed"));
        r("stop_testscript");

        r("start_testscript", {{"logfilepath", lp2}, {"taskid", "task-2"}});
        r("start_testcase", {{"tcid", "tc3"}, {"name", "tc3"}, {"logfilepath", lp2}, {"scriptname", "storage.py"}});
        s("start_casephase", {{"sectionid", "write"}, {"logfilepath", lp2}});
        append(log2, "dos\r\nold mac\runix\n");
        expected["tc3/write"] = "dos\nold mac\nunix\n";
        s("stop_casephase", result("errored"));
        r("stop_testcase", result("errored"));
        r("stop_testscript");
        r("stop_taskrun");
    }
};

TEST_F(TwoScriptRun, PageMapHoldsEveryScriptCaseAndSectionInOrder) {
    Value page = page_map();
    EXPECT_EQ(keys_of(page), (std::vector<std::string>{"testscripts", "context", "runtime", "date", "overall_result",
                                                       "total_pass", "total_fail", "end_time"}));
    const List& scripts = page.as_map().at("testscripts").as_list();
    ASSERT_EQ(scripts.size(), 2u);

    struct CaseRow {
        std::string display_name, id, result;
        std::vector<std::string> sections;  // keys of `expected`
        bool has_initinfo;
    };
    struct ScriptRow {
        std::string name, id;
        std::vector<CaseRow> cases;
    };
    const ScriptRow rows[] = {
        {"net_checks.py",
         "task-1",
         {{"commonSetup", "commonSetup", "passed", {"connect", "configure"}, false},
          {"tc1: ping", "tc1", "passed", {"tc1/setup", "tc1/check"}, true},
          {std::string("tc2: ") + PLANTED_IN_NAME, "tc2", "failed", {"tc2/probe"}, true},
          {"commonCleanup", "commonCleanup", "passed", {"disconnect"}, false}}},
        {"storage.py", "task-2", {{"tc3", "tc3", "errored", {"tc3/write"}, true}}},
    };
    for (size_t i = 0; i < 2; ++i) {
        const Map& entry = scripts[i].as_map();
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(keys_of(scripts[i]), (std::vector<std::string>{"name", "id", "runtime", "initinfo", "testcases"}));
        EXPECT_EQ(entry.at("name"), Value(rows[i].name));
        EXPECT_EQ(entry.at("id"), Value(rows[i].id));
        EXPECT_TRUE(entry.at("runtime").is_duration());
        const List& cases = entry.at("testcases").as_list();
        ASSERT_EQ(cases.size(), rows[i].cases.size());
        for (size_t k = 0; k < cases.size(); ++k) {
            const CaseRow& want = rows[i].cases[k];
            const Map& c = cases[k].as_map();
            SCOPED_TRACE(want.display_name);
            std::vector<std::string> keys = {"name", "id", "result", "runtime", "initinfo", "sections"};
            if (want.has_initinfo) keys.push_back("metadata");
            keys.push_back("display_name");
            EXPECT_EQ(keys_of(cases[k]), keys);
            EXPECT_EQ(c.at("display_name"), Value(want.display_name));
            EXPECT_EQ(c.at("id"), Value(want.id));
            EXPECT_EQ(c.at("result"), Value(want.result));
            EXPECT_TRUE(c.at("runtime").is_duration());
            EXPECT_EQ(c.at("initinfo").is_node(), want.has_initinfo);
            const List& sections = c.at("sections").as_list();
            ASSERT_EQ(sections.size(), want.sections.size());
            for (size_t n = 0; n < sections.size(); ++n) {
                const Map& section = sections[n].as_map();
                const Map& logs = section.at("logs").as_map();
                const std::string& text = expected.at(want.sections[n]);
                EXPECT_EQ(keys_of(sections[n]), (std::vector<std::string>{"data", "result", "logs"}));
                EXPECT_EQ(keys_of(section.at("logs")), (std::vector<std::string>{"data", "height"}));
                EXPECT_EQ(logs.at("data"), Value(text)) << want.sections[n];
                int64_t line_feeds = std::count(text.begin(), text.end(), '\n');
                EXPECT_EQ(logs.at("height"), Value((line_feeds + 2) * 14)) << want.sections[n];
                EXPECT_TRUE(section.at("data").is_node());
            }
        }
    }
    // Testcases count, and so do the common sections while common results are counted.
    EXPECT_EQ(page.as_map().at("overall_result"), Value("ERRORED"));
    EXPECT_EQ(page.as_map().at("total_pass"), Value(3));
    EXPECT_EQ(page.as_map().at("total_fail"), Value(2));
    EXPECT_EQ(page.as_map().at("context").node_as<LedgraNode>(), live->server._ledgra->testsuite);
}

TEST_F(TwoScriptRun, VersionsNeverSetAreLeftOutOfTheMetadata) {
    Value page = page_map();
    const List& cases = page.as_map().at("testscripts").as_list()[0].as_map().at("testcases").as_list();
    // tc1: hwversion "none" and tstversion "None" left out, the empty fwversion kept.
    EXPECT_EQ(cases[1].as_map().at("metadata"), Value(Map{{"swversion", "1.2"}, {"fwversion", ""}}));
    // tc2: "NONE" is a real value; nil, "none" and "None" are not.
    EXPECT_EQ(cases[2].as_map().at("metadata"), Value(Map{{"hwversion", "NONE"}}));
}

TEST_F(TwoScriptRun, PageFileShowsClientTextsAsTextOnly) {
    std::string html = page_file();
    for (const char* shown : {"nightly &lt;b&gt;42&lt;/b&gt;", "tc1: ping", "設定 done ✓", "préparation 🚀",
                              "tc2: probe&lt;img src=x onerror=document.body.id=/pwned1/.source&gt;",
                              "payload &lt;img src=x onerror=document.body.id=/pwned2/.source&gt; &amp; "
                              "&lt;script&gt;document.body.id=/pwned3/.source&lt;/script&gt;",
                              "ERRORED", "net_checks.py", "storage.py"})
        EXPECT_NE(html.find(shown), std::string::npos) << shown;
    for (const char* absent : {"<img", "<b>42"}) EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    // The template has no other script of its own.
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

// Every client text that the page shows, each with markup of its own: none
// may reach the page as markup.
TEST_F(LogViewRun, EveryClientTextOnThePageIsShownAsText) {
    const std::pair<const char*, const char*> planted[] = {
        {"testsuite name", "<u>suite</u>"},        {"submitter", "<u>submitter</u>"},
        {"task id", "<u>task</u>"},                {"testscript name", "<u>script</u>"},
        {"testcase id", "<u>tcid</u>"},            {"testcase name", "<u>case</u>"},
        {"description", "<u>description</u>"},     {"swversion", "<u>sw</u>"},
        {"hwversion", "<u>hw</u>"},                {"fwversion", "<u>fw</u>"},
        {"tstversion", "<u>tst</u>"},              {"section name", "<u>section</u>"},
        {"common subsection name", "<u>stage</u>"}, {"log line", "<u>log line</u>"},
        {"result word", "<u>result</u>"},
    };
    std::map<std::string, std::string> text(std::begin(planted), std::end(planted));
    const fs::path log = dir / "client.log";
    const std::string lp = log.string();
    append(log, "");
    r("start_testsuite", {{"name", text["testsuite name"]}, {"submitter", text["submitter"]}, {"user", "tester"},
                          {"archivefile", ""}});
    r("start_taskrun");
    r("start_testscript", {{"logfilepath", lp}, {"taskid", text["task id"]}});
    s("start_commonsetup", {{"logfilepath", lp}});
    s("start_sharedstage", {{"name", text["common subsection name"]}, {"logfilepath", lp}});
    s("stop_sharedstage", result("passed"));
    s("stop_commonsetup", result("passed"));
    r("start_testcase", {{"tcid", text["testcase id"]},
                         {"name", text["testcase name"]},
                         {"logfilepath", lp},
                         {"scriptname", text["testscript name"]},
                         {"description", text["description"]},
                         {"swversion", text["swversion"]},
                         {"hwversion", text["hwversion"]},
                         {"fwversion", text["fwversion"]},
                         {"tstversion", text["tstversion"]}});
    s("start_casephase", {{"sectionid", text["section name"]}, {"logfilepath", lp}});
    append(log, text["log line"] + "\n");
    s("stop_casephase", result("passed"));
    r("stop_testcase", result(text["result word"].c_str()));
    r("stop_testscript");
    r("stop_taskrun");

    std::string html = page_file();
    for (const auto& [what, planted_text] : planted) {
        std::string shown = std::regex_replace(std::regex_replace(planted_text, std::regex("<"), "&lt;"),
                                               std::regex(">"), "&gt;");
        EXPECT_NE(html.find(shown), std::string::npos) << what << " is shown";
        EXPECT_EQ(html.find(planted_text), std::string::npos) << what << " is shown as markup";
    }
}

// A case that needs attention (its own result or a section's is failed,
// errored, aborted or blocked) is open when the page loads; the others are
// folded.
TEST_F(LogViewRun, CasesThatNeedAttentionAreOpen) {
    struct Row {
        const char* tcid;
        const char* case_word;
        const char* section_word;
        bool open;
    };
    const Row rows[] = {
        {"tc-passed", "passed", "passed", false},   {"tc-failed", "failed", "passed", true},
        {"tc-errored", "errored", "passed", true},  {"tc-aborted", "aborted", "passed", true},
        {"tc-blocked", "blocked", "passed", true},  {"tc-skipped", "skipped", "passed", false},
        {"tc-passx", "passx", "passed", false},     {"tc-section-failed", "passed", "failed", true},
        {"tc-section-blocked", "passed", "blocked", true},
    };
    const fs::path log = dir / "client.log";
    append(log, "");
    start_suite();
    r("start_testscript", {{"logfilepath", log.string()}, {"taskid", "t"}});
    for (const Row& row : rows) {
        r("start_testcase", {{"tcid", row.tcid}, {"logfilepath", log.string()}});
        s("start_casephase", {{"sectionid", "work"}, {"logfilepath", log.string()}});
        s("stop_casephase", result(row.section_word));
        r("stop_testcase", result(row.case_word));
    }
    r("stop_testscript");
    r("stop_taskrun");

    std::string html = page_file();
    for (const Row& row : rows) {
        size_t name = html.find(std::string("<span class=\"name\">") + row.tcid + "</span>");
        ASSERT_NE(name, std::string::npos) << row.tcid;
        size_t details = html.rfind("<details class=\"case", name);
        ASSERT_NE(details, std::string::npos) << row.tcid;
        std::string tag = html.substr(details, html.find('>', details) + 1 - details);
        EXPECT_EQ(tag, row.open ? "<details class=\"case attention\" open>" : "<details class=\"case\">") << row.tcid;
    }
}

constexpr const char* CHROMIUM = "/usr/bin/chromium";

// The standard output of a program run without a shell; standard error is
// dropped.
std::string output_of(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

// The page as headless Chromium builds it, after its scripts (if any) ran.
std::string dom_of(const fs::path& page, const fs::path& profile) {
    return output_of({"/usr/bin/timeout", "60", CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                      "--disable-quic", "--no-first-run", "--disable-background-networking",
                      "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.string(),
                      "--dump-dom", "file://" + page.string()});
}

TEST_F(TwoScriptRun, BrowserShowsTheRunAndRunsNothingPlanted) {
    if (access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "no " << CHROMIUM;
    fs::path page = dir / "page.html";
    r("generate_html_logs", {{"file", page.string()}});
    std::string dom = dom_of(page, dir / "chromium-profile");
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
    for (const char* shown : {"net_checks.py", "storage.py", "commonSetup", "tc1: ping", "tc3", ">passed<", ">failed<",
                              ">errored<", "ERRORED", "connecting to Zürich…", "設定 done ✓",
                              "ping → ok\nline two",
                              "tc2: probe&lt;img src=x onerror=document.body.id=/pwned1/.source&gt;",
                              "payload &lt;img src=x onerror=document.body.id=/pwned2/.source&gt; &amp; "
                              "&lt;script&gt;document.body.id=/pwned3/.source&lt;/script&gt;"})
        EXPECT_NE(dom.find(shown), std::string::npos) << shown;
    // Nothing planted became an element, and nothing ran.
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_EQ(dom.find("id=\"pwned"), std::string::npos);
}

// Plain sections named with values of other kinds than texts: the page
// shows each in its text form, binary values in ASCII (the page stays valid
// UTF-8) and truth values as True and False, while the template's own
// switches still open the cases and sections that need attention. The
// detailed report writes the binary values as the page does.
TEST_F(LogViewRun, SectionNamesOfEveryKindShowTheirTextForm) {
    struct Row {
        Value name;
        const char* word;
        const char* shown;  // as the page's text holds it, escaped
    };
    const Row rows[] = {
        {Value(platform::Binary{"\xff"}), "passed", "b&apos;\\xff&apos;"},
        {Value(platform::Binary{"\xfe"}), "passed", "b&apos;\\xfe&apos;"},
        {Value(platform::Binary{"h\xc3\xa9"}), "passed", "b&apos;h\\xc3\\xa9&apos;"},
        {Value(true), "failed", "True"},
        {Value(false), "passed", "False"},
        {Value(7), "passed", "7"},
    };
    const fs::path log = dir / "client.log";
    append(log, "");
    start_suite();
    r("start_testscript", {{"logfilepath", log.string()}, {"taskid", "t"}});
    r("start_testcase", {{"tcid", "tc"}, {"logfilepath", log.string()}});
    for (size_t i = 0; i < std::size(rows); ++i) {
        s("start_casephase", {{"sectionid", "s" + std::to_string(i)}, {"logfilepath", log.string()}});
        s("set_attribute", {{"name", rows[i].name}});
        s("stop_casephase", result(rows[i].word));
    }
    r("stop_testcase", result("passed"));
    r("stop_testscript");
    r("stop_taskrun");

    fs::path page = dir / "page.html";
    r("generate_html_logs", {{"file", page.string()}});
    const std::string html = read_file(page);
    EXPECT_EQ(platform::utf8_end(html, 0), html.size()) << "the page is not valid UTF-8";
    for (const Row& row : rows) {
        const std::string summary = std::string("<summary><span class=\"badge ") + row.word + "\">" + row.word +
                                    "</span> <span>" + row.shown + "</span>";
        size_t at = html.find(summary);
        ASSERT_NE(at, std::string::npos) << row.shown << " in\n" << html;
        size_t details = html.rfind("<details class=\"section", at);
        std::string tag = html.substr(details, html.find('>', details) + 1 - details);
        EXPECT_EQ(tag, std::string("<details class=\"section") +
                           (std::string(row.word) == "failed" ? " attention" : "") + "\" open>")
            << row.shown;
    }
    EXPECT_NE(html.find("<details class=\"case attention\" open>"), std::string::npos);
    EXPECT_EQ(html.find("<span></span>"), std::string::npos) << "a name shown as nothing";

    const std::string details = runner->call("generate_resultsdetails", platform::List{Value(1)}).as_text();
    for (const char* name : {"b'\\xff'", "b'\\xfe'", "b'h\\xc3\\xa9'"})
        EXPECT_NE(details.find(std::string("<name>") + name + "</name>"), std::string::npos) << name << "\n"
                                                                                           << details;
    EXPECT_EQ(details.find(platform::REPLACEMENT_CHARACTER), std::string::npos) << details;

    if (access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "no " << CHROMIUM;
    const std::string dom = dom_of(page, dir / "chromium-profile");
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom;
    for (const char* shown : {"<span>b'\\xff'</span>", "<span>b'\\xfe'</span>", "<span>b'h\\xc3\\xa9'</span>",
                              "<span>True</span>", "<span>False</span>", "<span>7</span>"})
        EXPECT_NE(dom.find(shown), std::string::npos) << shown << " in\n" << dom;
    EXPECT_EQ(dom.find(platform::REPLACEMENT_CHARACTER), std::string::npos) << dom;
}

TEST_F(TwoScriptRun, ChildClientGetsThePageOfItsParentsTestsuite) {
    fs::path page = dir / "child.html";
    s("generate_html_logs", {{"file", page.string()}});
    EXPECT_NE(read_file(page).find("storage.py"), std::string::npos);
}

TEST_F(TwoScriptRun, SearchFindsWhatCallLoggedRequestsLogged) {
    std::string page = (dir / "Searched-Page.html").string();
    r("generate_html_logs", {{"file", page}});
    struct Row {
        std::string msg;
        bool found;
    } rows[] = {{page, true}, {"searched-page.html", false}, {"", true}, {"never logged anywhere", false}};
    for (const auto& row : rows) EXPECT_EQ(r("log_file_contains", {{"msg", row.msg}}), Value(row.found)) << row.msg;
}

TEST_F(LogViewRun, RequestFollowsTheCallersContext) {
    fs::path page = dir / "page.html";
    const Map args{{"file", page.string()}};
    // No context anywhere on the caller's line: nothing is written.
    EXPECT_EQ(r("generate_html_logs", args), Value());
    EXPECT_FALSE(fs::exists(page));

    // Inside a testscript the page fails, and an existing file keeps its text.
    start_suite();
    r("start_testscript", {{"logfilepath", (dir / "x.log").string()}, {"taskid", "t"}});
    append(page, "old page");
    EXPECT_EQ(fault_code([&] { r("generate_html_logs", args); }), 1);
    EXPECT_EQ(read_file(page), "old page");

    EXPECT_EQ(fault_code([&] { live->client("host-z", "9")->call_named("generate_html_logs", args); }), 108);
    EXPECT_EQ(fault_code([&] { r("generate_html_logs", {}); }), 1);
    EXPECT_EQ(fault_code([&] { r("generate_html_logs", {{"file", 7}}); }), 1);
    EXPECT_EQ(fault_code([&] { r("log_file_contains", {}); }), 1);
    EXPECT_EQ(fault_code([&] { r("log_file_contains", {{"msg", 7}}); }), 1);
}

TEST_F(LogViewRun, BrokenUtf8InALogIsShownAsReplacementCharacters) {
    small_run(dir / "bad.log", "caf\xC3 ok \xFF\xFE end\n");
    std::string html = page_file();
    EXPECT_NE(html.find("caf\xEF\xBF\xBD ok \xEF\xBF\xBD\xEF\xBF\xBD end"), std::string::npos);
    EXPECT_EQ(r("log_file_contains", {{"msg", "3 byte(s) of broken UTF-8"}}), Value(true));
}

// A section's log far larger than the pieces the page is copied and written
// in, its lines with markup, quotes, multi-byte characters and CR LF line
// ends: the page shows all of it, escaped, line ends folded, in a block as
// high as its lines.
TEST_F(LogViewRun, ExcerptLargerThanThePiecesItIsCopiedInShowsWhole) {
    std::string bytes, shown;
    int lines = 0;
    for (; bytes.size() < 3'000'000; ++lines) {
        const std::string n = std::to_string(lines);
        bytes += "step " + n + ": <a href=\"x\">Tom & 'Jerry'</a> Grüße 日本 🚀\r\n";
        shown += "step " + n + ": &lt;a href=&quot;x&quot;&gt;Tom &amp; &apos;Jerry&apos;&lt;/a&gt; Grüße 日本 🚀\n";
    }
    small_run(dir / "large.log", bytes);
    std::string html = page_file();
    const std::string block =
        "<pre class=\"log\" style=\"height: " + std::to_string((lines + 2) * 14) + "px\">" + shown + "</pre>";
    EXPECT_NE(html.find(block), std::string::npos);
    EXPECT_EQ(html.find("</html>"), html.size() - 8);
}

// A FIFO as a section's log file: opening it for reading would wait for a
// writer forever. Should the request wait, a writer comes after a few
// seconds, and the page it then writes fails the test.
TEST_F(LogViewRun, LogThatIsNoRegularFileFailsThePageAndTheServerGoesOn) {
    fs::path fifo = dir / "pipe.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    small_run(fifo, "");
    std::atomic<bool> answered{false};
    std::thread rescue([&] {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!answered && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (answered) return;
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    std::string text = fault_text([&] { r("generate_html_logs", {{"file", (dir / "page.html").string()}}); });
    answered = true;
    rescue.join();
    EXPECT_NE(text.find("not a regular file"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "page.html"));
    EXPECT_EQ(runner->call("test_connection"), Value(true));
}

// A page named after something that is not a regular file (a FIFO, a
// socket standing in for a device, which a test cannot make) or after the
// server's own log, also under another name (a hard link): refused with a
// fault that says why, and the file stays what it was; the log goes on in
// its file. The run would give a page anywhere else.
TEST_F(LogViewRun, APageInThePlaceOfADeviceAFifoOrTheServerLogIsRefused) {
    small_run(dir / "run.log", "some text\n");
    const fs::path fifo = dir / "pipe", socket_node = dir / "socket", log = dir / "logs" / "server.log",
                   log_link = dir / "log-by-another-name";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int bound = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_node.c_str());
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(bound);
    fs::create_hard_link(log, log_link);
    const struct {
        fs::path page;
        const char* why;
    } rows[] = {{fifo, "it is not a regular file"},
                {socket_node, "it is not a regular file"},
                {log, "it is the server's own log file"},
                {log_link, "it is the server's own log file"}};
    for (const auto& row : rows) {
        struct stat before {};
        ASSERT_EQ(::stat(row.page.c_str(), &before), 0) << row.page;
        std::string text = fault_text([&] { r("generate_html_logs", {{"file", row.page.string()}}); });
        EXPECT_NE(text.find("refusing to replace " + row.page.string() + ": " + row.why), std::string::npos) << text;
        struct stat after {};
        ASSERT_EQ(::stat(row.page.c_str(), &after), 0) << row.page;
        EXPECT_EQ(after.st_ino, before.st_ino) << row.page;
        EXPECT_EQ(after.st_mode, before.st_mode) << row.page;
    }
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("ledgrad-tmp"), std::string::npos) << entry.path();
    EXPECT_EQ(r("log_file_contains", {{"msg", "refusing to replace " + log_link.string()}}), Value(true));
    EXPECT_NE(page_file().find("some text"), std::string::npos);
}

// The page is larger than the size limit set on files for the request, so
// its write fails part way; the file named keeps its old text, and no
// temporary file is left behind.
TEST_F(LogViewRun, FailedWriteLeavesTheOldPageAsItWas) {
    small_run(dir / "big.log", std::string(300'000, 'x') + "\n");
    fs::path page = dir / "page.html";
    append(page, "old page");
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    limit.rlim_cur = 200'000;  // above the server log, below the page
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int code = fault_code([&] { r("generate_html_logs", {{"file", page.string()}}); });
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(read_file(page), "old page");
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("page.html."), std::string::npos) << entry.path();
}

// A section's log changed after the page measured the stretches and before
// it copied them, as a client may change it while a large page is written:
// the page would show a block as high as lines that are gone, another
// file's lines, or end early. The request fails with an OSError naming the
// log; the old page keeps its text and no temporary is left. A log that
// grew meanwhile gives the page of the stretches measured.
TEST_F(LogViewRun, LogChangedWhileThePageIsWrittenFailsThePage) {
    const fs::path first = dir / "first.log", second = dir / "second.log", page = dir / "page.html";
    std::string first_bytes, second_bytes;
    for (int n = 0; n < 2000; ++n) first_bytes += "first section, line " + std::to_string(n) + " <of 2000>\n";
    for (int n = 0; n < 10; ++n) second_bytes += "second section, line " + std::to_string(n) + "\n";
    append(first, "");
    append(second, "");
    start_suite();
    r("start_testscript", {{"logfilepath", first.string()}, {"taskid", "t"}});
    r("start_testcase", {{"tcid", "tc"}, {"logfilepath", first.string()}});
    s("start_casephase", {{"sectionid", "one"}, {"logfilepath", first.string()}});
    append(first, first_bytes);
    s("stop_casephase", result("passed"));
    s("start_casephase", {{"sectionid", "two"}, {"logfilepath", second.string()}});
    append(second, second_bytes);
    s("stop_casephase", result("passed"));
    r("stop_testcase", result("passed"));
    r("stop_testscript");
    r("stop_taskrun");

    auto rename_over = [&](const fs::path& log) {
        const fs::path other = dir / "other.log";
        append(other, std::string(second_bytes.size() * 2, 'x'));
        fs::rename(other, log);
    };
    struct Row {
        const char* change;
        std::function<void()> make;
        fs::path changed;  // empty: the page is written
    } rows[] = {
        {"the second section's log truncated", [&] { fs::resize_file(second, 0); }, second},
        {"another file renamed over the second section's log", [&] { rename_over(second); }, second},
        {"the first section's log shrunk", [&] { fs::resize_file(first, first_bytes.size() / 2); }, first},
        {"both logs grown",
         [&] {
             append(first, "grown first\n");
             append(second, "grown second\n");
         },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        std::ofstream(first, std::ios::binary) << first_bytes;
        std::ofstream(second, std::ios::binary) << second_bytes;
        std::ofstream(page, std::ios::binary) << "old page";
        testing_support::ChangeAfterMeasuring change(row.make);
        auto [code, text] = testing_support::fault_of([&] { r("generate_html_logs", {{"file", page.string()}}); });
        const std::string html = read_file(page);
        if (row.changed.empty()) {
            EXPECT_EQ(code, 0) << text;
            EXPECT_NE(html.find("first section, line 1999 &lt;of 2000&gt;\n</pre>"), std::string::npos);
            EXPECT_NE(html.find(second_bytes + "</pre>"), std::string::npos);
            EXPECT_EQ(html.find("grown"), std::string::npos);
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_NE(text.find("OSError"), std::string::npos) << text;
            EXPECT_NE(text.find("changed while the page was written"), std::string::npos) << text;
            EXPECT_NE(text.find(row.changed.string()), std::string::npos) << text;
            EXPECT_TRUE(html == "old page") << "the page was replaced: " << html.size() << " bytes";
        }
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find("page.html."), std::string::npos) << entry.path();
    }
}

// The server log cut short while log_file_contains searches it (as a log
// rotation that empties the file in place would): a fault naming the log,
// not an answer from part of it nor a search that never ends; the server
// goes on.
TEST_F(LogViewRun, ServerLogCutShortWhileSearchedFailsTheSearch) {
    const fs::path log = dir / "logs" / "server.log";
    ASSERT_GT(fs::file_size(log), 0u);
    {
        testing_support::ChangeAfterMeasuring change([&] { fs::resize_file(log, 0); });
        auto [code, text] =
            testing_support::fault_of([&] { r("log_file_contains", {{"msg", "never logged anywhere"}}); });
        EXPECT_EQ(code, 1);
        EXPECT_NE(text.find("OSError"), std::string::npos) << text;
        EXPECT_NE(text.find("changed while it was searched"), std::string::npos) << text;
        EXPECT_NE(text.find(log.string()), std::string::npos) << text;
    }
    EXPECT_EQ(runner->call("test_connection"), Value(true));
    EXPECT_EQ(r("log_file_contains", {{"msg", "never logged anywhere"}}), Value(false));
}

}  // namespace
}  // namespace ledgra::case_testing
