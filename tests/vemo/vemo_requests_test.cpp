// The test-management requests over XML-RPC against a server object in this
// process: the two setters and their misfits, the option handling of
// generate_vemo_report with a recording importer, the refused prefixes, the
// records as an answer, and a server whose library does not load.
#include <cstdlib>

#include "platform/errors.hpp"
#include "platform/vemo/results_file.hpp"
#include "testscript/caseverdict.hpp"
#include "tests/case_contexts/live_server.hpp"
#include "tests/vemo/fake_importer.hpp"
#include "vemo/vemotraits.hpp"

namespace ledgra::case_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::count_of;
using testing_support::fresh_dir;
using vemo_testing::recorded_args;
using vemo_testing::recording_importer;

// The logs directory is made here because the server is handed its path as soon as it is
// constructed.
fs::path made_dir(const char* tag) {
    fs::path d = fresh_dir(tag);
    fs::create_directories(d / "logs");
    return d;
}

class VemoRequests : public ::testing::Test {
public:
    // Members are initialized in the order declared, and these depend on it: the directories come
    // first, then the server that logs there, then the clients made from it. Moving `live` above
    // `logs` would hand it a path not yet built.
    fs::path dir = made_dir("vemo");
    fs::path logs = dir / "logs";
    std::string lp = (logs / "client.log").string();
    LiveServer live{logs};
    std::unique_ptr<RpcClient> parent = live.client("h", "1");
    std::unique_ptr<RpcClient> child = live.client("h", "2");

    void SetUp() override {
        append(logs / "client.log", "start\n");
        parent->register_client("", "");
        // The child names host "h" and pid "1", the parent client, as its parent. That link lets
        // its requests work in the parent's context as long as it has none of its own.
        child->register_client("h", "1");
    }
    void TearDown() override {
        // The variable belongs to the whole process, so leaving it set would give an importer to
        // later tests, among them the one that expects none.
        unsetenv("LEDGRA_VEMO_IMPORTER");
        fs::remove_all(dir);
    }
    // Opens the levels from the outside in. The submitter "sub" and the user "u" differ so that a
    // test can tell which of them an upload uses.
    void start_run() {
        parent->call_named("start_testsuite",
                           {{"name", "job"}, {"submitter", "sub"}, {"user", "u"}, {"archivefile", "a.zip"}});
        parent->call_named("start_taskrun");
        parent->call_named("start_testscript", {{"logfilepath", lp}, {"taskid", "t"}});
    }
    // Closes them from the inside out. Stopping the testsuite gives it the stop time without which
    // no records can be built.
    void stop_run() {
        parent->call_named("stop_testscript");
        parent->call_named("stop_taskrun");
        parent->call_named("stop_testsuite");
    }
    std::shared_ptr<TestSuite> suite() const {
        // The server object lives in this process, so tests look at its tree directly and not
        // through a request. The pointer is null if the server holds something other than a
        // TestSuite.
        return std::dynamic_pointer_cast<TestSuite>(live.server._ledgra->testsuite);
    }
    // The importer for the next uploads, recording into `args_file`.
    fs::path use_importer(int status = 0) {
        // The program goes into `bin` and its recorded arguments beside it, both outside the logs
        // directory, so that files() lists only what the server and the tests write there.
        // `status` is what the program exits with.
        fs::path program = recording_importer(dir / "bin", args_file, status);
        setenv("LEDGRA_VEMO_IMPORTER", program.c_str(), 1);
        return program;
    }
    // `params` is the positional argument list: report({}) passes no argument, report({Map{}}) one
    // empty map.
    Value report(const List& params) { return parent->call("generate_vemo_report", params); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(logs)) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before a test compares
        // them.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path args_file = dir / "args.txt";
};

// ---- the setters ----

