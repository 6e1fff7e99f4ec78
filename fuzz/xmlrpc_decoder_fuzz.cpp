// libFuzzer target: any bytes as an XML-RPC call and as an answer, each
// read, written and read back (round_trip.hpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/round_trip.hpp"

namespace rpc = ledgra::platform::rpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    ledgra::fuzzing::check_round_trip(
        body, [](std::string_view b) { return rpc::parse_call(b); },
        [](const rpc::MethodCall& call) { return rpc::encode_call(call.method, call.params); });
    // A fault has no values to write back.
    ledgra::fuzzing::check_round_trip(
        body,
        [](std::string_view b) {
            rpc::Response r = rpc::parse_response(b);
            return r.is_fault ? ledgra::Value() : r.value;
        },
        [](const ledgra::Value& value) { return rpc::encode_response(value); });
    return 0;
}
