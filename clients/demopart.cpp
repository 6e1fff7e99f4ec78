// demopart: opens a subtest (id from --subtcid) in the testcase its parent
// has open, sets its result, runs two demophase processes at the same time
// for sections "section1" and "section2" in it, and closes the subtest.
#include <iostream>

#include "clients/client_program.hpp"
#include "clients/program_option.hpp"
#include "server/ledgrad.hpp"

using namespace ledgra;
using namespace ledgra::clients;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return run_client_program("demopart", [&](std::unique_ptr<LgClient>& client) {
        auto option = parse_own_option(args, {"--subtcid", "-t", "subtcid to be used by the subtest"},
                                       std::cout, std::cerr);
        if (option.exit_status) return *option.exit_status;
        const std::string logfile = open_demo_client(client);

        client->call("start_subtest", Map{{"subtcid", option.value},
                                          {"logfilepath", logfile},
                                          {"variance", "MyVariance"},
                                          {"id", Map{{"name", "aName"}, {"md5", "123123"}}},
                                          {"name", "aName"}});
        client->call("set_result", Map{{"result", Map{{"mode", "override"}, {"value", "passed"}}}});

        // Both sections run at once: the second starts before the first is waited for.
        const std::string phase = Ledgrad::_serverlocation() + "demophase";
        auto first = ChildProcess::start(phase, child_arguments({"--sectionid", "section1"}, *client));
        auto second = ChildProcess::start(phase, child_arguments({"--sectionid", "section2"}, *client));
        bool first_ok = wait_for_child("demopart", first);
        bool second_ok = wait_for_child("demopart", second);

        client->call("stop_subtest");
        return first_ok && second_ok ? 0 : 1;
    });
}
