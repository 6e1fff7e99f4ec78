// A small XML-RPC client over one keep-alive HTTP/1.1 connection. The
// scripted clients' proxy, `LgClient` (clients/lg_client.hpp), sends
// through one; the tests call the server with it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rpc/xmlrpc.hpp"
#include "platform/value.hpp"

namespace ledgra::platform::rpc {

class RpcClient {
public:
    // The client's identity is this process: its host name and process id,
    // both as texts.
    RpcClient();
    RpcClient(std::string clienthost, std::string pid);
    ~RpcClient();
    RpcClient(const RpcClient&) = delete;
    RpcClient& operator=(const RpcClient&) = delete;

    // Remembers the address; the connection opens on the first call and is
    // opened again when the server has closed it in between. A request whose
    // exchange fails is never sent again (the server may have executed it):
    // the call throws OSError.
    void connect(const std::string& host, uint16_t port, std::string path = "/RPC2");
    void close();

    // Throws XmlRpcFault for a fault answer, MessageError for an answer that is not
    // XML-RPC, OSError for a failed connection or an HTTP error status.
    Value call(std::string_view method, const List& params = {});
    // A request taking one struct of named values: `clienthost` and `pid`
    // are added unless the caller gave them.
    Value call_named(std::string_view method, Map kwargs = {});
    // Registers this client under the given parent.
    void register_client(const std::string& parenthost, const std::string& parentpid);

    const std::string& clienthost() const { return clienthost_; }
    const std::string& pid() const { return pid_; }

    // One raw HTTP exchange on the kept connection (for tests of the endpoint).
    struct HttpAnswer {
        int status = 0;
        std::string body;
        bool keep_alive = true;
    };
    HttpAnswer exchange(std::string_view method, std::string_view target, std::string body);

private:
    struct Connection;
    std::string clienthost_;
    std::string pid_;
    std::string host_;
    uint16_t port_ = 0;
    std::string path_ = "/RPC2";
    std::unique_ptr<Connection> conn_;
};

// This machine's host name.
std::string local_host_name();

}  // namespace ledgra::platform::rpc
