// Input far wider than any real run, sent over XML-RPC as a careless or
// hostile client would: one struct of hundreds of thousands of members,
// just inside the body limit. The server decodes it in time linear in its
// members and answers it; a client waiting behind it is served within
// seconds (a decoder that searched the members it had for each new one kept
// every client waiting for minutes).
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/rpc/xmlrpc.hpp"
#include "tests/case_contexts/live_server.hpp"
#include "tests/rpc/raw_socket.hpp"

namespace ledgra::case_testing {
namespace {

using namespace std::chrono_literals;
using testing_support::RawSocket;
using testing_support::fresh_dir;

// Far above what the linear decoder needs even under the sanitizers; far
// below the minutes the quadratic one took.
constexpr auto HANG = 60s;

// A call of `method` whose one parameter is a struct of distinct members,
// as many as fit in `size` bytes.
std::string wide_call(const std::string& method, size_t size) {
    std::string body = "<?xml version=\"1.0\"?><methodCall><methodName>" + method + "</methodName><params><param>"
                       "<value><struct>";
    const std::string end = "</struct></value></param></params></methodCall>";
    for (int i = 0; body.size() + 64 + end.size() < size; ++i)
        body += fmt::format("<member><name>{:06}</name><value/></member>", i);
    return body + end;
}

struct WideCall {
    const char* name;
    const char* method;
    const char* answer;  // a text the answer holds
};

class WideStruct : public ::testing::TestWithParam<WideCall> {};

TEST_P(WideStruct, IsAnsweredWhileAnotherClientWaitsOnlySeconds) {
    auto dir = fresh_dir("wide");
    LiveServer live(dir);
    live.client("h", "1")->register_client("", "");
    const std::string body = wide_call(GetParam().method, 16 * 1024 * 1024 - 1024);
    ASSERT_GT(body.size(), 16u * 1000 * 1000);

    RawSocket wide(live.port()), other(live.port());
    ASSERT_TRUE(wide.send(testing_support::http_post(body)));
    std::this_thread::sleep_for(300ms);  // its last bytes arrive and its decoding starts first
    ASSERT_TRUE(other.send(testing_support::http_post(platform::rpc::encode_call("test_connection", {}))));
    auto served = other.read_answer_head(HANG);
    EXPECT_EQ(served.text.rfind("HTTP/1.1 200", 0), 0u) << "the other client waited over a minute";
    auto answered = wide.read_answer_head(HANG);
    EXPECT_EQ(answered.text.rfind("HTTP/1.1 200", 0), 0u) << answered.text;
    answered.text += wide.read_until_closed(1s).text;
    EXPECT_NE(answered.text.find(GetParam().answer), std::string::npos) << answered.text.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WideStruct,
    ::testing::Values(WideCall{"positional", "test_connection", "takes 0 positional arguments"},
                      WideCall{"named", "get_stack_size", "<methodResponse>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ledgra::case_testing
