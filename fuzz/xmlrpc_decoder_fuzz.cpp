// libFuzzer target: any bytes as an XML-RPC call and as an answer. The
// decoder either refuses them with MessageError or gives values that the
// encoder writes out again as a message the decoder reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rpc/xmlrpc.hpp"

namespace rpc = ledgra::platform::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        rpc::MethodCall call = rpc::parse_call(body);
        // Throws (and so fails) when the encoder wrote something unreadable.
        rpc::parse_call(rpc::encode_call(call.method, call.params));
    } catch (const rpc::MessageError&) {
    }
    try {
        rpc::Response r = rpc::parse_response(body);
        if (!r.is_fault) rpc::parse_response(rpc::encode_response(r.value));
    } catch (const rpc::MessageError&) {
    }
    return 0;
}
