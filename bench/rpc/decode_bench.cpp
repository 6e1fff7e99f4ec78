// decode_bench [largest]: the cost per member of decoding one struct of many
// members (a request's parameter), and of looking each member up again in
// the decoded map, from 1,000 members up to `largest` (1,000,000 by
// default). Each size is printed beside the 1,000-member figure of the same
// run as a ratio: a cost that grows with the struct's size shows as a ratio
// above 1. Runs in this process only; each size decodes about 2 million
// members in all.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "platform/rpc/xmlrpc.hpp"
#include "tools/command_line.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ledgra::platform::Map;
using ledgra::platform::rpc::parse_call;

std::string member_name(int i) { return fmt::format("member{:07}", i); }

// A call whose one parameter is a struct of `members` distinct members.
std::string struct_call(int members) {
    std::string body = "<?xml version=\"1.0\"?>\n<methodCall><methodName>m</methodName><params><param><value><struct>";
    for (int i = 0; i < members; ++i)
        body += "<member><name>" + member_name(i) + "</name><value><int>" + std::to_string(i) + "</int></value></member>";
    body += "</struct></value></param></params></methodCall>\n";
    return body;
}

struct PerMember {
    double decode_ns = 0;
    double lookup_ns = 0;
};

PerMember measure(int members) {
    const std::string body = struct_call(members);
    const int rounds = std::max(1, 2'000'000 / members);
    PerMember cost;
    size_t found = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        auto call = parse_call(body);
        auto t1 = Clock::now();
        const Map& map = call.params.at(0).as_map();
        for (int i = 0; i < members; ++i) found += map.find(member_name(i)) != nullptr;
        auto t2 = Clock::now();
        cost.decode_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        cost.lookup_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    if (found != size_t(members) * size_t(rounds)) std::abort();
    double total = double(members) * rounds;
    return {cost.decode_ns / total, cost.lookup_ns / total};
}

}  // namespace

int main(int argc, char** argv) {
    int largest = 1'000'000;
    CLI::App app{"The cost per member of decoding a struct and looking its members up, by the struct's size."};
    app.add_option("largest", largest, "members of the largest struct, 1000 at least (default 1000000)")
        ->check(ledgra::tools::Count);
    if (auto status = ledgra::tools::read_command_line(app, argc, argv)) return *status;
    largest = std::max(1000, largest);
    fmt::print("{:>10} {:>16} {:>8} {:>16} {:>8}\n", "members", "decode ns/member", "ratio", "lookup ns/member",
               "ratio");
    PerMember base;
    for (int members = 1000; members <= largest; members *= 10) {
        PerMember cost = measure(members);
        if (members == 1000) base = cost;
        fmt::print("{:>10} {:>16.1f} {:>7.2f}x {:>16.1f} {:>7.2f}x\n", members, cost.decode_ns,
                   cost.decode_ns / base.decode_ns, cost.lookup_ns, cost.lookup_ns / base.lookup_ns);
    }
}