TEST_F(VemoRequests, SetVemoReachesTheTestsuiteFromAnyContextBelowIt) {
    // The context is a testcase, below testscript, taskrun and testsuite; the request has to climb
    // from there to the testsuite's settings.
    start_run();
    parent->call_named("start_testcase", {{"tcid", "t1"}, {"logfilepath", lp}});
    // The child's own stack is empty: it works in its parent's testcase.
    child->call_named("set_vemo", {{"dnsname", "db1"},
                                   {"attributes", List{Map{{"name", "rel"}, {"value", "7"}}}},
                                   {"post", Map{{"status", "new"}, {"cmd", "c"}}},
                                   {"bgPost", true}});
    auto vemo = suite()->vemo();
    EXPECT_EQ(vemo->get("dnsname"), Value("db1"));
    EXPECT_EQ(vemo->get("bgPost"), Value(true));
    // The attribute was sent as a plain map and is kept as a VemoAttribute node, with the name
    // among its attributes and the value as a field.
    auto attribute = vemo->get("attributes").as_list().at(0).node_as<VemoAttribute>();
    ASSERT_TRUE(attribute);
    EXPECT_EQ(attribute->attrs->at("name"), Value("rel"));
    EXPECT_EQ(attribute->get("value"), Value("7"));
}

TEST_F(VemoRequests, SetVemoextraStoresUpperCasedValuesWithoutTheCallersIdentity) {
    start_run();
    parent->call_named("start_testcase", {{"tcid", "t1"}, {"logfilepath", lp}});
    // Gives the child a context of its own, so the extras below go to subtest s1 and the testcase
    // around it keeps none.
    child->call_named("start_subtest", {{"subtcid", "s1"}, {"logfilepath", lp}});
    child->call_named("set_vemoextra", {{"input_a", "low"}, {"Mixed", "x1"}});
    auto tc = std::dynamic_pointer_cast<CaseVerdict>(live.server._get_current_context("h", "1"));
    auto st = tc->get_subtest("s1");
    // Compares the whole map: the host and pid that identify the caller must not be in it. Only
    // values are upper-cased; the key "Mixed" stays as sent.
    EXPECT_EQ(st->get("vemoextra"), Value(Map{{"input_a", "LOW"}, {"Mixed", "X1"}}));
    EXPECT_EQ(tc->get("vemoextra"), Value());
    EXPECT_EQ(fault_code([&] { child->call_named("set_vemoextra", {{"n", 5}}); }), 1) << "a number has no upper case";
    // A refused request keeps none of its values, those before the refused one included.
    EXPECT_EQ(fault_code([&] { child->call_named("set_vemoextra", {{"input_a", "new"}, {"n", 5}}); }), 1);
    EXPECT_EQ(st->get("vemoextra"), Value(Map{{"input_a", "LOW"}, {"Mixed", "X1"}}));
}

struct MisfitCase {
    const char* what;
    const char* request;
    bool open_section;  // else no context at all
    // The spaces at both ends are part of the text: the message reads "Cannot ' set vemo ' in".
    const char* operation;
};
void PrintTo(const MisfitCase& c, std::ostream* os) { *os << c.what; }

class VemoMisfits : public VemoRequests, public ::testing::WithParamInterface<MisfitCase> {};

// The server starts out strict, so set_mode comes only after the refusals have been checked.
// Lenient mode answers None for the same request and still leaves the settings untouched.
TEST_P(VemoMisfits, StrictRefusesWithTheOperationLenientIgnores) {
    const MisfitCase& c = GetParam();
    if (c.open_section) {
        start_run();
        parent->call_named("start_testcase", {{"tcid", "t1"}, {"logfilepath", lp}});
        parent->call_named("start_casephase", {{"sectionid", "s"}, {"logfilepath", lp}});
    }
    // One map serves both requests. Its dnsname would show in the testsuite's settings if a
    // refused or ignored request had stored it.
    Map values{{"dnsname", "db9"}, {"k", "v"}};
    std::string text = fault_text([&] { parent->call_named(c.request, values); });
    EXPECT_NE(text.find(std::string("Cannot '") + c.operation + "' in"), std::string::npos) << text;
    EXPECT_EQ(fault_code([&] { parent->call_named(c.request, values); }), 111);
    parent->call_named("set_mode", {{"mode", "lenient"}});
    EXPECT_EQ(parent->call_named(c.request, values), Value());
    EXPECT_EQ(suite()->vemo()->get("dnsname"), Value(""));
    // Two strict calls, one for the text and one for the code, and one lenient call make three
    // entries: an ignored request is logged like a refused one.
    EXPECT_EQ(count_of(live.log_text(), std::string("Cannot '") + c.operation + "'"), 3u) << "logged each time";
}

