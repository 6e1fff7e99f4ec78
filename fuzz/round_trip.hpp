// What the decoder target asks of one body: the reader either refuses it
// with MessageError or gives values that the writer writes out as a
// message the reader reads back to the same values: written again, it is
// the same message. The reader refusing the writer's own output is a
// failed round trip, not an ordinary refusal, and aborts.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rpc/xmlrpc.hpp"

namespace ledgra::fuzzing {

template <class Read, class Write>
void check_round_trip(std::string_view body, const Read& read, const Write& write) {
    std::optional<decltype(read(body))> values;
    try {
        values.emplace(read(body));
    } catch (const platform::rpc::MessageError&) {
        return;
    }
    const std::string written = write(*values);
    try {
        // Compared as written, so that a NaN compares equal to itself.
        if (write(read(written)) == written) return;
        std::fprintf(stderr, "written again, the message differs from:\n%s\n", written.c_str());
    } catch (const platform::rpc::MessageError& e) {
        std::fprintf(stderr, "the reader refuses the writer's own output (%s):\n%s\n", e.what(), written.c_str());
    }
    std::abort();
}

}  // namespace ledgra::fuzzing
