// The frame shared by the scripted client programs: how an error ends a
// program, the connection options handed to a child, and how a child's
// end is reported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clients/child_process.hpp"
#include "clients/lg_client.hpp"

namespace ledgra::clients {

// Runs a program's body and returns its exit status. An error ends the
// program with status 1 and one line on standard error, naming the request
// the body's client sent last when there is one.
int run_client_program(std::string_view program, const std::function<int(std::unique_ptr<LgClient>& client)>& body);

// The start every demo program shares: makes sure the client log file
// exists (see client_paths), then builds the client from the program's own
// command line and registers it under its parent. Returns the log file.
std::string open_demo_client(std::unique_ptr<LgClient>& client);

// `own` followed by "--port" with the client's port and "--servername"
// with its server name: the arguments of a child program.
std::vector<std::string> child_arguments(std::vector<std::string> own, const LgClient& client);

// Waits for the child; when it failed, says so on standard error.
// True when it succeeded.
bool wait_for_child(std::string_view program, ChildProcess& child);

}  // namespace ledgra::clients