// set_vemoextra is refused in a section even though a testcase is open right above it: unlike
// set_vemo, it does not climb to a holder that would fit.
INSTANTIATE_TEST_SUITE_P(Cases, VemoMisfits,
                         ::testing::Values(MisfitCase{"SetVemoWithoutContext", "set_vemo", false, " set vemo "},
                                           MisfitCase{"SetVemoextraInSection", "set_vemoextra", true,
                                                      " set custom vemo attributes "}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(VemoRequests, SettersCheckTheirCaller) {
    start_run();
    // Clients give their pid as text; the number 1 fails the request.
    EXPECT_EQ(fault_code([&] { parent->call_named("set_vemo", {{"pid", 1}}); }), 1);
    // A client that never registered gets its own code, 108, even with no extras to store.
    EXPECT_EQ(fault_code([&] { live.client("h", "99")->call_named("set_vemoextra", {}); }), 108);
}

TEST_F(VemoRequests, OnlyTheReportRequestIsCallLogged) {
    start_run();
    parent->call_named("start_testcase", {{"tcid", "t1"}, {"logfilepath", lp}});
    parent->call_named("set_vemo", {{"dnsname", "db"}});
    parent->call_named("set_vemoextra", {{"k", "v"}});
    parent->call_named("stop_testcase");
    // The two requests below build records, so the testsuite has to be stopped first.
    stop_run();
    parent->call("generate_vemo_results");
    report({});
    std::string log = live.log_text();
    // The " #" after the name ends the match there, so that "set_vemo" is not found in an entry
    // for "set_vemoextra".
    for (const char* quiet : {"set_vemo", "set_vemoextra", "generate_vemo_results"})
        EXPECT_EQ(log.find(std::string("Entering ") + quiet + " #"), std::string::npos) << quiet;
    EXPECT_EQ(count_of(log, "Entering generate_vemo_report #"), 1u);
}

// ---- generate_vemo_report ----

TEST_F(VemoRequests, WithoutUploadTheFileIsWrittenAndNilAnswered) {
    // An importer is configured although none should run; otherwise the missing arguments file
    // would prove nothing.
    use_importer();
    start_run();
    stop_run();
    EXPECT_EQ(report({}), Value());
    EXPECT_EQ(report({Map{}}), Value());
    EXPECT_EQ(report({Map{{"filename", "run7"}, {"post", false}, {"dns", "x"}}}), Value());
    // The first two reports both go to vemo.results, the second over the first, so three reports
    // leave two results files. Without a filename the prefix is "vemo".
    EXPECT_EQ(files(), (std::vector<std::string>{"client.log", "run7.results", "server.log", "vemo.results"}));
    EXPECT_FALSE(fs::exists(args_file)) << "the importer ran";
}

// Before the testsuite stops, the records have no end time to give: both
// requests that build them are refused, and no file is written.
TEST_F(VemoRequests, BeforeTheTestsuiteStopsNoRecordsAreBuilt) {
    use_importer();
    start_run();
    // Script and run are closed, which leaves the testsuite's own stop time as the only one
    // missing.
    parent->call_named("stop_testscript");
    parent->call_named("stop_taskrun");
    for (const char* request : {"generate_vemo_report", "generate_vemo_results"}) {
        auto fault = testing_support::fault_of([&] { parent->call(request, List{}); });
        EXPECT_EQ(fault.code, 1) << request;
        EXPECT_NE(fault.text.find("TestSuite has no stoptime to write"), std::string::npos) << fault.text;
    }
    // No results file, not even an empty one: the records are built before the file is opened.
    EXPECT_EQ(files(), (std::vector<std::string>{"client.log", "server.log"}));
    EXPECT_FALSE(fs::exists(args_file)) << "the importer ran";
}

TEST_F(VemoRequests, UploadFallsBackToTheSuitesDnsnameAndSubmitter) {
    fs::path program = use_importer();
    start_run();
    stop_run();
    EXPECT_EQ(report({Map{{"post", true}}}), Value(true));
    std::string file = logs.string() + "/vemo.results";
    // set_vemo was never called, so the dnsname is empty, and the option is passed all the same.
    // The user is the submitter "sub", not the testsuite's user "u".
    EXPECT_EQ(recorded_args(args_file), (std::vector<std::string>{file, "--dns=", "--user=sub"}));
    std::string log = live.log_text();
    EXPECT_NE(log.find("INFO - Uploading results to VEMO. Might take some time..."), std::string::npos);
    // What the importer prints ends up in the server's log, its warning included.
    EXPECT_NE(log.find(program.string() + ": importing " + file), std::string::npos) << "the importer's output";
    EXPECT_NE(log.find(program.string() + ": a warning"), std::string::npos);
}

TEST_F(VemoRequests, UploadPassesTheSettingsThenTheOtherKeysAsOptions) {
    use_importer();
    start_run();
    // Has to lose against the `dns` option of the report request.
    parent->call_named("set_vemo", {{"dnsname", "unused"}});
    stop_run();
    // The caller's identity is dropped, filename and post steer the request itself, and the known
    // settings become options of their own. The two keys left over follow as --option, after the
    // settings although zeta is given before them, and in the order given, not sorted. Values are
    // passed as text: 12 as "12", true as "True".
    Map options{{"clienthost", "h"},   {"pid", "1"},          {"zeta", "z"},
                {"filename", "up"},    {"post", 1},           {"dns", "db2"},
                {"vemo_user", "me"},   {"nox_commands_file", "/n"}, {"folder", "f"},
                {"config_id", 12},     {"importer_options", "-v"},  {"alpha", true}};
    // The post option is the number 1 here and counts as true.
    EXPECT_EQ(report({options}), Value(true));
    EXPECT_EQ(recorded_args(args_file),
              (std::vector<std::string>{logs.string() + "/up.results", "--dns=db2", "--user=me",
                                        "--nox-commands-file=/n", "--folder=f", "--config-id=12",
                                        "--importer-options=-v", "--option=zeta=z", "--option=alpha=True"}));
}

struct UploadFailure {
    const char* what;
    int status;         // of the recording importer; -1: no importer configured
    const char* reason;
};
void PrintTo(const UploadFailure& c, std::ostream* os) { *os << c.what; }

class VemoUploadFailure : public VemoRequests, public ::testing::WithParamInterface<UploadFailure> {};

TEST_P(VemoUploadFailure, AnswersFalseKeepsTheFileAndLogsWhy) {
    // With -1 the variable stays unset, so the request has no program to start.
    if (GetParam().status >= 0) use_importer(GetParam().status);
    start_run();
    stop_run();
    // A failed upload is an answer, not a fault, and the results file stays for another attempt.
    EXPECT_EQ(report({Map{{"post", true}}}), Value(false));
    EXPECT_TRUE(fs::exists(logs / "vemo.results"));
    std::string log = live.log_text();
    size_t warning = log.find("WARNING - Upload of " + logs.string() + "/vemo.results to VEMO failed: ");
    ASSERT_NE(warning, std::string::npos) << log;
    // Searched from the warning onwards, so the same words earlier in the log do not count as the
    // reason.
    EXPECT_NE(log.find(GetParam().reason, warning), std::string::npos) << log.substr(warning);
}

INSTANTIATE_TEST_SUITE_P(Cases, VemoUploadFailure,
                         ::testing::Values(UploadFailure{"ImporterFails", 3, "exited with status 3"},
                                           UploadFailure{"NoImporterConfigured", -1,
                                                         "LEDGRA_VEMO_IMPORTER is not set"}),
                         [](const auto& info) { return std::string(info.param.what); });

// The testsuite is stopped first, so the records could be built and the faults can only come from
// the arguments: two maps, then a number.
TEST_F(VemoRequests, ArgumentsOtherThanOneOptionalMapFail) {
    start_run();
    stop_run();
    EXPECT_EQ(fault_code([&] { report({Map{}, Map{}}); }), 1);
    EXPECT_EQ(fault_code([&] { report({Value(3)}); }), 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"client.log", "server.log"}));
}

