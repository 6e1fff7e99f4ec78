// demoplan: opens a testscript inside the job run its parent has open, runs
// and closes testcase "some_tc_id2" in it, then runs demotrial for testcase
// "testcase2" in the same testscript, and closes the testscript.
#include <iostream>

#include "clients/client_program.hpp"
#include "clients/program_option.hpp"
#include "server/ledgrad.hpp"

using namespace ledgra;
using namespace ledgra::clients;

// Help is answered before the client is built, so it needs no server. The connection options are
// not read here but by open_demo_client.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (auto status = answer_help(args,
                                  "Opens a testscript inside the job run its parent has open, runs testcase "
                                  "some_tc_id2 in it,\nthen demotrial for testcase testcase2, and closes the "
                                  "testscript.\nThe connection options --port PORT and --servername NAME name the "
                                  "report server.",
                                  std::cout))
        return *status;
    return run_client_program("demoplan", [](std::unique_ptr<LgClient>& client) {
        const std::string logfile = open_demo_client(client);

        // Stays open until demotrial has ended, because that program works inside it.
        client->call("start_testscript", Map{{"logfilepath", logfile}});
        client->call("start_testcase", Map{{"tcid", "some_tc_id2"},
                                           {"logfilepath", logfile},
                                           {"comment", "starting our beautiful testcase2"}});
        client->call("set_result", Map{{"result", Map{{"mode", "override"}, {"value", "skipped"}}}});
        // The first testcase is closed before demotrial starts, so the two testcases follow each
        // other.
        client->call("stop_testcase");

        // The child gets its testcase id followed by this client's port and server name, so it
        // reaches the same server.
        auto trial = ChildProcess::start(Ledgrad::_serverlocation() + "demotrial",
                                         child_arguments({"--tcid", "testcase2"}, *client));
        // A failed trial is remembered, not thrown: the testscript is still closed, and status 1
        // then tells the parent program.
        bool trial_ok = wait_for_child("demoplan", trial);

        client->call("stop_testscript");
        return trial_ok ? 0 : 1;
    });
}
