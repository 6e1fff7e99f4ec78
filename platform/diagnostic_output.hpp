// Diagnostic text on standard output or error. A reader that reads gets all
// of it, however slowly it reads; a launcher that closed its end of the
// pipe, or keeps it open but stopped reading, holds up the process that
// prints for one short wait at most, and never ends it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace ledgra::platform {

// Text written to descriptor `fd` (standard output by default), waiting
// while its reader takes it. Once the descriptor has taken nothing for
// `patience`, the rest of the text is dropped, and so is whatever later
// text it does not take at once, until it takes text again: a reader that
// stopped costs one wait, not one per text. A closed pipe, or no such
// descriptor at all, drops the text at once. A regular file takes
// everything. A pipe whose reader is gone raises SIGPIPE, which the process
// must ignore (the server does).
class ReaderPacedOutput {
public:
    explicit ReaderPacedOutput(std::chrono::milliseconds patience, int fd = 1) : patience_(patience), fd_(fd) {}

    struct Printed {
        size_t dropped = 0;        // bytes of the text not written
        bool stall_began = false;  // the descriptor stopped taking text during this one
    };
    Printed print(std::string_view text);

private:
    std::chrono::milliseconds patience_;
    int fd_;
    // The descriptor took nothing for a whole wait, or failed, and has
    // taken nothing since.
    bool stalled_ = false;
};

// Writes what descriptor `fd` takes at once of `text`, never waiting, and
// returns how many bytes it did not take (dropped).
size_t print_without_waiting(std::string_view text, int fd = 1);

}  // namespace ledgra::platform