TEST_F(VemoRequests, RecordsThatCannotBeBuiltFailTheRequestAndWriteNothing) {
    start_run();  // the testsuite is not stopped: no end time
    EXPECT_EQ(fault_code([&] { report({}); }), 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"client.log", "server.log"}));
}

// A prefix is joined into a path under the logs directory.
class UnsafePrefix : public VemoRequests, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnsafePrefix, IsRefusedBeforeAnythingIsWritten) {
    use_importer();
    start_run();
    stop_run();
    // Called on the table directly, so that a NUL reaches the request.
    Map options{{"filename", GetParam()}, {"post", true}};
    try {
        // Without the RPC layer in between, the exception itself arrives here and not a numbered
        // fault, so the test can catch it by type.
        live.server.requests().call("generate_vemo_report", List{options}, Value());
        // Records the failure and goes on, so the checks for stray files below still run.
        ADD_FAILURE() << "accepted";
    } catch (const platform::ValueError& e) {
        EXPECT_NE(e.str().find("does not name a file in the logs directory"), std::string::npos) << e.str();
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"client.log", "server.log"}));
    // Looks through the whole test directory, since a prefix such as "../up" would put its file
    // beside the logs directory, where files() does not look.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".results"), std::string::npos) << e.path();
    // post is set, so an accepted prefix would have started the importer.
    EXPECT_FALSE(fs::exists(args_file));
}

