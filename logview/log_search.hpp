// The search of a log file's text, read in pieces of bounded size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ledgra {

// Bytes read from the file at a time.
inline constexpr size_t LOG_SEARCH_PIECE = 1 << 20;

// Whether the text of the file at `path`, read as the log view reads it
// (line ends folded, each byte of broken UTF-8 as U+FFFD), holds `needle`.
// Whatever the file's size, it keeps no more than a piece and the needle in
// memory. Fails with OSError like read_log_excerpt for a missing file or
// one that is not a regular file, and ("changed while it was searched") for
// a file cut short while it is searched.
bool log_contains(const std::string& path, std::string_view needle, size_t piece_size = LOG_SEARCH_PIECE);

}  // namespace ledgra
