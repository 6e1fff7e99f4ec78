// The decoder target's check (fuzz/round_trip.hpp): an ordinary refusal
// passes, a failed round trip aborts.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fuzz/round_trip.hpp"

namespace ledgra::fuzzing {
namespace {

namespace rpc = platform::rpc;

const std::string CALL = rpc::encode_call("set_mode", {Value(1)});

rpc::MethodCall read(std::string_view body) { return rpc::parse_call(body); }
std::string write(const rpc::MethodCall& call) { return rpc::encode_call(call.method, call.params); }
// A writer whose output the reader refuses.
std::string write_broken(const rpc::MethodCall& call) { return write(call).substr(1); }
// A writer whose output reads back to other values.
std::string write_once_more(const rpc::MethodCall& call) {
    platform::List params = call.params;
    params.push_back(Value(0));
    return rpc::encode_call(call.method, params);
}

struct RoundTripCase {
    const char* label;
    std::string body;
    std::string (*writer)(const rpc::MethodCall&);
    const char* abort_message;  // nullptr: the check passes
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, AbortsOnlyWhenTheWritersOwnOutputFails) {
    const RoundTripCase& c = GetParam();
    if (!c.abort_message) {
        check_round_trip(c.body, read, c.writer);
        return;
    }
    EXPECT_DEATH(check_round_trip(c.body, read, c.writer), c.abort_message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Values(RoundTripCase{"AGoodCall", CALL, write, nullptr},
                      RoundTripCase{"AnOrdinaryRefusal", "<methodCall>", write, nullptr},
                      RoundTripCase{"OwnOutputRefused", CALL, write_broken, "refuses the writer's own output"},
                      RoundTripCase{"OwnOutputReadOtherwise", CALL, write_once_more, "written again"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ledgra::fuzzing
