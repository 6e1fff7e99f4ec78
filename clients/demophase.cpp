// demophase: opens a section (id from --sectionid, or -sid) in the subtest
// its parent has open, with a cross-reference, and closes it at once.
#include <iostream>

#include "clients/client_program.hpp"
#include "clients/program_option.hpp"

using namespace ledgra;
using namespace ledgra::clients;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return run_client_program("demophase", [&](std::unique_ptr<LgClient>& client) {
        auto option = parse_own_option(args,
                                       {"--sectionid", "-sid", "sectionid to be used by the section"}, std::cout,
                                       std::cerr);
        if (option.exit_status) return *option.exit_status;
        const std::string logfile = open_demo_client(client);

        // The cross-reference's line is a whole number.
        client->call("start_casephase", Map{{"sectionid", option.value},
                                            {"logfilepath", logfile},
                                            {"xref", Map{{"file", "/init/info/file"}, {"line", 30}}}});
        client->call("stop_casephase");
        return 0;
    });
}
