// libFuzzer target: any bytes as an XML-RPC call and as an answer. The
// reader either refuses them with MessageError or gives values that the
// encoder writes out as a message the reader reads back to the same values:
// written again, it is the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/rpc/xmlrpc.hpp"

namespace rpc = ledgra::platform::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        rpc::MethodCall call = rpc::parse_call(body);
        // Throws (and so fails) when the encoder wrote something unreadable.
        const std::string written = rpc::encode_call(call.method, call.params);
        rpc::MethodCall again = rpc::parse_call(written);
        // Compared as written, so that a NaN compares equal to itself.
        if (rpc::encode_call(again.method, again.params) != written) std::abort();
    } catch (const rpc::MessageError&) {
    }
    try {
        rpc::Response r = rpc::parse_response(body);
        if (!r.is_fault) {
            const std::string written = rpc::encode_response(r.value);
            if (rpc::encode_response(rpc::parse_response(written).value) != written) std::abort();
        }
    } catch (const rpc::MessageError&) {
    }
    return 0;
}
