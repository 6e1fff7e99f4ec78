// A whole run driven over XML-RPC against the server program, from the
// testsuite to the common cleanup, ending in the two XML reports, which
// are compared with small golden files (times and paths normalised).
// LEDGRA_UPDATE_GOLDEN=1 rewrites the golden files from the run, and the
// run then fails on purpose: a rewritten file is never compared with itself.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "platform/rpc/rpc_client.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "platform/xmlrpc_fault.hpp"
#include "tests/rpc/raw_socket.hpp"
#include "tests/server/server_program.hpp"
#include "tests/server/server_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ledgra::platform::List;
using ledgra::platform::Map;
using ledgra::Value;
using ledgra::platform::rpc::RpcClient;
using ledgra::testing_support::read_file;
using ledgra::testing_support::ServerProgram;

// Times, run times and the temporary folder differ from run to run.
std::string normalised(std::string text, const std::string& dir) {
    text = std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"), "TIME");
    text = std::regex_replace(text, std::regex(">\\d+:\\d\\d:\\d\\d<"), ">RUNTIME<");
    size_t pos;
    while ((pos = text.find(dir)) != std::string::npos) text.replace(pos, dir.size(), "LOGDIR");
    return text;
}

void expect_golden(const std::string& actual, const std::string& name) {
    ledgra::testing_support::expect_golden(actual, fs::path(LEDGRA_SOURCE_DIR) / "tests/e2e/golden" / name);
}

class WholeRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("ledgra-e2e-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        log_path = (dir / "script.log").string();
        std::ofstream(log_path) << "run starts\n";
        server = std::make_unique<ServerProgram>(dir);
        runner = std::make_unique<RpcClient>("host-a", "100");
        runner->connect("127.0.0.1", server->port);
        runner->register_client("", "");
        script = std::make_unique<RpcClient>("host-a", "200");
        script->connect("127.0.0.1", server->port);
        script->register_client("host-a", "100");
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(dir);
    }
    // What a client prints while a context is open.
    void log_line(const std::string& text) { std::ofstream(log_path, std::ios::app) << text << "\n"; }
    static Map result(const char* word) { return Map{{"result", Map{{"value", word}}}}; }
    Map with_log(Map m) {
        m.set("logfilepath", log_path);
        return m;
    }
    void reports() { runner->call_named("generate_xml_reports"); }
    std::string details() { return read_file(dir / "ResultsDetails.xml"); }
    std::string summary() { return read_file(dir / "ResultsSummary.xml"); }

    fs::path dir;
    std::string log_path;
    std::unique_ptr<ServerProgram> server;
    std::unique_ptr<RpcClient> runner;  // the job runner: suite, job run, testscript, testcases
    std::unique_ptr<RpcClient> script;  // its child process: sections, subsections, steps
};

}  // namespace