// Most of these contain a slash. The last needs its length spelled out, as a string made from the
// bare literal would end at the NUL. There is no name generator, so GoogleTest numbers the cases.
INSTANTIATE_TEST_SUITE_P(Cases, UnsafePrefix,
                         ::testing::Values("", "../up", "sub/x", "/abs", "./x", "../", std::string("a\0b", 3)));

// The logs directory, "/", the prefix and ".results": dots alone make a file
// name there like any other prefix; the importer is given that file.
TEST_F(VemoRequests, APrefixThatNamesAFileThereIsTaken) {
    use_importer();
    start_run();
    stop_run();
    EXPECT_EQ(report({Map{{"filename", "run 7..v2"}}}), Value());
    // With the suffix added, "." becomes "..results" and ".." becomes "...results": ordinary file
    // names, no longer the current or parent directory.
    for (const char* prefix : {".", "..", "..."}) {
        EXPECT_EQ(report({Map{{"filename", prefix}, {"post", true}}}), Value(true)) << prefix;
        const std::string file = logs.string() + "/" + prefix + ".results";
        EXPECT_EQ(recorded_args(args_file).at(0), file) << prefix;
        EXPECT_TRUE(fs::is_regular_file(file)) << prefix;
    }
    // A dot sorts before a letter, so the name with the most dots comes first.
    EXPECT_EQ(files(), (std::vector<std::string>{"....results", "...results", "..results", "client.log",
                                                 "run 7..v2.results", "server.log"}));
    // Checks the other side as well: no results file has landed outside the logs directory.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().find("results") != std::string::npos)
            EXPECT_EQ(e.path().parent_path(), logs) << e.path();
}

// ---- the records as an answer ----

TEST_F(VemoRequests, ResultsAnswerTheThreeRecordsInFieldOrder) {
    start_run();
    parent->call_named("start_testcase", {{"tcid", "t1"}, {"logfilepath", lp}});
    parent->call_named("stop_testcase", {{"result", Map{{"value", "passed"}}}});
    stop_run();
    Value answer = parent->call("generate_vemo_results");
    const List& parts = answer.as_list();
    // The parts are the global record, the list of result records and the summary record, in this
    // order.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].as_map().keys(), (std::vector<std::string>{"test_suite", "custom_attr_c"}));
    ASSERT_EQ(parts[1].as_list().size(), 1u);
    const Map& record = parts[1].as_list()[0].as_map();
    // The second field, after descr, as in the records built directly from a tree.
    EXPECT_EQ(record.keys().at(1), "id");
    EXPECT_EQ(record.at("result"), Value("PASSED"));
    EXPECT_EQ(parts[2].as_map().keys().front(), "vek_user");
    EXPECT_EQ(parts[2].as_map().size(), 19u);
    // Faults although t1 has a record in the answer above.
    EXPECT_EQ(fault_code([&] { parent->call("get_vemo_resultrecord", List{Value("t1")}); }), 1);
}

