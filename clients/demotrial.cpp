// demotrial: opens a testcase (id from --tcid) in the testscript its parent
// has open, runs demopart for subtest "subtest2" in it, then sets the
// testcase's result and a user-defined value and closes it.
#include <iostream>

#include "clients/client_program.hpp"
#include "clients/program_option.hpp"
#include "server/ledgrad.hpp"

using namespace ledgra;
using namespace ledgra::clients;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return run_client_program("demotrial", [&](std::unique_ptr<LgClient>& client) {
        auto option = parse_own_option(args, {"--tcid", "-t", "tcid to be used by the testcase"},
                                       std::cout, std::cerr);
        if (option.exit_status) return *option.exit_status;
        const std::string logfile = open_demo_client(client);

        client->call("start_testcase", Map{{"tcid", option.value},
                                           {"logfilepath", logfile},
                                           {"comment", "starting our beautiful testcase2"}});
        auto part = ChildProcess::start(Ledgrad::_serverlocation() + "demopart",
                                        child_arguments({"--subtcid", "subtest2"}, *client));
        bool part_ok = wait_for_child("demotrial", part);

        client->call("set_result", Map{{"result", Map{{"mode", "override"}, {"value", "failed"}}}});
        client->call("add_customkv", Map{{"name", "aCustomKvName"}, {"value", "aSuperValue"}});
        client->call("stop_testcase");
        return part_ok ? 0 : 1;
    });
}