TEST_F(WholeRun, FromTestsuiteToCommonCleanupIntoBothReports) {
    auto& r = *runner;
    auto& s = *script;
    r.call_named("start_testsuite", Map{{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"},
                                        {"archivefile", "/archive/nightly.zip"}});
    r.call_named("start_taskrun");
    r.call_named("start_testscript", Map{{"logfilepath", log_path}, {"taskid", "task-1"}});

    r.call_named("start_commonsetup", with_log({}));
    for (const char* sub : {"connect", "configure"}) {
        s.call_named("start_sharedstage", with_log(Map{{"name", sub}}));
        log_line(std::string("subsection ") + sub);
        s.call_named("stop_sharedstage", result("passed"));
    }
    r.call_named("stop_commonsetup", result("passed"));

    r.call_named("start_testcase", with_log(Map{{"tcid", "tc-1"}, {"name", "first"}}));
    s.call_named("start_casephase", with_log(Map{{"sectionid", "setup"}}));
    log_line("setup of tc-1");
    s.call_named("stop_casephase", result("passed"));
    s.call_named("start_casephase", with_log(Map{{"sectionid", "check"}}));
    s.call_named("start_caseact",
                 with_log(Map{{"id", "1"}, {"index", "1"}, {"name", "ping"}, {"continue_", true}}));
    log_line("step ping");
    s.call_named("stop_caseact", result("passed"));
    // A report asked for mid-run shows what is open.
    reports();
    EXPECT_NE(details().find("<name>check</name>"), std::string::npos);
    s.call_named("stop_casephase", result("passed"));
    r.call_named("stop_testcase", result("passed"));

    r.call_named("start_testcase", with_log(Map{{"tcid", "tc-2"}, {"name", "second"}}));
    r.call_named("start_subtest", with_log(Map{{"subtcid", "tc-2.a"}}));
    log_line("subtest tc-2.a");
    r.call_named("stop_subtest", result("failed"));
    r.call_named("stop_testcase", result("failed"));

    r.call_named("start_testcase", with_log(Map{{"tcid", "tc-3"}}));
    r.call_named("stop_testcase", result("skipped"));

    r.call_named("start_commoncleanup", with_log({}));
    log_line("cleanup");
    r.call_named("stop_commoncleanup", result("passed"));
    r.call_named("stop_testscript");
    r.call_named("stop_taskrun", Map{{"num_tasks", 1}});
    r.call_named("stop_testsuite");

    reports();
    std::string first_details = details();
    reports();
    EXPECT_EQ(details(), first_details) << "a second request rewrites the same report whole";
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(first_details.c_str()));

    // The summary counts the results sent to testcases, subtests and common
    // sections: passed (common setup, tc-1, common cleanup), failed (tc-2.a,
    // tc-2), skipped (tc-3).
    pugi::xml_document sum;
    ASSERT_TRUE(sum.load_string(summary().c_str()));
    pugi::xml_node job = sum.child("jobSummary");
    EXPECT_STREQ(job.child("passed").text().get(), "3");
    EXPECT_STREQ(job.child("failed").text().get(), "2");
    EXPECT_STREQ(job.child("skipped").text().get(), "1");
    EXPECT_STREQ(job.child("total").text().get(), "6");

    // The text requests answer what the report request writes.
    EXPECT_EQ(r.call("generate_resultssummary").as_text(), summary());
    EXPECT_EQ(r.call("generate_resultsdetails", List{Value(1)}).as_text(), first_details);
    try {
        r.call("generate_resultsdetails_dom", List{Value(1)});
        ADD_FAILURE() << "an element tree was sent as a value";
    } catch (const ledgra::platform::XmlRpcFault& f) {
        EXPECT_EQ(f.faultCode, 1);
    }

    expect_golden(normalised(first_details, dir.string()), "ResultsDetails.xml");
    expect_golden(normalised(summary(), dir.string()), "ResultsSummary.xml");
}

