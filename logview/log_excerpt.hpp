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
    // The file measured: the text is copied from it and no other.
    log_file::Identity identity;
};

// How much of a log file is read at a time when it is not read whole: a
// piece stays in the processor's cache while it is copied and transformed.
inline constexpr size_t LOG_PIECE = 64 * 1024;

// What a log changed during, in the OSError of a page's stretch cut short
// or replaced: "changed while the page was written".
inline constexpr const char* WHILE_PAGE_WRITTEN = "the page was written";

// The stretch read_log_excerpt would read, with the same failures; the
// file is read `piece` bytes at a time to count the lines, and where it
// ends first (also when it shrinks meanwhile) the stretch ends.
LogStretch find_log_stretch(const std::string& path, int64_t begin, int64_t size, size_t piece = LOG_PIECE);

// The text of a stretch of a log file, taken from the file a piece at a
// time: together exactly what read_log_excerpt gives whole. A UTF-8
// sequence or a carriage return and line feed cut by a piece's end is
// completed by the next piece. Fails with OSError like read_log_excerpt,
// and with OSError "changed while <during>" when the file holds less than
// the stretch (cut short since it was measured or opened) or, for a
// measured stretch, when its path now leads to another file. A file that
// grew meanwhile gives the stretch as it was measured.
class StretchReader {
public:
    // The stretch as measured, from the very file measured.
    StretchReader(const LogStretch& stretch, const char* during, size_t piece = LOG_PIECE);
    // From `begin`, `size` bytes or (negative) to the end the file has when opened.
    StretchReader(const std::string& path, int64_t begin, int64_t size, const char* during, size_t piece = LOG_PIECE);
    // The next piece of text into `text`, in its place; false once the
    // stretch has ended.
    bool next(std::string& text);
    // How many bytes (or cut sequences) of broken UTF-8 were replaced so far.
    size_t replaced() const { return replaced_; }

private:
    StretchReader(const std::string& path, const char* during, size_t piece);

    std::string path_;
    const char* during_;
    platform::FileDescriptor file_;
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
// read_log_excerpt gives whole, read from the file measured `piece` bytes
// at a time. Fails with OSError like StretchReader (WHILE_PAGE_WRITTEN),
// possibly after some pieces reached `sink`. Returns how many bytes (or cut
// sequences) of broken UTF-8 were replaced.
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
