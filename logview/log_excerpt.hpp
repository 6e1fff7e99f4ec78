// The stretch of a client's log file that one section wrote, as the log
// view shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "logview/log_file.hpp"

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

// A section's stretch found but not read: where it lies in its log file
// and how many lines its text has, so that the page can give its height
// before the text, which is then copied from the file in bounded pieces.
struct LogStretch {
    std::string path;
    int64_t begin = 0;
    // `begin` + size, or the file's end when that came first.
    int64_t end = 0;
    // Line feeds in the text as shown.
    int64_t line_feeds = 0;
};

// How much of a log file is read at a time when it is not read whole: a
// piece stays in the processor's cache while it is copied and transformed.
inline constexpr size_t LOG_PIECE = 64 * 1024;

// The stretch read_log_excerpt would read, with the same failures; the
// file is read `piece` bytes at a time to count the lines.
LogStretch find_log_stretch(const std::string& path, int64_t begin, int64_t size, size_t piece = LOG_PIECE);

// The text of the stretch read_log_excerpt would read, taken from the file
// a piece at a time: together exactly what read_log_excerpt gives whole. A
// UTF-8 sequence or a carriage return and line feed cut by a piece's end is
// completed by the next piece. Fails with OSError like read_log_excerpt.
class StretchReader {
public:
    StretchReader(const std::string& path, int64_t begin, int64_t size, size_t piece = LOG_PIECE);
    // The next piece of text into `text`, in its place; false once the
    // stretch, or a file that shrank meanwhile, has ended.
    bool next(std::string& text);
    // How many bytes (or cut sequences) of broken UTF-8 were replaced so far.
    size_t replaced() const { return replaced_; }

private:
    std::string path_;
    log_file::Descriptor file_;
    int64_t at_;
    int64_t end_;
    size_t piece_;
    std::string bytes_;  // the bytes held back from the last piece, then the piece read
    size_t held_ = 0;
    size_t replaced_ = 0;
    bool after_cr_ = false;  // the text so far ends with a carriage return
    bool ended_ = false;
};

// Hands the text of `stretch` to `sink` in pieces: together exactly what
// read_log_excerpt gives whole, read from the file `piece` bytes at a time.
// A file that shrank meanwhile gives less. Fails with OSError like
// read_log_excerpt. Returns how many bytes (or cut sequences) of broken
// UTF-8 were replaced.
size_t copy_log_stretch(const LogStretch& stretch, const std::function<void(std::string_view)>& sink,
                        size_t piece = LOG_PIECE);

// What a carriage return and a line feed, or a carriage return alone, are
// read as: one line feed. Folds `text` in place.
void fold_line_ends(std::string& text);

// The height of an excerpt's block: (line feeds + 2) x 14.
int64_t excerpt_height(std::string_view text);
// The same for a text of `line_feeds` line feeds.
int64_t excerpt_height_of_lines(int64_t line_feeds);

}  // namespace ledgra
