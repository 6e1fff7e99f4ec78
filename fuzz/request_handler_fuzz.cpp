// libFuzzer target: request bodies, separated by NUL bytes, fed to the
// request handler of one server object, as the endpoint hands them over.
// Every body must get an answer that is a well-formed XML-RPC response or
// fault, whatever it holds, and the server must stay usable.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/rpc/xmlrpc.hpp"
#include "server/endpoint.hpp"
#include "server/ledgrad.hpp"

namespace {

namespace fs = std::filesystem;
namespace rpc = ledgra::platform::rpc;

struct Target {
    fs::path dir = fs::temp_directory_path() / ("ledgra-fuzz-" + std::to_string(::getpid()));
    std::unique_ptr<ledgra::Ledgrad> server;
    std::unique_ptr<ledgra::RequestHandler> handler;

    Target() {
        fs::remove_all(dir);
        server = std::make_unique<ledgra::Ledgrad>(dir.string(), "server.log");
        handler = std::make_unique<ledgra::RequestHandler>(server->requests(), server->self_ref());
    }
    ~Target() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Target& target() {
    static Target t;
    return t;
}

void answer(std::string_view body) {
    rpc::parse_response(target().handler->handle(body));  // MessageError (a crash here) for a broken answer
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        answer(input.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
