// The client proxy of the scripted clients: one keep-alive XML-RPC
// connection to a report server, on which the process registers itself
// under the process that started it and then sends its requests, each as
// one struct of named values carrying the process's `clienthost` and `pid`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rpc/rpc_client.hpp"
#include "platform/value.hpp"

namespace ledgra::clients {

using platform::Map;

class LgClient {
public:
    // A client of the server at `servername`:`port`; nothing is sent yet.
    LgClient(int port, std::string servername);

    // A client built from `--port` and `--servername` (also `--port=N`,
    // `--servername=NAME`) of this process's own command line; every other
    // argument is left alone. ValueError when the port is missing or no
    // port number; the server name defaults to "127.0.0.1".
    static std::unique_ptr<LgClient> create_from_cli();
    // The same, from a given argument list (the program name first).
    static std::unique_ptr<LgClient> create_from_args(const std::vector<std::string>& args);

    // Connects and registers this process under its parent process: both
    // named by this host's name and their process ids, as texts.
    void connect();

    // Sends the request `name` with the named values `args`, to which
    // `clienthost` and `pid` are added; returns the answer. A fault answer
    // is thrown as platform::XmlRpcFault, a failed exchange as OSError.
    Value call(std::string_view name, Map args = {});

    // The server this client talks to, as the children of the process are told.
    int _serverport() const { return port_; }
    const std::string& _servername() const { return servername_; }
    const std::string& clienthost() const { return rpc_->clienthost(); }
    const std::string& pid() const { return rpc_->pid(); }
    // The request sent last (also when it failed); empty before the first.
    const std::string& last_request() const { return last_request_; }

private:
    int port_;
    std::string servername_;
    std::unique_ptr<platform::rpc::RpcClient> rpc_;
    std::string last_request_;
};

// The arguments this process was started with, the program name first.
std::vector<std::string> own_command_line();

}  // namespace ledgra::clients