// Upper-casing follows Unicode for every letter: in the extras a client sets
// and in the result words of the records.
TEST_F(VemoRequests, LettersBeyondAsciiAreUpperCasedInTheExtrasAndTheRecords) {
    start_run();
    parent->call_named("start_testcase", {{"tcid", "t1"}, {"logfilepath", lp}});
    // The cases differ in kind: ß grows into two letters, the final sigma turns into the ordinary
    // capital one, and İ is a capital already and stays. The literal is split before "e" because a
    // hex escape takes in every hex digit that follows; unsplit, the e would become part of the
    // escape.
    parent->call_named("set_vemoextra", {{"input_a", "\xc3\xa4rger"},                          // ärger
                                         {"input_b", "stra\xc3\x9f" "e"},                     // straße
                                         {"input_c", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},     // οδος
                                         {"input_d", "\xc4\xb0 ok"}});                        // İ
    auto tc = std::dynamic_pointer_cast<CaseVerdict>(live.server._get_current_context("h", "1"));
    EXPECT_EQ(tc->get("vemoextra"), Value(Map{{"input_a", "\xc3\x84RGER"},
                                               {"input_b", "STRASSE"},
                                               {"input_c", "\xce\x9f\xce\x94\xce\x9f\xce\xa3"},
                                               {"input_d", "\xc4\xb0 OK"}}));
    parent->call_named("stop_testcase", {{"result", Map{{"value", "\xc3\xa9" "chou\xc3\xa9"}}}});  // échoué
    parent->call_named("start_testcase", {{"tcid", "t2"}, {"logfilepath", lp}});
    // The Kelvin sign is a capital already, so upper-casing alone would keep it. The plain K
    // expected below shows that the result word goes through more than that.
    parent->call_named("stop_testcase", {{"result", Map{{"value", "S\xe2\x84\xaaIPPED"}}}});  // KELVIN SIGN
    stop_run();
    // Copied, not bound by reference: the answer is a temporary that ends with this statement, and
    // a reference into it would dangle.
    const List records = parent->call("generate_vemo_results").as_list().at(1).as_list();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].as_map().at("result"), Value("\xc3\x89" "CHOU\xc3\x89"));
    // The extras of t1 appear in its record as they were stored, already upper-cased.
    EXPECT_EQ(records[0].as_map().at("input_b"), Value("STRASSE"));
    EXPECT_EQ(records[1].as_map().at("result"), Value("SKIPPED"));
}

// ---- without the library ----

struct MissingLibrary {
    const char* what;
    // A std::string because one of the paths is put together when the cases are made.
    std::string path;
};
void PrintTo(const MissingLibrary& c, std::ostream* os) { *os << c.what; }

// Not derived from VemoRequests: that fixture starts its server while it is being constructed,
// before a test body could set the library's path.
class WithoutVemoLibrary : public ::testing::TestWithParam<MissingLibrary> {
public:
    void TearDown() override {
        // Otherwise servers started by later tests in this process would be pointed at the same
        // unusable library.
        unsetenv("LEDGRA_VEMO_LIBRARY");
        fs::remove_all(dir);
    }
    fs::path dir = made_dir("novemo");
};

TEST_P(WithoutVemoLibrary, TheFiveRequestsAreAbsentAndTheRestWorks) {
    // Has to be set before the server on the next line is made, since the set of requests it
    // offers depends on whether the library loads.
    setenv("LEDGRA_VEMO_LIBRARY", GetParam().path.c_str(), 1);
    LiveServer live{dir / "logs"};
    auto names = live.server.requests().names();
    for (const char* request :
         {"set_vemo", "set_vemoextra", "generate_vemo_report", "generate_vemo_results", "get_vemo_resultrecord"})
        EXPECT_EQ(std::count(names.begin(), names.end(), request), 0) << request;
    // A request outside the library is looked up as well, so an empty list of names would not
    // pass.
    EXPECT_NE(std::count(names.begin(), names.end(), "set_summary"), 0);
    auto c = live.client("h", "1");
    c->register_client("", "");
    c->call_named("start_testsuite", {{"name", "job"}, {"submitter", "s"}, {"user", "u"}, {"archivefile", "a"}});
    // The absent requests answer with the plain fault 1 although a testsuite is open, so a missing
    // context is not the cause.
    EXPECT_EQ(fault_code([&] { c->call_named("set_vemo", {{"dnsname", "db"}}); }), 1);
    EXPECT_EQ(fault_code([&] { c->call("generate_vemo_report"); }), 1);
    // The server's own reports do not need the library and are written as usual.
    c->call_named("generate_xml_reports");
    EXPECT_TRUE(fs::exists(dir / "logs" / "ResultsDetails.xml"));
    std::string log = live.log_text();
    // A library that cannot be used costs a warning naming its path, not the start of the server;
    // both cases give the same message.
    EXPECT_NE(log.find("WARNING - Test-management library " + GetParam().path + " not loaded"), std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutVemoLibrary,
    ::testing::Values(MissingLibrary{"MissingFile", "/nonexistent/libledgra_vemo.so"},
                      // A shared library that lacks the entry point.
                      MissingLibrary{"NoEntryPoint", std::string(LEDGRA_BIN_DIR) + "/../lib/libledgra_platform.so"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace ledgra::case_testing
