// brisko_mimic: plays the job runner against a report server of its own.
// It starts the server, drives one whole run (testsuite settings, a clean
// section, a job run holding the demo chain's testscript and one of its
// own), reads back and adjusts the testsuite summary, has the XML reports
// written and stops the server. Its server's logs directory is
// $LEDGRA_MIMIC_LOGSDIR or "/tmp/new_ledgra/".
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "clients/client_paths.hpp"
#include "clients/client_program.hpp"
#include "clients/program_option.hpp"
#include "platform/logging.hpp"
#include "server/ledgrad.hpp"

using namespace ledgra;
using namespace ledgra::clients;
using platform::List;

namespace {

// The account running this program, which the testsuite records as its user.
std::string account_name() {
    // getpwuid gives null when the effective user has no account entry; the number, such as
    // "1000", then stands in for the name.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
    return std::to_string(geteuid());
}

// Builds the nested parameter of set_result: result("override", "passed") gives a "result" map
// holding that mode and value.
Map result(const char* mode, const char* value) { return Map{{"result", Map{{"mode", mode}, {"value", value}}}}; }

// A package goes over the wire as a pair told apart by position, name first and version second.
List package(const char* name, const char* version) { return List{Value(name), Value(version)}; }

}  // namespace

// Help is answered before any directory, log file or server is touched. The exit status is 0 only
// when the whole run went through and the demo chain succeeded.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (auto status = answer_help(args,
                                  "Starts a report server of its own (its logs directory is $LEDGRA_MIMIC_LOGSDIR, "
                                  "else /tmp/new_ledgra/),\nplays the job runner through one whole run with the "
                                  "demo chain inside, prints the\ntestsuite summary, has the XML reports written "
                                  "and stops the server.",
                                  std::cout))
        return *status;
    // The client belongs to run_client_program and is only filled in here, so that the error line
    // can still name the last request after this body has been left by an exception.
    return run_client_program("brisko_mimic", [](std::unique_ptr<LgClient>& client) {
        platform::setup_logger();
        const std::string logsdir = mimic_logsdir();
        // The directory is checked before the server is given it, and the log file below before
        // any request names it; a refused path throws and so ends the program with no server
        // started.
        ensure_own_directory(logsdir);
        const std::string logfile = client_logfile();
        ensure_client_logfile(logfile);

        Ledgrad server(logsdir, "logfile.log");
        auto [server_pid, port, host] = server.start_server();
        // Built only now because the port and host are known once the server has started. An error
        // before this point is reported without a request name.
        client = std::make_unique<LgClient>(port, host);
        client->connect();
        LgClient& c = *client;

        // Opens the outermost level. Everything up to stop_testsuite is sent inside it, and each
        // level opened later is closed before the one around it.
        c.call("start_testsuite", Map{{"name", "job1"},
                                      {"submitter", "runuser"},
                                      {"user", account_name()},
                                      {"archivefile", "somedir/somefile.log"}});
        c.call("add_vek_packages", Map{{"packages", List{package("Termlink", "1.1"), package("trialkit", "1.2")}}});
        c.call("set_vemo", Map{{"dnsname", "labdb1"},
                               {"post", Map{{"status", "aStatus"}, {"cmd", "aCmd"}}},
                               {"bgPost", false},
                               {"attributes", List{Map{{"name", "input_a"}, {"value", "value_a"}},
                                                   Map{{"name", "input_b"}, {"value", "value_b"}},
                                                   Map{{"name", "input_c"}, {"value", "value_c"}}}}});
        c.call("start_clean");
        // Keeps the clean section open for at least 400 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        c.call("set_initinfo", Map{{"script", "aScript"}, {"pargs", "pargs"}});
        c.call("set_runinfo", Map{{"comment", "aComment"}});
        c.call("stop_clean");
        // The same request as inside the clean section, now sent after that section has closed and
        // before the job run opens.
        c.call("set_initinfo",
               Map{{"host", "aHost"},
                   {"params", Map{{"cli", "aCli"},
                                  {"errors", "10"},
                                  {"reason", "aReason"},
                                  {"type", "aReportType"},
                                  {"qal", Map{{"alignment", true}, {"traceback", false}}}}}});
        c.call("set_vek",
               Map{{"path", "/aPath/"}, {"version", "5.3.0"}, {"packages", List{package("aPackage", "1.0")}}});
        // Must come before demoplan starts, because that program opens its testscript inside this
        // job run.
        c.call("start_taskrun");

        // The demo chain works inside the job run while this program waits.
        auto plan = ChildProcess::start(Ledgrad::_serverlocation() + "demoplan", child_arguments({}, c));
        // Waiting here keeps the two testscripts from overlapping. A failed chain does not stop
        // the run: the result is kept for the exit status, and the reports are still written and
        // the server still stopped.
        bool plan_ok = wait_for_child("brisko_mimic", plan);

        c.call("start_testscript", Map{{"logfilepath", logfile}});
        c.call("set_initinfo", Map{{"script", Map{{"version", "1.1"}}}});
        // The common setup holds a single shared stage, which is closed first.
        c.call("start_commonsetup", Map{{"logfilepath", logfile}});
        c.call("start_sharedstage", Map{{"name", "comsubsec1"}});
        c.call("stop_sharedstage");
        c.call("stop_commonsetup");
        // The id is used again below, where get_tc_result asks for this testcase by name.
        c.call("start_testcase", Map{{"tcid", "some_tc_id1"},
                                     {"logfilepath", logfile},
                                     {"comment", "starting our beautiful testcase2"}});
        c.call("set_initinfo", Map{{"name", "initinfo_name"},
                                   {"description", "initinfo_description"},
                                   {"fwversion", "initinfo_fwversion"},
                                   {"hwversion", "initinfo_hwversion"},
                                   {"swversion", "initinfo_swversion"},
                                   {"tstversion", "initinfo_tstversion"},
                                   {"interface", "initinfo_interface"},
                                   {"platform", "platform"},
                                   {"pargs", "initinfo_pargs"},
                                   {"testee", "initinfo_testee"},
                                   {"logfile", Map{{"begin", "55"}, {"size", "10"}}},
                                   {"xref", Map{{"file", "/init/info/file"}, {"lone", "30"}}},
                                   {"id", Map{{"variance", "id_variance"}, {"testplan", "id_testplan"}}}});
        // Sent while the testcase is open and before its section starts, as are the custom pair
        // and the handler below.
        c.call("set_result", result("override", "passed"));
        c.call("add_customkv", Map{{"name", "aCustomKvName"}, {"value", "aSuperValue"}});
        c.call("start_pretestcasehandler", Map{{"name", "apretestcasehandler"}});
        c.call("stop_pretestcasehandler");
        // The cross-reference's line is a whole number.
        c.call("start_casephase", Map{{"sectionid", "aTestcaseSection"},
                                      {"logfilepath", logfile},
                                      {"xref", Map{{"file", "/init/info/file"}, {"line", 30}}}});
        // Both checkpoints are added while the section is open, so they have to stay between
        // start_casephase and stop_casephase.
        c.call("add_checkpoint", Map{{"name", "aTestcaseaCheckpoint"}, {"result", "Pass"}});
        c.call("add_checkpoint", Map{{"name", "aTestcaseCheckpoint2"}, {"result", "Pass"}});
        // Asked while the testcase and its section are still open; the reply is not used.
        c.call("get_tc_result", Map{{"tcid", "some_tc_id1"}});
        // Closes from the inside out: section, testcase, then testscript.
        c.call("stop_casephase");
        c.call("stop_testcase");
        c.call("stop_testscript");
        // The job ran two tasks: the demo chain's testscript and this one.
        c.call("stop_taskrun", Map{{"num_tasks", 2}});

        // Read while the testsuite is still open and before set_summary. The second printout below
        // comes after both set_summary and stop_testsuite, so the output shows the summary before
        // and after the change.
        Value summary = c.call("get_summary_detail");
        std::cout << platform::text_form(summary) << "\n";
        std::cout << "type: " << summary.kind_name() << "\n";
        c.call("set_summary", Map{{"passed", 1}, {"failed", 4}, {"skipped", 1}});
        c.call("stop_testsuite");
        std::cout << platform::text_form(c.call("get_summary_detail")) << std::endl;
        // Has to precede terminate_server, since it is the server that answers this request.
        c.call("generate_xml_reports");

        server.terminate_server();
        return plan_ok ? 0 : 1;
    });
}
