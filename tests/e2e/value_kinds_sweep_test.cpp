// Every field a request keeps as the client sent it, or that the argument
// checker lets through (none in a mandatory row, a truth value in an
// integer row), sent as each kind of value: none, a number, a truth value,
// a list, a map, and whole numbers at and past 2^58 (a summary counter's
// bound) as <i8> and as texts. Each is either refused, and then nothing of the request
// is kept, or kept, and then every output of the run is still produced and
// well-formed: both XML reports, xunit.xml (against the JUnit schema) with
// report.html, the log-view page, the results file and every query answer,
// while the contexts are open, when the job run has ended and after the
// testsuite has stopped. The kinds a run refuses in a row share its
// server; a kind that is kept ends its run.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/rpc/rpc_client.hpp"
#include "tests/server/server_program.hpp"
#include "tests/server/server_test_support.hpp"
#include "tests/xunit/junit_schema.hpp"

namespace ledgra {
namespace {

namespace fs = std::filesystem;
using platform::List;
using platform::Map;
using platform::Value;
using platform::rpc::RpcClient;
using testing_support::read_file;

// Where a request is sent: the context the run has open by then. The job
// runner holds the testsuite, the job run and the clean section; the script
// client, registered below it, everything from the testscript down.
enum class Where {
    Nothing,
    Suite,
    TaskRun,
    Clean,
    Script,
    Testcase,
    Subtest,
    Section,
    Step,
    LgHandler,
    CommonSetup,
    SharedStage
};

const char* name_of(Where where) {
    static const char* const names[] = {"Nothing", "Suite",   "TaskRun", "Clean",     "Script",      "Testcase",
                                        "Subtest", "Section", "Step",    "LgHandler", "CommonSetup", "SharedStage"};
    return names[static_cast<int>(where)];
}

// What the request under test does to the contexts when it is answered.
enum class Effect { None, Opens, Closes };

struct Request {
    Where where;
    const char* name;
    Map args;                         // sent in every case
    Map optional;                     // a field's outer value, sent only in that field's cases
    std::vector<std::string> fields;  // dotted paths; a number indexes a list
    Effect effect = Effect::None;
    const char* stop = "";  // closes what an answered request opened
    Map stop_args = {};
    // Sent by the script client from the job run (start_testscript).
    bool from_script = false;
    // Tells apart two entries of one request and field.
    const char* label = "";
};

// Stand in the tables for the client log's path and the log-view page's;
// each run puts its own in their place.
const char* const LOG = "@log";
const char* const PAGE = "@page";

Map passed() { return Map{{"result", Map{{"value", "passed"}}}}; }

// A setter's value that is kept on its own, sent beside the field: a
// refusal must not keep it either.
Map kept_beside(const char* key) { return Map{{key, "kept?"}}; }

// The requests and their fields.
std::vector<Request> requests() {
    const std::string log = LOG;
    const Map result{{"value", "passed"}, {"mode", "auto"}};
    const Map logfile{{"begin", 0}, {"size", 1}, {"filepath", log}};
    const Map xref{{"file", "tests.py"}, {"line", 3}};
    const Map runinfo_records{{"error", Map{{"code", 1}}},
                              {"pause", Map{{"condition", "c"}, {"pausefile", "p"}}},
                              {"customKv", Map{{"name", "n"}, {"value", "v"}}},
                              {"abort", Map{{"condition", "c"}, {"abortfile", "a"}}}};
    // The maps a test's keyword setter and start requests take.
    Map test_values = runinfo_records;
    test_values.set("logfile", logfile);
    test_values.set("xref", xref);
    test_values.set("id", Map{{"name", "n"}, {"idtypechoice", "c"}, {"idtypevalue", "tc-1"}, {"variance", "v"}});
    test_values.set("result", result);
    test_values.set("extra", Map{{"module", "m"}, {"description", "d"}});
    const Map section_values{{"xref", xref},
                             {"logfile", logfile},
                             {"runinfo", runinfo_records},
                             {"checkpoint", Map{{"name", "n"}, {"result", "passed"}}},
                             {"result", result},
                             {"extra", Map{{"description", "d"}, {"module", "m"}}}};

    const std::vector<std::string> runinfo_fields = {
        "diag", "comment", "error", "error.code", "pause", "pause.condition", "pause.pausefile", "unpause",
        "customKv", "customKv.name", "customKv.value", "abort", "abort.condition", "abort.abortfile"};
    std::vector<std::string> test_fields = {
        "description", "fwversion", "hwversion", "swversion", "tstversion", "platform", "interface", "name",
        "pargs", "testee", "scriptname", "variance", "logfile", "logfile.begin", "logfile.size", "logfile.filepath",
        "xref", "xref.file", "xref.line", "id", "id.name", "id.idtypechoice", "id.idtypevalue", "id.variance",
        "result", "result.value", "result.mode", "extra", "extra.module", "extra.description", "noteFiles",
        "archivefile"};
    test_fields.insert(test_fields.end(), runinfo_fields.begin(), runinfo_fields.end());
    const std::vector<std::string> initinfo_fields = {
        "name", "description", "swversion", "hwversion", "fwversion", "tstversion", "platform", "interface",
        "testee", "pargs", "xref", "xref.line", "logfile", "logfile.begin", "logfile.size", "logfile.filepath",
        "id", "id.idtypevalue"};
    const std::vector<std::string> counters = {"aborted", "passed",  "passx",     "failed", "blocked",
                                               "skipped", "errored", "never_ran", "unknown"};
    auto handler = [&](Where where, const char* start, const char* stop) {
        return Request{where, start, Map{{"name", "h"}, {"logfilepath", log}}, {},
                       {"name", "logfilepath", "pid", "clienthost"}, Effect::Opens, stop};
    };
    // A description is written into the extra map the same request replaces.
    auto extra_with_description = [](Where where) {
        return Request{where, "set_attribute", kept_beside("description"), {}, {"extra"}, Effect::None, "", {},
                       false, "with_description"};
    };
    const Map step{{"id", "s2"}, {"index", "2"}, {"logfilepath", log}, {"name", "step"}, {"continue_", false}};

    return {
        {Where::Nothing, "start_testsuite",
         Map{{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"}, {"archivefile", ""}}, {},
         {"name", "submitter", "user", "archivefile", "pid", "clienthost"}},

        // The testsuite.
        {Where::Suite, "set_attribute", kept_beside("archivefile"),
         Map{{"noteFiles", List{"notes.txt"}}, {"abort", Map{{"time", "t"}, {"type", "x"}}}},
         {"archivefile", "noteFiles", "noteFiles.0", "abort", "abort.time", "abort.type", "pid", "clienthost"}},
        {Where::Suite, "set_initinfo", kept_beside("testbed"),
         Map{{"host", List{"h1"}},
             {"hosts", List{"h1"}},
             {"params", Map{{"cli", "run"}, {"qal", Map{{"alignment", true}, {"traceback", false}}}}}},
         {"name", "jobid", "submitter", "user", "image", "testbed", "release", "host", "host.0", "hosts", "hosts.0",
          "params", "params.cli", "params.qal", "params.qal.alignment", "params.qal.traceback"}},
        {Where::Suite, "set_vek", kept_beside("version"), Map{{"package", Map{{"name", "core"}, {"version", "2"}}}},
         {"path", "version", "package", "package.name", "package.version"}},
        {Where::Suite, "add_vek_packages", Map{{"packages", List{Value(List{"net", "2.3"})}}}, {},
         {"packages", "packages.0", "packages.0.0", "packages.0.1"}},
        {Where::Suite, "set_vemo", kept_beside("dnsname"),
         Map{{"post", Map{{"status", "new"}, {"cmd", "c"}, {"error", "e"}}},
             {"attributes", List{Map{{"name", "rel"}, {"value", "7"}},
                                 Map{{"name", "custom_attr_c"}, {"value", Map{{"k", "v"}}}}}}},
         {"dnsname", "post", "post.status", "post.cmd", "post.error", "bgPost", "attributes", "attributes.0",
          "attributes.0.name", "attributes.0.value", "attributes.1.value", "attributes.1.value.k"}},
        {Where::Suite, "set_summary", Map{{"blocked", 2}}, {}, counters},
        {Where::Suite, "set_max", {}, {}, {"errors", "jobs"}},
        {Where::Suite, "abort_testsuite", Map{{"time", "t"}, {"type", "x"}}, {}, {"time", "type", "pid"}},
        {Where::Suite, "set_sectiontype", Map{{"unittest", true}}, {}, {"unittest"}},
        {Where::Suite, "set_mode", Map{{"mode", "strict"}}, {}, {"mode"}},
        {Where::Suite, "generate_xunit", {}, {}, {"lumet_url"}},
        {Where::Suite, "generate_vemo_report", {}, {}, {"filename"}},
        {Where::Suite, "generate_html_logs", Map{{"file", PAGE}}, {}, {"file"}},
        handler(Where::Suite, "start_setuphandler", "stop_setuphandler"),
        handler(Where::Suite, "start_prerunhandler", "stop_prerunhandler"),
        handler(Where::Suite, "start_postrunhandler", "stop_postrunhandler"),
        handler(Where::Suite, "start_reporthandler", "stop_reporthandler"),
        {Where::Suite, "start_clean", Map{{"logfilepath", log}}, {}, {"logfilepath"}, Effect::Opens, "stop_clean"},
        {Where::Clean, "set_initinfo", kept_beside("pargs"), {}, {"script", "pargs"}},
        {Where::Clean, "set_runinfo", kept_beside("comment"), runinfo_records, runinfo_fields},

        // The job run.
        {Where::TaskRun, "start_testscript", Map{{"logfilepath", log}, {"taskid", "t1"}, {"logging", ""}}, {},
         {"logfilepath", "taskid", "logging", "pid", "clienthost"}, Effect::Opens, "stop_testscript", {}, true},
        {Where::TaskRun, "set_runinfo", kept_beside("comment"), runinfo_records,
         {"diag", "comment", "error", "error.code", "pause.condition", "customKv.value", "abort.condition"}},
        {Where::TaskRun, "stop_taskrun", Map{{"num_tasks", 2}}, {}, {"num_tasks"}, Effect::Closes},

        // The testscript.
        {Where::Script, "set_initinfo", kept_beside("pargs"),
         Map{{"script", Map{{"name", "s.py"}, {"path", "/p"}, {"version", "1"}}}},
         {"taskid", "pargs", "script", "script.name", "script.path", "script.version"}},
        {Where::Script, "set_summary", Map{{"blocked", 2}}, {}, counters},
        {Where::Script, "start_testcase", Map{{"tcid", "tc-1"}, {"logfilepath", log}}, test_values,
         {"tcid", "logfilepath", "variance", "name", "description", "comment", "xref", "xref.line", "id",
          "id.idtypevalue", "logfile", "logfile.begin", "result", "result.value", "extra", "extra.module",
          "extra.description", "pid", "clienthost"},
         Effect::Opens, "stop_testcase", passed()},
        {Where::Script, "start_commonsetup", Map{{"logfilepath", log}}, Map{{"extra", Map{{"description", "d"}}}},
         {"logfilepath", "name", "module", "description", "path", "extra", "extra.description", "extra.module",
          "pid"},
         Effect::Opens, "stop_commonsetup", passed()},
        {Where::Script, "start_commonverify", Map{{"logfilepath", log}}, {}, {"logfilepath", "name", "description"},
         Effect::Opens, "stop_commonverify", passed()},
        {Where::Script, "start_commonmodify", Map{{"logfilepath", log}}, {}, {"logfilepath", "name", "description"},
         Effect::Opens, "stop_commonmodify", passed()},
        {Where::Script, "start_commoncleanup", Map{{"logfilepath", log}}, Map{{"extra", Map{{"description", "d"}}}},
         {"logfilepath", "description", "extra", "extra.description", "extra.module"}, Effect::Opens,
         "stop_commoncleanup", passed()},
        handler(Where::Script, "start_pretesthandler", "stop_pretesthandler"),
        handler(Where::Script, "start_posttesthandler", "stop_posttesthandler"),
        {Where::Script, "add_testscript_lghandler", Map{{"name", "h"}, {"criteria", "c"}, {"type", "testcase"}}, {},
         {"name", "criteria", "type"}},

        // The testcase and its subtest.
        {Where::Testcase, "set_attribute", kept_beside("description"), test_values, test_fields},
        {Where::Testcase, "set_initinfo", kept_beside("testee"), test_values, initinfo_fields},
        {Where::Testcase, "set_runinfo", kept_beside("comment"), runinfo_records, runinfo_fields},
        {Where::Testcase, "set_ancestor_initinfo", Map{{"generations", 1}, {"pargs", "-v"}}, {},
         {"generations", "pargs"}},
        {Where::Testcase, "set_result", Map{{"result", result}}, {}, {"result", "result.value", "result.mode"}},
        {Where::Testcase, "set_vemoextra", Map{{"first", "x"}}, {}, {"first"}},
        {Where::Testcase, "add_customkv", Map{{"name", "n"}, {"value", "v"}}, {}, {"name", "value"}},
        {Where::Testcase, "abort", Map{{"condition", "c"}, {"abortfile", "a"}}, {}, {"condition", "abortfile"}},
        {Where::Testcase, "pause", Map{{"condition", "c"}, {"pausefile", "p"}}, {}, {"condition", "pausefile"}},
        {Where::Testcase, "start_subtest", Map{{"subtcid", "st-1"}, {"logfilepath", log}}, test_values,
         {"subtcid", "logfilepath", "variance", "name", "description", "module", "path", "xref", "id",
          "id.idtypevalue", "result.value", "extra", "extra.module", "pid"},
         Effect::Opens, "stop_subtest", passed()},
        {Where::Testcase, "start_casephase", Map{{"sectionid", "work"}, {"logfilepath", log}}, section_values,
         {"sectionid", "logfilepath", "description", "extra", "extra.description", "extra.module", "name", "xref",
          "pid", "clienthost"},
         Effect::Opens, "stop_casephase", passed()},
        handler(Where::Testcase, "start_pretestcasehandler", "stop_pretestcasehandler"),
        handler(Where::Testcase, "start_posttestcasehandler", "stop_posttestcasehandler"),
        handler(Where::Testcase, "start_caseverdicthandler", "stop_caseverdicthandler"),
        {Where::Testcase, "start_lghandler", Map{{"name", "h"}, {"condition", "c"}}, {}, {"name", "condition"},
         Effect::Opens, "stop_lghandler"},
        {Where::Testcase, "get_tc_result", Map{{"tcid", "tc-1"}}, {}, {"tcid"}},
        {Where::Testcase, "stop_testcase", Map{{"result", result}}, {}, {"result", "result.value", "result.mode"},
         Effect::Closes},
        {Where::Subtest, "set_attribute", kept_beside("description"), test_values,
         {"description", "comment", "diag", "scriptname", "name", "variance", "result", "result.value",
          "logfile.begin", "logfile.size", "id.idtypevalue", "extra", "extra.module"}},
        {Where::Subtest, "set_initinfo", kept_beside("testee"), test_values, {"name", "description", "logfile.begin"}},
        {Where::Subtest, "get_subtc_result", Map{{"subtcid", "st-1"}}, {}, {"subtcid"}},
        {Where::Subtest, "stop_subtest", Map{{"result", result}}, {}, {"result.value", "result.mode"}, Effect::Closes},

        // Sections, steps and script handlers. A section's description goes
        // into its extra map, so the value kept beside is a cross-reference.
        {Where::Section, "set_attribute", Map{{"xref", Map{{"file", "kept?"}}}}, section_values,
         {"xref", "xref.file", "xref.line", "logfile", "logfile.begin", "logfile.size", "logfile.filepath",
          "runinfo", "runinfo.diag", "runinfo.error", "runinfo.error.code", "checkpoint", "checkpoint.name",
          "checkpoint.result", "result", "result.value", "result.mode", "lghandlers", "pause", "sharedstages",
          "extra", "extra.description", "extra.module", "description", "name"}},
        extra_with_description(Where::Section),
        {Where::Section, "set_runinfo", kept_beside("comment"), runinfo_records, runinfo_fields},
        {Where::Section, "add_checkpoint", Map{{"name", "n"}, {"result", "passed"}}, {}, {"name", "result", "pid"}},
        {Where::Section, "start_caseact", step, Map{{"xref", xref}, {"extra", Map{{"module", "m"}}}},
         {"id", "index", "logfilepath", "name", "continue_", "description", "xref", "xref.file", "extra",
          "extra.module", "pid"},
         Effect::Opens, "stop_caseact"},
        {Where::Section, "start_lghandler", Map{{"name", "h"}, {"condition", "c"}}, {}, {"name", "condition"},
         Effect::Opens, "stop_lghandler"},
        {Where::Section, "stop_casephase", Map{{"result", result}}, {}, {"result", "result.value", "result.mode"},
         Effect::Closes},
        {Where::Step, "set_attribute", kept_beside("name"), section_values,
         {"xref", "xref.file", "xref.line", "id", "name", "index", "continue_", "logfile", "logfile.begin",
          "logfile.size", "runinfo", "runinfo.diag", "runinfo.error", "result", "result.value", "extra",
          "extra.module", "description"}},
        extra_with_description(Where::Step),
        {Where::Step, "start_caseact", step, {}, {"id", "name", "logfilepath"}, Effect::Opens, "stop_caseact"},
        {Where::Step, "stop_caseact", Map{{"result", result}}, {}, {"result", "result.value", "result.mode"},
         Effect::Closes},
        {Where::LgHandler, "set_attribute", kept_beside("condition"), {}, {"name", "condition"}},
        {Where::LgHandler, "set_runinfo", kept_beside("comment"), runinfo_records,
         {"diag", "error", "pause.condition"}},

        // Common sections and their subsections.
        {Where::CommonSetup, "set_attribute", Map{{"xref", Map{{"file", "kept?"}}}}, section_values,
         {"extra", "extra.description", "extra.module", "description", "name", "logfile.begin", "logfile.size",
          "result.value"}},
        {Where::CommonSetup, "start_sharedstage", Map{{"name", "connect"}, {"logfilepath", log}}, test_values,
         {"name", "logfilepath", "variance", "description", "module", "path", "xref", "id", "id.idtypevalue",
          "extra", "extra.module", "pid"},
         Effect::Opens, "stop_sharedstage", passed()},
        {Where::SharedStage, "set_attribute", kept_beside("description"), test_values,
         {"logfile.begin", "logfile.size", "name", "description", "xref.line", "id", "id.idtypevalue", "abort",
          "abort.condition", "comment", "diag", "error", "error.code", "customkv", "pause", "pause.condition",
          "unpause", "extra", "extra.module", "result", "result.value"}},
        {Where::SharedStage, "start_caseact", step, {}, {"id", "name", "logfilepath", "continue_"}, Effect::Opens,
         "stop_caseact"},
        {Where::SharedStage, "stop_sharedstage", Map{{"result", result}}, {}, {"result.value", "result.mode"},
         Effect::Closes},
    };
}

// Whole numbers near the edge of a summary counter's bound, 2^58 either
// way, beyond which a count or a sum could leave 64 bits.
enum class Wide { No, WithinCounterBound, PastCounterBound };

struct Kind {
    const char* name;
    Value value;
    Wide wide = Wide::No;
};

const int64_t COUNTER_BOUND = int64_t{1} << 58;

// The wide whole numbers go only to fields that keep the number 7: a field
// that refuses a whole number refuses these by their kind too, and keeps
// their texts as any other text.
const Kind KINDS[] = {
    {"none", Value()},
    {"number", 7},
    {"truth value", true},
    {"list", List{"a", "b"}},
    {"map", Map{{"a", "b"}}},
    {"2^58", COUNTER_BOUND, Wide::WithinCounterBound},
    {"2^58 + 1", COUNTER_BOUND + 1, Wide::PastCounterBound},
    {"-2^58 - 1", -COUNTER_BOUND - 1, Wide::PastCounterBound},
    {"2^63 - 1", INT64_MAX, Wide::PastCounterBound},
    {"2^58 as text", "288230376151711744", Wide::WithinCounterBound},
    {"2^58 + 1 as text", "288230376151711745", Wide::PastCounterBound},
    {"-2^58 - 1 as text", "-288230376151711745", Wide::PastCounterBound},
    {"2^63 - 1 as text", "9223372036854775807", Wide::PastCounterBound},
};

// One context of the chain a request needs, and how it closes.
struct Step {
    bool runner;
    const char* start;
    Map args;
    const char* stop;
    Map stop_args;
};

std::vector<Step> chain(Where where) {
    const std::string log = LOG;
    auto below = [](Where outer, Step step) {
        std::vector<Step> steps = chain(outer);
        steps.push_back(std::move(step));
        return steps;
    };
    switch (where) {
        case Where::Nothing:
        case Where::Suite:
            return {};
        case Where::Clean:
            return {{true, "start_clean", {}, "stop_clean", {}}};
        case Where::TaskRun:
            return {{true, "start_taskrun", {}, "stop_taskrun", {}}};
        case Where::Script:
            return below(
                Where::TaskRun,
                {false, "start_testscript", Map{{"logfilepath", log}, {"taskid", "t1"}}, "stop_testscript", {}});
        case Where::Testcase:
            return below(Where::Script, {false, "start_testcase", Map{{"tcid", "tc-1"}, {"logfilepath", log}},
                                         "stop_testcase", passed()});
        case Where::Subtest:
            return below(Where::Testcase, {false, "start_subtest", Map{{"subtcid", "st-1"}, {"logfilepath", log}},
                                           "stop_subtest", passed()});
        case Where::Section:
            return below(Where::Testcase, {false, "start_casephase", Map{{"sectionid", "work"}, {"logfilepath", log}},
                                           "stop_casephase", passed()});
        case Where::Step:
            return below(
                Where::Section,
                {false,
                 "start_caseact",
                 Map{{"id", "s1"}, {"index", "1"}, {"logfilepath", log}, {"name", "step"}, {"continue_", false}},
                 "stop_caseact",
                 {}});
        case Where::LgHandler:
            return below(Where::Section, {false, "start_lghandler", Map{{"name", "h"}}, "stop_lghandler", {}});
        case Where::CommonSetup:
            return below(Where::Script,
                         {false, "start_commonsetup", Map{{"logfilepath", log}}, "stop_commonsetup", passed()});
        case Where::SharedStage:
            return below(Where::CommonSetup,
                         {false, "start_sharedstage", Map{{"name", "connect"}}, "stop_sharedstage", passed()});
    }
    return {};
}

// `at` with the value at the dotted `path` replaced by `value`.
void replace(Value& at, std::string_view path, const Value& value) {
    const size_t dot = path.find('.');
    const std::string_view head = path.substr(0, dot);
    Value* inner = nullptr;
    if (at.is_list()) {
        inner = &at.as_list().at(std::stoul(std::string(head)));
    } else if (dot == std::string_view::npos) {
        at.as_map().set(head, value);
        return;
    } else {
        inner = at.as_map().find(head);
        if (!inner) throw std::logic_error("the table gives no value for " + std::string(path));
    }
    if (dot == std::string_view::npos)
        *inner = value;
    else
        replace(*inner, path.substr(dot + 1), value);
}

// The request's struct for one case: its own values, the outer value of the
// field, and the field replaced.
Map case_args(const Request& request, const std::string& field, const Value& value) {
    Value args = request.args;
    const std::string top = field.substr(0, field.find('.'));
    if (!args.as_map().contains(top))
        if (const Value* outer = request.optional.find(top)) args.as_map().set(top, *outer);
    replace(args, field, value);
    return args.as_map();
}

// Whether a request was refused, and with what.
struct Answer {
    bool fault = false;
    std::string text;  // the fault's code and text
};

Answer send(RpcClient& client, const char* request, Map args) {
    try {
        client.call_named(request, std::move(args));
        return {};
    } catch (const platform::XmlRpcFault& f) {
        return {true, std::to_string(f.faultCode) + " " + platform::text_form(f.faultString)};
    }
}

// The folder of the runs: in memory where the system has a memory file
// system, since each run flushes a dozen report files to disk.
fs::path runs_folder() {
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// One run against a server of its own: the job runner and a script client
// registered below it.
class ServedRun {
public:
    ServedRun() {
        fs::create_directories(logs);
        std::ofstream(log) << "run starts\n";
        server = std::make_unique<testing_support::ServerProgram>(logs);
        for (RpcClient* client : {&runner, &script}) client->connect("127.0.0.1", server->port);
        runner.register_client("", "");
        script.register_client(runner.clienthost(), runner.pid());
    }
    ~ServedRun() {
        server.reset();
        fs::remove_all(dir);
    }
    ServedRun(const ServedRun&) = delete;
    ServedRun& operator=(const ServedRun&) = delete;

    RpcClient& client(bool of_runner) { return of_runner ? runner : script; }

    // A step of the run itself, which must be answered.
    void expect_answered(bool of_runner, const char* request, Map args, const std::string& when) {
        Answer answer = send(client(of_runner), request, std::move(args));
        EXPECT_FALSE(answer.fault) << request << " " << when << ": " << answer.text;
    }

    // What a refused request must leave as it was.
    std::string kept() {
        std::string text = call_text(runner, "generate_resultsdetails", List{Value(runner.pid())}, false);
        text += "\nstack size " + call_text(runner, "get_stack_size", List{Value(Map{})});
        for (const char* query : {"get_results", "get_rerun_info", "get_summary_test"})
            text += std::string("\n") + query + " " + call_text(runner, query, List{Value()});
        return text;
    }

    // Every output the run can give at this moment, which `when` names.
    void expect_outputs(const std::string& when) {
        when_ = when;
        expect_xml(answer_of(runner, "generate_resultsdetails", List{Value(runner.pid())}), "detailed report text");
        expect_xml(answer_of(runner, "generate_resultssummary", {}), "summary report text");
        if (answered(runner, "generate_xml_reports"))
            for (const char* file : {"ResultsDetails.xml", "ResultsSummary.xml"}) expect_xml(fresh(file), file);
        if (answered(runner, "generate_xunit")) {
            // The schema once, on the final report, where CI keeps it.
            if (runner_depth == 0 && fs::exists(LEDGRA_JUNIT_SCHEMA))
                if (auto verdict =
                        testing_support::validate_against_junit_schema(logs / "xunit.xml", dir / "xmllint")) {
                    EXPECT_EQ(verdict->first, 0) << "xunit.xml " << when_ << ": " << verdict->second;
                }
            expect_xml(fresh("xunit.xml"), "xunit.xml");
            const std::string page = fresh("report.html");
            EXPECT_NE(page.find("<b>Success Rate</b>"), std::string::npos) << "report.html " << when_ << ":\n" << page;
        }
        for (const char* query : {"get_results", "get_rerun_info", "get_summary_test", "get_testsuite_info"})
            answer_of(runner, query, List{Value()});
        for (RpcClient* client : {&runner, &script})
            for (const char* query : {"get_summary", "get_summary_detail"}) answered(*client, query);
        answered(runner, "generate_script_report");
        if (runner_depth == 1) expect_testsuite_outputs(when);
        // The results file records the testsuite's stop.
        if (runner_depth == 0) {
            if (answered(runner, "generate_vemo_report")) {
                const std::string results = fresh("vemo.results");
                EXPECT_TRUE(nlohmann::json::accept(results)) << "vemo.results " << when_ << ":\n" << results;
            }
            answer_of(runner, "generate_vemo_results", {});
        }
    }

    // What only the testsuite's client is given in the testsuite.
    void expect_testsuite_outputs(const std::string& when) {
        when_ = when;
        answered(runner, "generate_diagnostics_report");
        const fs::path page = dir / "page.html";
        Answer answer = send(runner, "generate_html_logs", Map{{"file", page.string()}});
        // The page cannot be made of a log with no path.
        if (empty_log_path && answer.fault && answer.text.find("OSError") != std::string::npos &&
            answer.text.ends_with("'No such file or directory', '')"))
            return;
        EXPECT_FALSE(answer.fault) << "generate_html_logs " << when_ << ": " << answer.text;
        if (!answer.fault) {
            const std::string html = read_file(page);
            fs::remove(page);
            EXPECT_NE(html.find("</html>"), std::string::npos) << "log view " << when_ << ":\n" << html;
        }
    }

    fs::path dir = testing_support::fresh_dir("value-kinds", runs_folder());
    fs::path logs = dir / "logs";
    std::string log = (logs / "script.log").string();
    std::unique_ptr<testing_support::ServerProgram> server;
    RpcClient runner{"host-a", "100"};
    RpcClient script{"host-a", "200"};
    // How many contexts each client holds open.
    int runner_depth = 0;
    int script_depth = 0;

    // Whether a log path of none was accepted.
    bool empty_log_path = false;
    // The contexts opened for the request, innermost last.
    std::vector<Step> steps;

private:
    std::string call_text(RpcClient& client, const char* request, const List& params, bool quoted = true) {
        try {
            const Value answer = client.call(request, params);
            return quoted ? platform::quoted_form(answer) : platform::text_form(answer);
        } catch (const platform::XmlRpcFault& f) {
            return "fault " + platform::text_form(f.faultString);
        }
    }
    // The answer; a fault fails the test.
    Value answer_of(RpcClient& client, const char* request, const List& params) {
        try {
            return client.call(request, params);
        } catch (const platform::XmlRpcFault& f) {
            ADD_FAILURE() << request << " " << when_ << ": " << f.faultCode << " "
                          << platform::text_form(f.faultString);
        }
        return Value();
    }
    // Whether the request with only the caller's identity was answered; a fault fails the test.
    bool answered(RpcClient& client, const char* request) {
        Answer answer = send(client, request, {});
        EXPECT_FALSE(answer.fault) << request << " " << when_ << ": " << answer.text;
        return !answer.fault;
    }
    // The file of the logs folder, read and removed, so the next request must write it again.
    std::string fresh(const char* name) {
        const std::string text = read_file(logs / name);
        fs::remove(logs / name);
        return text;
    }
    // A fault has failed the test already.
    void expect_xml(const Value& text, const std::string& what) {
        if (text.is_text()) expect_xml(text.as_text(), what);
    }
    void expect_xml(const std::string& text, const std::string& what) {
        pugi::xml_document doc;
        pugi::xml_parse_result parsed = doc.load_string(text.c_str());
        EXPECT_TRUE(parsed) << what << " " << when_ << ": " << parsed.description() << " at " << parsed.offset << "\n"
                            << text;
    }

    std::string when_;
};

struct Case {
    const Request* request;
    std::string field;
};

std::string case_name(const Case& c) {
    std::string name = std::string(name_of(c.request->where)) + "_" + c.request->name + "_" + c.field;
    if (*c.request->label) name += std::string("_") + c.request->label;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

const std::vector<Request>& table() {
    static const std::vector<Request> all = requests();
    return all;
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const Request& request : table())
        for (const std::string& field : request.fields) cases.push_back({&request, field});
    return cases;
}

// `v` with the run's own paths for LOG and PAGE.
void localise(Value& v, const ServedRun& run) {
    if (v.is_text()) {
        if (v.as_text() == LOG)
            v = run.log;
        else if (v.as_text() == PAGE)
            v = (run.dir / "page.html").string();
    } else if (v.is_list()) {
        for (Value& item : v.as_list()) localise(item, run);
    } else if (v.is_map()) {
        for (auto& entry : v.as_map()) localise(entry.second, run);
    }
}

Map localised(Map m, const ServedRun& run) {
    Value v = std::move(m);
    localise(v, run);
    return v.as_map();
}

// A refused request keeps nothing, so the kinds a run refuses in a row share
// that run (and its server): each refusal is checked at once against what
// the run held before it, and the run's end checks every output after all
// of them. A kind the request keeps ends its run, and the next kind starts a
// new one. A refused start of the testsuite itself is followed by the start
// that opens the run, so each of its kinds has a run of its own.
class ValueKinds : public ::testing::TestWithParam<Case> {
protected:
    const Request& request() const { return *GetParam().request; }

    // A run with the testsuite and the chain the request needs open.
    std::unique_ptr<ServedRun> open_run() {
        auto run = std::make_unique<ServedRun>();
        if (request().where != Where::Nothing) {
            run->expect_answered(true, "start_testsuite", SUITE, "to open the run");
            ++run->runner_depth;
        }
        run->steps = chain(request().where);
        for (Step& step : run->steps) {
            run->expect_answered(step.runner, step.start, localised(step.args, *run), "to open the run");
            ++(step.runner ? run->runner_depth : run->script_depth);
        }
        return run;
    }

    // The request with the field set to `kind`, and every output after it,
    // with the contexts still open; whether the request was refused.
    bool send_kind(ServedRun& run, const Kind& kind) {
        const Request& request = this->request();
        const std::vector<Step>& steps = run.steps;
        const bool by_runner = !request.from_script && (steps.empty() || steps.back().runner);
        const std::string before = run.kept();
        Map args = localised(case_args(request, GetParam().field, kind.value), run);
        Answer answer = send(run.client(by_runner), request.name, args);
        // set_summary keeps a counter within the bound and refuses one past it.
        if (std::string_view(request.name) == "set_summary" && kind.wide != Wide::No) {
            EXPECT_EQ(answer.fault, kind.wide == Wide::PastCounterBound) << answer.text;
        }
        if (answer.fault) {
            EXPECT_EQ(before, run.kept()) << "refused (" << answer.text << ") yet kept";
            if (request.where == Where::Nothing) {
                run.expect_answered(true, "start_testsuite", SUITE, "after the refused one");
                ++run.runner_depth;
            }
        } else {
            run.empty_log_path = GetParam().field == "logfilepath" && kind.value.is_nil();
            if (request.effect == Effect::Opens) {
                ++(by_runner ? run.runner_depth : run.script_depth);
            } else if (request.effect == Effect::Closes) {
                --(by_runner ? run.runner_depth : run.script_depth);
                run.steps.pop_back();
            } else if (request.where == Where::Nothing) {
                ++run.runner_depth;
            }
        }
        run.expect_outputs(std::string(answer.fault ? "after the refusal" : "after the answer") + ", the contexts open");
        if (!answer.fault && request.effect == Effect::Opens) {
            run.expect_answered(by_runner, request.stop, localised(request.stop_args, run), "closing what it opened");
            --(by_runner ? run.runner_depth : run.script_depth);
        }
        return answer.fault;
    }

    // Closes the run and checks every output at the end of it.
    void close_run(ServedRun& run, const std::string& outcome) {
        for (auto step = run.steps.rbegin(); step != run.steps.rend(); ++step) {
            run.expect_answered(step->runner, step->stop, step->stop_args, "to close the run");
            --(step->runner ? run.runner_depth : run.script_depth);
        }
        run.expect_testsuite_outputs(outcome + ", in the testsuite at the end");
        run.expect_answered(true, "stop_testsuite", {}, "to close the run");
        --run.runner_depth;
        run.expect_outputs(outcome + ", after the testsuite stopped");
    }

    static inline const Map SUITE{{"name", "nightly"}, {"submitter", "ci"}, {"user", "tester"}, {"archivefile", ""}};
};

TEST_P(ValueKinds, RefusedKeepNothingOrKeptBreakNoOutput) {
    bool number_refused = false;
    std::unique_ptr<ServedRun> run;
    std::string refused_in_run;  // the kinds the open run has refused
    for (const Kind& kind : KINDS) {
        if (kind.wide != Wide::No && number_refused) continue;
        SCOPED_TRACE(std::string(GetParam().field) + " as " + kind.name);
        if (!run) {
            run = open_run();
            refused_in_run.clear();
            if (HasFailure()) return;
        }
        const bool refused = send_kind(*run, kind);
        if (std::string_view(kind.name) == "number") number_refused = refused;
        if (refused && request().where != Where::Nothing) {
            refused_in_run += refused_in_run.empty() ? kind.name : std::string(", ") + kind.name;
            continue;
        }
        SCOPED_TRACE("the run refused before it: " + (refused_in_run.empty() ? "nothing" : refused_in_run));
        close_run(*run, refused ? "after the refusal" : "after the answer");
        run.reset();
    }
    if (run) {
        SCOPED_TRACE("the run of the refused " + refused_in_run);
        close_run(*run, "after the refusals");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryField, ValueKinds, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return case_name(info.param); });

}  // namespace
}  // namespace ledgra
