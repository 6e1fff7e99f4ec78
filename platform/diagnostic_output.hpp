// Diagnostic text on standard output or error, written without ever waiting
// for its reader: a launcher that closed its end of the pipe, or keeps it
// open but stopped reading, must neither end nor hold up the process that
// prints.
#pragma once

#include <cstddef>
#include <string_view>

namespace ledgra::platform {

// Writes what descriptor `fd` (standard output by default) takes at once of
// `text` and returns how many bytes it did not take (dropped: a full pipe,
// a closed one, or no such descriptor at all). A regular file takes
// everything. A pipe whose reader is gone raises SIGPIPE, which the process
// must ignore (the server does).
size_t print_without_waiting(std::string_view text, int fd = 1);

}  // namespace ledgra::platform
