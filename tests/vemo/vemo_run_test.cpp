// A whole run against the server program with the test-management library
// it finds beside its own: the results file compared with a golden file,
// the upload through a recording importer, a failing upload; and the server
// program started without the library.
// LEDGRA_UPDATE_GOLDEN=1 rewrites the golden file from the run (and fails).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "platform/rpc/rpc_client.hpp"
#include "tests/server/server_program.hpp"
#include "tests/server/server_test_support.hpp"
#include "tests/vemo/fake_importer.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;
using platform::List;
using platform::Map;
using platform::rpc::RpcClient;
using testing_support::fault_code;
using testing_support::fresh_dir;
using testing_support::read_file;
using testing_support::ServerProgram;

// Times, the host and the temporary folder differ from run to run.
std::string normalised(std::string text, const std::string& dir) {
    // Matches stamps such as "2024-01-02 03:04:05"; the text around each one stays, so a missing
    // or moved stamp still shows up against the golden file.
    text = std::regex_replace(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"), "TIME");
    // The other stamp form opens with a capital and two small letters, as in "Mar-05-24 10:11:12".
    text = std::regex_replace(text, std::regex("[A-Z][a-z]{2}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"), "STAMP");
    text = std::regex_replace(text, std::regex("\"test_host\": \"[^\"]*\""), "\"test_host\": \"HOST\"");
    // Each search starts again at the front and the loop ends once `dir` no longer occurs. This
    // needs a `dir` that is not empty and not part of "LOGDIR", or the loop would not end.
    for (size_t pos; (pos = text.find(dir)) != std::string::npos;) text.replace(pos, dir.size(), "LOGDIR");
    return text;
}

class VemoRun : public ::testing::Test {
protected:
    // The order matters: the importer must have a path before the server starts, because that path
    // is handed over in the server's environment, and the clients can connect only once the server
    // object holds a port.
    void SetUp() override {
        fs::create_directories(logs);
        // The unnamed stream is closed at the end of the statement, so the line is on disk before
        // the server starts.
        std::ofstream(log_path) << "run starts\n";
        // Keeps the server log as it finds it; records its arguments; fails
        // while the flag file exists.
        importer = vemo_testing::write_script(
            dir / "bin", "importer",
            "cp '" + (logs / "server.log").string() + "' '" + log_while_importing.string() + "'\n"
            "[ -e '" + fail_flag.string() + "' ] && { echo 'database refused' >&2; exit 4; }\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file.string() + "'");
        server = std::make_unique<ServerProgram>(logs, std::map<std::string, std::string>{
                                                           {"LEDGRA_VEMO_IMPORTER", importer.string()}});
        runner->connect("127.0.0.1", server->port);
        runner->register_client("", "");
        script->connect("127.0.0.1", server->port);
        script->register_client("host-a", "100");
    }
    // The server object is destroyed before the folder that holds its logs is deleted.
    void TearDown() override {
        server.reset();
        fs::remove_all(dir);
    }
    // Scripts, testcases, subtests, sections and steps all name the same script.log.
    Map with_log(Map m) {
        m.set("logfilepath", log_path);
        return m;
    }
    // The word is nested two deep: result("passed") is {"result": {"value": "passed"}}.
    static Map result(const char* word) { return Map{{"result", Map{{"value", word}}}}; }
    // The id doubles as the name, and the index is "1" for each step, so steps differ by id, name
    // and diag text.
    Map step(const char* id, const char* text) {
        Map m = with_log(Map{{"id", id}, {"index", "1"}, {"name", id}, {"continue_", true}});
        m.set("runinfo", Map{{"diag", text}});
        return m;
    }
    // Passes the options as one positional argument, not as named ones; the entry-line test below
    // relies on this when it expects a one-map tuple followed by an empty {}.
    Value report(Map options) { return runner->call("generate_vemo_report", {Value(std::move(options))}); }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    fs::path dir = fresh_dir("vemo-run");
    fs::path logs = dir / "logs";
    std::string log_path = (logs / "script.log").string();
    fs::path args_file = dir / "args.txt";
    // Only its existence counts. While it is there the importer exits with 4 before it reaches the
    // line that records its arguments.
    fs::path fail_flag = dir / "fail";
    fs::path log_while_importing = dir / "log-while-importing";
    fs::path importer;
    // A pointer, because the server can start only after SetUp has written the importer.
    std::unique_ptr<ServerProgram> server;
    std::unique_ptr<RpcClient> runner = std::make_unique<RpcClient>("host-a", "100");  // suite, scripts, cases
    std::unique_ptr<RpcClient> script = std::make_unique<RpcClient>("host-a", "200");  // sections and steps
};

// Plays one suite through two connections, then asks for four reports of it. The first file's text
// is kept in `written` and serves as the reference for the later ones, since reporting again must
// not change the results.
TEST_F(VemoRun, ResultsFileUploadAndFailedUpload) {
    auto& r = *runner;
    auto& s = *script;
    // Submitter and user differ, which lets the --user=ci expected below show that the submitter
    // is the one handed to the importer.
    r.call_named("start_testsuite", Map{{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"},
                                        {"archivefile", "/archive/nightly.zip"}});
    // "release" is given twice, with 1.0 and 1.1, so the golden file also fixes what a repeated
    // attribute name yields.
    r.call_named("set_vemo", Map{{"dnsname", "vemo-db"},
                                 {"post", Map{{"status", "pending"}, {"cmd", "import"}}},
                                 {"bgPost", false},
                                 {"attributes", List{Map{{"name", "release"}, {"value", "1.0"}},
                                                     Map{{"name", "test_suite"}, {"value", "Nightly Suite"}},
                                                     Map{{"name", "team"}, {"value", "qa"}},
                                                     Map{{"name", "release"}, {"value", "1.1"}}}}});
    r.call_named("set_vek", Map{{"path", "/vek"}, {"version", "9.1"}});
    r.call_named("set_initinfo", Map{{"testbed", "bench-3"}});
    r.call_named("start_taskrun");

    r.call_named("start_testscript", with_log(Map{{"taskid", "task-1"}}));
    r.call_named("start_testcase", with_log(Map{{"tcid", "tc-1"}, {"name", "first"}, {"description", "one"}}));
    // The request already sent before the taskrun comes again, now inside tc-1 and with other
    // keys.
    r.call_named("set_initinfo", Map{{"pargs", "--fast"}, {"swversion", "sw-2"}});
    Map section = with_log(Map{{"sectionid", "check"}});
    section.set("runinfo", Map{{"diag", "section opened"}});
    // From here the second connection reports the section and its steps, inside the testcase that
    // the first one opened.
    s.call_named("start_casephase", section);
    s.call_named("start_caseact", step("A", "step A"));
    // A1 starts while A is open, so the next two stops close A1 and then A; B starts after both
    // and stands beside A.
    s.call_named("start_caseact", step("A1", "step A1"));
    s.call_named("stop_caseact", result("passed"));
    s.call_named("stop_caseact", result("passed"));
    s.call_named("start_caseact", step("B", "step B"));
    s.call_named("stop_caseact", result("passed"));
    s.call_named("set_runinfo", Map{{"diag", "section closing"}});
    s.call_named("stop_casephase", result("passed"));
    // Sent after the section has closed but before tc-1 stops, and with a result word other than
    // the "passed" that tc-1 ends with.
    s.call_named("set_vemoextra", Map{{"result", "blocked"}, {"owner", "qa team"}});
    r.call_named("stop_testcase", result("passed"));

    // tc-2 has neither name nor description, and only the first of its subtests carries a
    // variance, which covers the sparse forms of these requests.
    r.call_named("start_testcase", with_log(Map{{"tcid", "tc-2"}}));
    r.call_named("start_subtest", with_log(Map{{"subtcid", "fast-path"}, {"id", Map{{"variance", "fast"}}}}));
    r.call_named("stop_subtest", result("failed"));
    r.call_named("start_subtest", with_log(Map{{"subtcid", "slow-path"}}));
    r.call_named("stop_subtest", result("passed"));
    r.call_named("stop_testcase", result("failed"));
    r.call_named("stop_testscript");

    r.call_named("start_testscript", with_log(Map{{"taskid", "task-2"}}));
    r.call_named("start_testcase", with_log(Map{{"tcid", "tc-3"}}));
    r.call_named("stop_testcase", result("skipped"));
    r.call_named("stop_testscript");
    r.call_named("stop_taskrun");
    r.call_named("stop_testsuite");

    // No argument: vemo.results, no upload.
    EXPECT_EQ(r.call("generate_vemo_report"), Value());
    std::string written = read_file(logs / "vemo.results");
    testing_support::expect_golden(normalised(written, logs.string()),
                                   fs::path(LEDGRA_SOURCE_DIR) / "tests/vemo/golden/vemo.results");

    // The name gains the ending ".results". With post false the answer is null, as with no
    // argument, and the missing arguments file proves that the importer did not run.
    EXPECT_EQ(report(Map{{"filename", "run7"}, {"post", false}}), Value());
    EXPECT_EQ(read_file(logs / "run7.results"), written);
    EXPECT_FALSE(fs::exists(args_file));

    EXPECT_EQ(report(Map{{"filename", "up"}, {"post", true}, {"folder", "f1"}, {"zeta", "z"}, {"flag", true}}),
              Value(true));
    // The file comes first, then the dns name and submitter from the suite. "folder" has a flag of
    // its own, while "zeta" and "flag" travel as --option=name=value, the boolean written as
    // "True".
    EXPECT_EQ(vemo_testing::recorded_args(args_file),
              (std::vector<std::string>{logs.string() + "/up.results", "--dns=vemo-db", "--user=ci", "--folder=f1",
                                        "--option=zeta=z", "--option=flag=True"}));

    // Opening the stream is enough to create the flag file.
    std::ofstream(fail_flag) << "";
    // A failed upload is answered with false, not with a fault, and without a filename the report
    // goes to vemo.results again.
    EXPECT_EQ(report(Map{{"post", true}}), Value(false));
    EXPECT_EQ(read_file(logs / "vemo.results"), written) << "the file stays as written";
    std::string log = read_file(logs / "server.log");
    // What the importer prints to stderr reaches the server log behind the importer's path; its
    // exit status is reported in a separate warning.
    EXPECT_NE(log.find(importer.string() + ": database refused"), std::string::npos);
    EXPECT_NE(log.find("WARNING - Upload of " + logs.string() + "/vemo.results to VEMO failed: RuntimeError: the "
                       "importer " + importer.string() + " exited with status 4"),
              std::string::npos)
        << log;
}

// A request that runs long leaves its trace in the server log while it
// runs: the importer that generate_vemo_report runs finds the request's
// entry banner and arguments in the log, and nothing after them.
TEST_F(VemoRun, AReportsEntryLinesAreLoggedBeforeItsImporterRuns) {
    runner->call_named("start_testsuite", Map{{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"},
                                              {"archivefile", ""}});
    runner->call_named("set_vemo", Map{{"dnsname", "vemo-db"}});
    runner->call_named("stop_testsuite");
    EXPECT_EQ(report(Map{{"post", true}}), Value(true));
    // Reads the copy the importer took, not the log as it stands now, which has grown since.
    const std::string seen = read_file(log_while_importing);
    // The final $ ties the match to the end of the copy. The object address is matched as any hex
    // number because it changes between runs.
    const std::regex entry_lines(
        "DEBUG - ############### Entering generate_vemo_report ###############\n"
        "[^\n]* - DEBUG - Arguments are: \\(<zorvat\\.ledgra\\.ledgrad\\.Ledgrad object at 0x[0-9a-f]+>, "
        "\\{'post': True\\}\\), \\{\\}\n$");
    // On failure the last 600 characters are shown; the min keeps the start at 0 for a shorter
    // log, where the subtraction would wrap round.
    EXPECT_TRUE(std::regex_search(seen, entry_lines))
        << "the log ends: " << seen.substr(seen.size() - std::min<size_t>(seen.size(), 600));
    // The exit line does come later, so its absence from the copy is a matter of time.
    EXPECT_NE(read_file(logs / "server.log").find("Exiting generate_vemo_report"), std::string::npos);
}

TEST(VemoRunWithoutLibrary, HasNoTestManagementRequestsAndStillWritesReports) {
    fs::path logs = fresh_dir("vemo-none");
    // The folder "missing" is not created here, so there is no library to load at this path.
    std::string library = (logs / "missing" / "libledgra_vemo.so").string();
    {
        // The inner scope destroys the client and the server before the files they leave are
        // checked.
        ServerProgram server(logs, {{"LEDGRA_VEMO_LIBRARY", library}});
        RpcClient c("h", "1");
        c.connect("127.0.0.1", server.port);
        List names = c.call("system.listMethods").as_list();
        for (const char* request :
             {"set_vemo", "set_vemoextra", "generate_vemo_report", "generate_vemo_results", "get_vemo_resultrecord"})
            EXPECT_EQ(std::count(names.begin(), names.end(), Value(request)), 0) << request;
        c.register_client("", "");
        c.call_named("start_testsuite", Map{{"name", "n"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", ""}});
        // A request the server does not list is answered with fault code 1, while set_vek just
        // below is still served and so does not depend on the library.
        EXPECT_EQ(fault_code([&] { c.call_named("set_vemo", Map{{"dnsname", "db"}}); }), 1);
        c.call_named("set_vek", Map{{"version", "9.1"}});
        c.call_named("generate_xml_reports");
    }
    EXPECT_TRUE(fs::exists(logs / "ResultsDetails.xml"));
    EXPECT_TRUE(fs::exists(logs / "ResultsSummary.xml"));
    EXPECT_NE(read_file(logs / "server.log").find("WARNING - Test-management library " + library + " not loaded"),
              std::string::npos);
    fs::remove_all(logs);
}

}  // namespace
}  // namespace ledgra
