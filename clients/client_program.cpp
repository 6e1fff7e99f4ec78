/*
 * Runs a client program's body and turns an exception into an error line and status 1. The client
 * pointer lives outside the try, so the handler can still read the last request. The other
 * functions fill that pointer, pass its connection to child programs and report a child that
 * failed.
 */
#include "clients/client_program.hpp"

#include <iostream>

#include "clients/client_paths.hpp"

namespace ledgra::clients {

int run_client_program(std::string_view program, const std::function<int(std::unique_ptr<LgClient>& client)>& body) {
    std::unique_ptr<LgClient> client;
    try {
        return body(client);
    } catch (const std::exception& e) {
        std::cerr << program << ": ";
        if (client && !client->last_request().empty()) std::cerr << client->last_request() << " failed: ";
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

std::vector<std::string> child_arguments(std::vector<std::string> own, const LgClient& client) {
    own.insert(own.end(), {"--port", std::to_string(client._serverport()), "--servername", client._servername()});
    return own;
}

bool wait_for_child(std::string_view program, ChildProcess& child) {
    ChildExit exit = child.wait();
    if (!exit.ok()) std::cerr << program << ": " << child.program() << " " << exit.describe() << std::endl;
    return exit.ok();
}

std::string open_demo_client(std::unique_ptr<LgClient>& client) {
    std::string logfile = client_logfile();
    // Checked first, so a refused path ends the program before it connects.
    ensure_client_logfile(logfile);
    client = LgClient::create_from_cli();
    client->connect();
    return logfile;
}

}  // namespace ledgra::clients