TEST_F(WholeRun, ABadRequestLeavesTheServerServingAndTheReportsWritable) {
    runner->call_named("start_testsuite", Map{{"name", "n"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    try {
        runner->call_named("generate_xml_reports", Map{{"pid", 7}});
        ADD_FAILURE() << "an integer pid was accepted";
    } catch (const ledgra::platform::XmlRpcFault& f) {
        EXPECT_EQ(f.faultCode, 1);
    }
    EXPECT_FALSE(fs::exists(dir / "ResultsDetails.xml"));
    runner->call_named("set_attribute", Map{{"archivefile", std::string("bad\x02name")}});
    reports();
    EXPECT_NE(summary().find("archiveFilename=\"bad\xEF\xBF\xBDname\""), std::string::npos);
    pugi::xml_document parsed;
    EXPECT_TRUE(parsed.load_string(details().c_str()));
}

// An abort is run-info a start request may carry, also as its only run-info
// key: the element it starts shows it in the detailed report.
TEST_F(WholeRun, AnAbortSentWithAStartRequestShowsInTheElementItStarts) {
    auto abort = [](const std::string& where) {
        return Map{{"condition", where + " lost"}, {"abortfile", "/aborts/" + where}};
    };
    auto& r = *runner;
    r.call_named("start_testsuite", Map{{"name", "n"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    r.call_named("start_taskrun");
    r.call_named("start_testscript", Map{{"logfilepath", log_path}, {"taskid", "task-1"}});
    r.call_named("start_commonsetup", with_log({}));
    script->call_named("start_sharedstage", Map{{"name", "sub"}, {"abort", abort("sharedstage")}});
    script->call_named("stop_sharedstage", result("passed"));
    r.call_named("stop_commonsetup", result("passed"));
    r.call_named("start_testcase", with_log(Map{{"tcid", "tc-1"}, {"abort", abort("testcase")}}));
    r.call_named("start_subtest", with_log(Map{{"subtcid", "tc-1.a"}, {"abort", abort("subtest")}}));
    r.call_named("stop_subtest", result("passed"));
    r.call_named("stop_testcase", result("passed"));
    reports();

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(details().c_str()));
    const pugi::xml_node testscript = doc.child("ledgra").child("testsuite").child("taskrun").child("testscript");
    const std::pair<const char*, const char*> started[] = {
        {"commonSetup/subSection", "sharedstage"},
        {"testcase", "testcase"},
        {"testcase/subtest", "subtest"},
    };
    for (const auto& [path, where] : started) {
        const pugi::xml_node element = testscript.first_element_by_path(path);
        ASSERT_TRUE(element) << path;
        const pugi::xml_node abort_node = element.child("runinfo").child("abort");
        EXPECT_EQ(abort_node.child_value("condition"), std::string(where) + " lost") << path;
        EXPECT_EQ(abort_node.child_value("abortfile"), std::string("/aborts/") + where) << path;
        EXPECT_FALSE(abort_node.next_sibling("abort")) << path;
    }
}

// The testsuite level of the detailed report, written out by hand from what
// each element holds and its defaults: a run that only starts and stops its
// testsuite.
TEST_F(WholeRun, TheTestsuiteLevelHoldsItsChildrenInOrderWithTheirDefaults) {
    runner->call_named("start_testsuite",
                       Map{{"name", "n"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", "/a/run.zip"}});
    runner->call_named("stop_testsuite");
    reports();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(details().c_str()));
    pugi::xml_node suite = doc.child("ledgra").child("testsuite");
    ASSERT_TRUE(suite);

    using Names = std::vector<std::string>;
    const std::pair<const char*, Names> children[] = {
        {"", {"starttime", "stoptime", "runtime", "initinfo", "taskrun", "summary", "vemo", "archivefile"}},
        {"initinfo", {"name", "jobid", "submitter", "user", "image", "testbed", "release", "vek", "params"}},
        {"initinfo/vek", {"path", "version"}},
        {"initinfo/params", {"rerun", "uniquetid", "cli", "report", "max"}},
        {"initinfo/params/report", {"sort", "outofrange", "uniquesuites", "count_common_result_summary", "qal"}},
        {"initinfo/params/report/qal", {}},
        {"initinfo/params/max", {"errors", "jobs"}},
        {"vemo", {"dnsname", "post", "bgPost"}},
        {"vemo/post", {"status", "cmd"}},
    };
    for (const auto& [path, names] : children) {
        pugi::xml_node node = *path ? suite.first_element_by_path(path) : suite;
        ASSERT_TRUE(node) << path;
        Names got;
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) got.push_back(c.name());
        EXPECT_EQ(got, names) << path;
    }

    const std::pair<const char*, const char*> texts[] = {
        {"initinfo/name", "n"},
        {"initinfo/jobid", "n"},
        {"initinfo/submitter", "s"},
        {"initinfo/user", "u"},
        {"initinfo/image", ""},
        {"initinfo/testbed", ""},
        {"initinfo/release", ""},
        {"initinfo/vek/path", "0"},  // false until a test system is set
        {"initinfo/vek/version", "0"},
        {"initinfo/params/rerun", "0"},
        {"initinfo/params/uniquetid", "0"},
        {"initinfo/params/cli", ""},
        {"initinfo/params/report/sort", "0"},
        {"initinfo/params/report/outofrange", "0"},
        {"initinfo/params/report/uniquesuites", "0"},
        {"initinfo/params/report/count_common_result_summary", "1"},
        {"initinfo/params/max/errors", "10"},
        {"initinfo/params/max/jobs", "-1"},
        {"vemo/dnsname", ""},
        {"vemo/post/status", ""},
        {"vemo/post/cmd", ""},
        {"vemo/bgPost", "0"},
        {"archivefile", "/a/run.zip"},
    };
    for (const auto& [path, text] : texts) {
        pugi::xml_node node = suite.first_element_by_path(path);
        ASSERT_TRUE(node) << path;
        EXPECT_STREQ(node.text().get(), text) << path;
    }
}

// A server killed while it writes a large report: the previous report stays
// whole under its name, and the next server started in that folder removes
// the temporary file the killed one left, and nothing else.
TEST_F(WholeRun, AServerKilledWhileWritingAReportLeavesThePreviousOneWhole) {
    runner->call_named("start_testsuite", Map{{"name", "n"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    runner->call_named("start_taskrun");
    runner->call_named("start_testscript", Map{{"logfilepath", log_path}, {"taskid", "task-1"}});
    reports();
    std::string previous = details();
    ASSERT_FALSE(previous.empty());

    const std::string long_name(512 << 10, 'n');
    for (int i = 0; i < 8; ++i) {
        runner->call_named("start_testcase", with_log(Map{{"tcid", "big-" + std::to_string(i)}, {"name", long_name}}));
        runner->call_named("stop_testcase", result("passed"));
    }
    const pid_t writer = server->pid();
    // The writer's temporary file of the detailed report, once it shows.
    const std::string prefix = "ResultsDetails.xml.ledgrad-tmp." + std::to_string(writer) + ".";
    fs::path temporary;
    auto shows = [&] {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) temporary = entry.path();
        return !temporary.empty() && fs::exists(temporary);
    };
    const std::string request = ledgra::testing_support::http_post(ledgra::platform::rpc::encode_call(
        "generate_xml_reports", List{Map{{"pid", "100"}, {"clienthost", "host-a"}}}));
    // Freeze the server as soon as its temporary file shows; when the freeze
    // came too late (the report already in place), let it finish and try again.
    bool mid_write = false;
    for (int attempt = 0; attempt < 5 && !mid_write; ++attempt) {
        ledgra::testing_support::RawSocket raw(server->port);
        ASSERT_TRUE(raw.send(request));
        for (int i = 0; i < 10000 && !shows(); ++i) usleep(200);
        kill(writer, SIGSTOP);
        mid_write = shows();
        kill(writer, SIGCONT);
        if (!mid_write) {
            ASSERT_EQ(raw.read_answer_head(std::chrono::seconds(10)).text.rfind("HTTP/1.1 200", 0), 0u);
            previous = details();
        }
    }
    ASSERT_TRUE(mid_write) << "never caught the server while it wrote the report";
    server->stop(SIGKILL);

    EXPECT_TRUE(fs::exists(temporary));
    EXPECT_TRUE(details() == previous) << "the previous report, whole";

    // A user's file that only looks temporary is no leftover of the server's.
    const fs::path users = dir / ("results_backup.tmp." + std::to_string(writer));
    std::ofstream(users) << "backup\n";
    server = std::make_unique<ServerProgram>(dir);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(read_file(users), "backup\n");
    EXPECT_TRUE(details() == previous);
    EXPECT_NE(read_file(dir / "server.log").find("Removed " + temporary.filename().string()), std::string::npos);
}

// A local user plants links where the server's temporary files could be
// guessed (`<name>.tmp.<pid>`, the server's pid being no secret), to a file
// of the user's and to a missing one. Every report request writes its files
// beside them: no link is followed or removed, no report becomes a link.
TEST_F(WholeRun, LinksPlantedAtGuessableTemporaryNamesAreNeitherFollowedNorRemoved) {
    const fs::path victim = dir / "victim", missing = dir / "missing";
    std::ofstream(victim) << "precious\n";
    const std::vector<std::string> written{"page.html", "ResultsDetails.xml", "ResultsSummary.xml",
                                           "xunit.xml", "report.html",        "vemo.results"};
    std::vector<fs::path> links;
    for (const std::string& name : written) {
        links.push_back(dir / (name + ".tmp." + std::to_string(server->pid())));
        fs::create_symlink(links.size() % 2 ? victim : missing, links.back());
    }
    runner->call_named("start_testsuite", Map{{"name", "n"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
    runner->call_named("generate_html_logs", Map{{"file", (dir / "page.html").string()}});
    runner->call_named("start_taskrun");
    runner->call_named("start_testscript", Map{{"logfilepath", log_path}, {"taskid", "task-1"}});
    runner->call_named("start_testcase", with_log(Map{{"tcid", "tc-1"}}));
    runner->call_named("stop_testcase", result("passed"));
    runner->call_named("stop_testscript");
    runner->call_named("stop_taskrun");
    runner->call_named("stop_testsuite");
    reports();
    runner->call_named("generate_xunit");
    runner->call("generate_vemo_report");

    EXPECT_EQ(read_file(victim), "precious\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
    for (const std::string& name : written) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
        EXPECT_FALSE(read_file(dir / name).empty()) << name;
    }
}
