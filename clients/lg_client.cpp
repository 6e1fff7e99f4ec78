#include "clients/lg_client.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/errors.hpp"

namespace ledgra::clients {

namespace {

// The value of `--name VALUE` or `--name=VALUE`; the last one given wins.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::string_view name) {
    std::optional<std::string> value;
    const std::string with_equals = std::string(name) + "=";
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) throw platform::ValueError(std::string(name) + " expects a value");
            value = args[++i];
        } else if (args[i].starts_with(with_equals)) {
            value = args[i].substr(with_equals.size());
        }
    }
    return value;
}

// --port: digits only, 1 to 65535; not the server's -p reader, which takes blanks and a sign.
int port_number(const std::string& text) {
    int port = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), port);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || port <= 0 || port > 65535)
        throw platform::ValueError("--port expects a port number, got '" + text + "'");
    return port;
}

}  // namespace

std::vector<std::string> own_command_line() {
    // The kernel's copy of argv: NUL-terminated arguments one after another.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t begin = 0;
    for (size_t end; (end = all.find('\0', begin)) != std::string::npos; begin = end + 1)
        args.push_back(all.substr(begin, end - begin));
    return args;
}

LgClient::LgClient(int port, std::string servername)
    : port_(port), servername_(std::move(servername)), rpc_(std::make_unique<platform::rpc::RpcClient>()) {}

std::unique_ptr<LgClient> LgClient::create_from_cli() { return create_from_args(own_command_line()); }

std::unique_ptr<LgClient> LgClient::create_from_args(const std::vector<std::string>& args) {
    auto port = option_value(args, "--port");
    if (!port) throw platform::ValueError("the server's port is not given: use --port <number>");
    auto servername = option_value(args, "--servername");
    return std::make_unique<LgClient>(port_number(*port), servername ? *servername : "127.0.0.1");
}

void LgClient::connect() {
    rpc_->connect(servername_, static_cast<uint16_t>(port_));
    last_request_ = "register_client";
    // The parent registered itself with the same host name and its own pid.
    rpc_->register_client(platform::rpc::local_host_name(), std::to_string(getppid()));
}

Value LgClient::call(std::string_view name, Map args) {
    last_request_ = name;
    return rpc_->call_named(name, std::move(args));
}

}  // namespace ledgra::clients
