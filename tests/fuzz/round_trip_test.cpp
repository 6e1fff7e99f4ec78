// The decoder target's check (fuzz/round_trip.hpp): an ordinary refusal
// passes, a failed round trip aborts.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "fuzz/round_trip.hpp"

namespace ledgra::fuzzing {
namespace {

namespace rpc = platform::rpc;
using platform::List;
using platform::Map;

const std::string CALL = rpc::encode_call("set_mode", {Value(1)});
// A struct and a list inside a list, whose reading back a weaker check
// could take as the same.
const std::string NESTED_CALL =
    rpc::encode_call("set_mode", {Value(Map{{"a", 1}, {"b", 2}}), Value(List{Value(List{Value(1), Value(2)})})});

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

// A writer that writes a struct's members in the other order.
std::string write_members_reversed(const rpc::MethodCall& call) {
    platform::List params = call.params;
    for (Value& param : params) {
        if (!param.is_map()) continue;
        Map reversed;
        const Map& members = param.as_map();
        for (auto it = members.end(); it != members.begin();) {
            --it;
            reversed.set(it->first, it->second);
        }
        param = Value(std::move(reversed));
    }
    return rpc::encode_call(call.method, params);
}
// A writer that drops the last item of a list inside a list.
std::string write_inner_item_dropped(const rpc::MethodCall& call) {
    platform::List params = call.params;
    for (Value& param : params) {
        if (!param.is_list()) continue;
        for (Value& item : param.as_list())
            if (item.is_list() && !item.as_list().empty()) item.as_list().pop_back();
    }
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
                      RoundTripCase{"OwnOutputReadOtherwise", CALL, write_once_more, "written again"},
                      RoundTripCase{"ANestedCall", NESTED_CALL, write, nullptr},
                      RoundTripCase{"MembersReadBackInAnotherOrder", NESTED_CALL, write_members_reversed,
                                    "written again"},
                      RoundTripCase{"InnerListReadBackShorter", NESTED_CALL, write_inner_item_dropped,
                                    "written again"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ledgra::fuzzing
