// The stretch of a client's log file that one section wrote, as the log
// view shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ledgra {

struct LogExcerpt {
    // The stretch as text: line ends folded to "\n", broken UTF-8 as U+FFFD.
    std::string text;
    // How many bytes (or cut sequences) of broken UTF-8 were replaced.
    size_t replaced = 0;
};

// Reads `size` bytes from byte offset `begin` of the file at `path`; a
// negative `size` reads to the end, and a file that ends first gives a
// shorter stretch. Only regular files are read: a FIFO, a directory or a
// device would block the server or never end, so it fails with OSError
// like a missing file. A negative `begin` is a ValueError.
LogExcerpt read_log_excerpt(const std::string& path, int64_t begin, int64_t size);

// What a carriage return and a line feed, or a carriage return alone, are
// read as: one line feed. Folds `text` in place.
void fold_line_ends(std::string& text);

// The height of an excerpt's block: (line feeds + 2) x 14.
int64_t excerpt_height(std::string_view text);

}  // namespace ledgra
