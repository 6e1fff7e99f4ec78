// The files the server program writes, driven over XML-RPC: its own log
// (searched whatever bytes it holds, never replaced by a report, each record
// on its own line after a write cut short) and the reports and pages it
// replaces (any name the file system takes, their permissions and owner kept).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rpc/rpc_client.hpp"
#include "platform/rpc/xmlrpc.hpp"
#include "platform/xmltext.hpp"
#include "tests/rpc/raw_socket.hpp"
#include "tests/server/server_program.hpp"
#include "tests/server/server_test_support.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;
using platform::List;
using platform::Map;
using platform::rpc::RpcClient;
using testing_support::fault_code;
using testing_support::fault_text;
using testing_support::fresh_dir;
using testing_support::read_file;
using testing_support::ServerProgram;

Map result(const char* word) { return Map{{"result", Map{{"value", word}}}}; }

class ServerFiles : public ::testing::Test {
protected:
    void TearDown() override {
        runner.reset();
        server.reset();
    }
    // The program serving with its log `logname` in `logs`, and the job
    // runner registered; `logs_mode`, when given, is set on the logs folder
    // before, and the program runs as a user that mode binds.
    void start(const std::string& logname = "server.log", std::optional<fs::perms> logs_mode = std::nullopt) {
        runner.reset();
        server.reset();
        dir = fresh_dir("server-files");
        logs = dir / "logs";
        log = logs / logname;
        fs::create_directories(logs);
        if (logs_mode) fs::permissions(logs, *logs_mode);
        server = std::make_unique<ServerProgram>(logs, std::map<std::string, std::string>{}, logname,
                                                 logs_mode.has_value());
        runner = std::make_unique<RpcClient>("host-a", "100");
        runner->connect("127.0.0.1", server->port);
        runner->register_client("", "");
    }
    Value r(const char* request, Map args = {}) { return runner->call_named(request, std::move(args)); }
    // A testsuite with one testscript of one passed testcase; the testsuite
    // is the current context, as for the reports.
    void small_run() {
        const std::string script_log = (dir / "script.log").string();
        std::ofstream(script_log) << "script says hello\n";
        r("start_testsuite", {{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"}, {"archivefile", ""}});
        r("start_taskrun");
        r("start_testscript", {{"logfilepath", script_log}, {"taskid", "task-1"}});
        r("start_testcase", {{"tcid", "tc1"}, {"logfilepath", script_log}});
        r("stop_testcase", result("passed"));
        r("stop_testscript");
        r("stop_taskrun");
    }
    std::vector<std::string> temporaries(const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find("ledgrad-tmp") != std::string::npos)
                found.push_back(entry.path().filename().string());
        return found;
    }

    fs::path dir, logs, log;
    std::unique_ptr<ServerProgram> server;
    std::unique_ptr<RpcClient> runner;
};

// Raw bytes that are no UTF-8 in the server log: a request holding them is
// refused before anything of it is logged, but another writer of the file
// may put them there. The search still answers, reading them as the log
// view shows them.
TEST_F(ServerFiles, SearchAnswersAfterBytesThatAreNoUtf8ReachTheLog) {
    start();
    std::string body = platform::rpc::encode_call(
        "start_testsuite", List{Map{{"clienthost", "stranger"}, {"pid", "9"}, {"name", "before@@after"}}});
    body.replace(body.find("@@"), 2, "\xFF\xFE");
    testing_support::RawSocket raw(server->port);
    ASSERT_TRUE(raw.send(testing_support::http_post(body)));
    ASSERT_EQ(raw.read_answer_head(std::chrono::seconds(10)).text.rfind("HTTP/1.1 200", 0), 0u);
    ASSERT_EQ(read_file(log).find("before\xFF\xFE" "after"), std::string::npos) << "a refused request was logged";
    std::ofstream(log, std::ios::app) << "stranger wrote before\xFF\xFE" "after\n";
    r("start_testsuite", {{"name", "logged later"}, {"submitter", "ci"}, {"user", "u"}, {"archivefile", ""}});

    const struct {
        std::string msg;
        bool found;
    } rows[] = {{"logged later", true},
                {"before\xEF\xBF\xBD\xEF\xBF\xBD" "after", true},
                {"stranger", true},
                {"beforeafter", false},
                {"never logged anywhere", false}};
    for (const auto& row : rows) EXPECT_EQ(r("log_file_contains", {{"msg", row.msg}}), Value(row.found)) << row.msg;
}

// Started with a report's name for its log, the server refuses that report:
// fault 1 saying why, the log file left in place and still written to, and
// the other file of the same request not written either.
TEST_F(ServerFiles, ReportNamedLikeTheServerLogIsRefusedAndNothingIsWritten) {
    const struct {
        const char* logname;
        const char* request;
        Map args;
        std::vector<const char*> not_written;
    } rows[] = {
        {"ResultsDetails.xml", "generate_xml_reports", {}, {"ResultsSummary.xml"}},
        {"ResultsSummary.xml", "generate_xml_reports", {}, {"ResultsDetails.xml"}},
        {"xunit.xml", "generate_xunit", {}, {"report.html"}},
        {"report.html", "generate_xunit", {}, {"xunit.xml"}},
        {"run.results", "generate_vemo_report", {{"filename", "run"}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.logname);
        start(row.logname);
        small_run();
        struct stat before {};
        ASSERT_EQ(::stat(log.c_str(), &before), 0);
        std::string text = fault_text([&] { r(row.request, row.args); });
        EXPECT_NE(text.find("refusing to replace " + log.string() + ": it is the server's own log file"),
                  std::string::npos)
            << text;
        EXPECT_EQ(fault_code([&] { r(row.request, row.args); }), 1);
        struct stat after {};
        ASSERT_EQ(::stat(log.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        for (const char* other : row.not_written) EXPECT_FALSE(fs::exists(logs / other)) << other;
        EXPECT_TRUE(temporaries(logs).empty());
        // Records logged since are in the file the search reads.
        r("set_initinfo", {{"testbed", "bench-after-refusal"}});
        EXPECT_EQ(r("log_file_contains", {{"msg", "bench-after-refusal"}}), Value(true));
    }
}

// The longest names the file system takes, in the log-view page and the
// results file, which is named after the client's prefix.
TEST_F(ServerFiles, NamesOfTheLongestLengthAreWritten) {
    start();
    small_run();
    std::string accented;
    while (accented.size() < 250) accented += "\xC3\xA9";  // é: 250 bytes
    const std::string plain_page = std::string(250, 'p') + ".html", accented_page = accented + ".html",
                      prefix(247, 'v');
    const struct {
        fs::path written;
        const char* request;
        Map args;
    } rows[] = {
        {dir / plain_page, "generate_html_logs", {{"file", (dir / plain_page).string()}}},
        {dir / accented_page, "generate_html_logs", {{"file", (dir / accented_page).string()}}},
        {logs / (prefix + ".results"), "generate_vemo_report", {{"filename", prefix}}},
    };
    for (const auto& row : rows) {
        // The results file is written of a stopped testsuite.
        if (std::string_view(row.request) == "generate_vemo_report") r("stop_testsuite");
        const fs::path& written = row.written;
        ASSERT_EQ(written.filename().string().size(), 255u);
        // Once new, once replacing the file written first.
        for (int time = 0; time < 2; ++time) {
            EXPECT_EQ(fault_text([&] { r(row.request, row.args); }), "") << written;
            EXPECT_TRUE(fs::is_regular_file(written)) << written;
            EXPECT_NE(read_file(written).find("nightly"), std::string::npos) << written;
        }
    }
    EXPECT_TRUE(temporaries(dir).empty());
    EXPECT_TRUE(temporaries(logs).empty());
}

// A server starting in a logs folder removes the leftover temporary file of
// a long name, whose name keeps only the start of the target's.
TEST_F(ServerFiles, LeftoverTemporaryOfALongNameIsRemovedAtStart) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    fs::path folder = fresh_dir("server-files-leftover");
    fs::create_directories(folder);
    fs::path leftover = platform::AtomicFile::temp_path((folder / std::string(255, 'n')).string(), gone,
                                                        "0123456789abcdef");
    ASSERT_LE(leftover.filename().string().size(), 255u);
    std::ofstream(leftover) << "half a report";
    ASSERT_TRUE(fs::exists(leftover));
    ServerProgram program(folder);
    EXPECT_FALSE(fs::exists(leftover)) << leftover;
}

// A report or page replaced keeps the permission bits it had, the set-ID
// bits included, and its owner and group where the server may set them (as
// root here); a new one is made with 0644.
TEST_F(ServerFiles, ReplacedFilesKeepTheirPermissionsAndOwner) {
    mode_t old_mask = ::umask(022);
    start();
    ::umask(old_mask);
    small_run();
    const bool privileged = ::geteuid() == 0;
    const fs::path page = dir / "page.html";
    // In order: the results file is written of a stopped testsuite, the page
    // only while it is the current context.
    const struct {
        fs::path file;
        mode_t mode;
        const char* request;
        Map args;
    } rows[] = {
        {page, 0600, "generate_html_logs", {{"file", page.string()}}},
        {page, 06750, "generate_html_logs", {{"file", page.string()}}},
        {logs / "ResultsDetails.xml", 0640, "generate_xml_reports", {}},
        {logs / "xunit.xml", 0604, "generate_xunit", {}},
        {logs / "report.html", 0660, "generate_xunit", {}},
        {logs / "ResultsSummary.xml", 0400, "generate_xml_reports", {}},
        {logs / "vemo.results", 0700, "generate_vemo_report", {}},
    };
    for (const auto& row : rows) {
        if (std::string_view(row.request) == "generate_vemo_report") r("stop_testsuite");
        if (!fs::exists(row.file)) {
            ASSERT_EQ(fault_text([&] { r(row.request, row.args); }), "") << row.file;
            struct stat made {};
            ASSERT_EQ(::stat(row.file.c_str(), &made), 0) << row.file;
            EXPECT_EQ(made.st_mode & 07777, 0644u) << row.file << " new";
        }
        std::ofstream(row.file, std::ios::trunc) << "old";
        // The owner first: a change of owner clears the set-ID bits.
        if (privileged) {
            ASSERT_EQ(::chown(row.file.c_str(), 4321, 4322), 0);
        }
        ASSERT_EQ(::chmod(row.file.c_str(), row.mode), 0);
        ASSERT_EQ(fault_text([&] { r(row.request, row.args); }), "") << row.file;
        struct stat kept {};
        ASSERT_EQ(::stat(row.file.c_str(), &kept), 0) << row.file;
        EXPECT_NE(read_file(row.file), "old") << row.file;
        EXPECT_EQ(kept.st_mode & 07777, row.mode) << row.file;
        if (privileged) {
            EXPECT_EQ(kept.st_uid, 4321u) << row.file;
            EXPECT_EQ(kept.st_gid, 4322u) << row.file;
        }
    }
    if (!privileged) GTEST_SKIP() << "owner and group not checked: only root may give a file to another user";
}

// A logs folder the server may write and search but not read (mode 0333):
// each request writes all its files there and answers as usual; the folder,
// which cannot be opened to flush it to disk, is left unflushed, with one
// warning for each request. Root reads any folder, so a root test runs the
// server as nobody.
TEST_F(ServerFiles, FilesInAFolderTheServerMayNotReadAreWrittenWithAWarning) {
    if (!testing_support::can_drop_root()) GTEST_SKIP() << "root may not become another user here";
    using fs::perms;
    start("server.log", perms::owner_write | perms::owner_exec | perms::group_write | perms::group_exec |
                            perms::others_write | perms::others_exec);
    small_run();
    const fs::path page = logs / "page.html";
    // In order: the page only while the testsuite is the current context,
    // the results file of a stopped testsuite.
    const struct {
        const char* request;
        Map args;
        std::vector<fs::path> files;
    } rows[] = {
        {"generate_html_logs", {{"file", page.string()}}, {page}},
        {"generate_xml_reports", {}, {logs / "ResultsDetails.xml", logs / "ResultsSummary.xml"}},
        {"generate_xunit", {}, {logs / "xunit.xml", logs / "report.html"}},
        {"generate_vemo_report", {}, {logs / "vemo.results"}},
    };
    const std::string warning =
        "cannot open the folder " + logs.string() + " to flush it to disk: Permission denied; the files written "
        "there are in place";
    size_t requests = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        if (std::string_view(row.request) == "generate_vemo_report") r("stop_testsuite");
        Value answer = "no answer";
        EXPECT_EQ(fault_text([&] { answer = r(row.request, row.args); }), "");
        EXPECT_EQ(answer, Value());
        for (const fs::path& file : row.files) EXPECT_GT(fs::file_size(file), 0u) << file;
        EXPECT_EQ(testing_support::count_of(read_file(log), warning), ++requests) << read_file(log);
    }
    fs::permissions(logs, perms::owner_all);  // so the folder can be removed when the tests run as its owner
}

// A write of the log cut short (the server's file size limit stands in for
// a full disk, which the test cannot make) is ended by a line feed: the next
// record starts its own line.
TEST_F(ServerFiles, RecordCutShortIsEndedBeforeTheNext) {
    // The server inherits the ignored signal, so a write past the limit
    // fails instead of ending it.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    start();
    signal(SIGXFSZ, old_handler);
    const auto cut_at = static_cast<rlim_t>(fs::file_size(log)) + 10;
    rlimit unlimited{};
    ASSERT_EQ(prlimit(server->pid(), RLIMIT_FSIZE, nullptr, &unlimited), 0);
    rlimit full = unlimited;
    full.rlim_cur = cut_at;
    ASSERT_EQ(prlimit(server->pid(), RLIMIT_FSIZE, &full, nullptr), 0);
    r("start_testsuite", {{"name", "cut short"}, {"submitter", "ci"}, {"user", "u"}, {"archivefile", ""}});
    ASSERT_EQ(fs::file_size(log), cut_at) << "the limit did not cut the records";
    ASSERT_EQ(prlimit(server->pid(), RLIMIT_FSIZE, &unlimited, nullptr), 0);
    r("start_taskrun");
    r("stop_taskrun");

    std::string after_cut = read_file(log).substr(cut_at - 10);
    std::istringstream lines(after_cut);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d)"))) << line;
    int records = 0;
    while (std::getline(lines, line)) {
        ++records;
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - \S+ - [A-Z]+ - .*)")))
            << line;
    }
    EXPECT_GT(records, 0);
    EXPECT_EQ(r("log_file_contains", {{"msg", "stop_taskrun"}}), Value(true));
}

}  // namespace
}  // namespace ledgra
