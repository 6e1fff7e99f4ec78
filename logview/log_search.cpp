#include "logview/log_search.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "logview/log_excerpt.hpp"
#include "logview/log_file.hpp"
#include "platform/utf8.hpp"

namespace ledgra {

namespace {

// How many of `bytes` can be read as text before more of the file is known:
// a UTF-8 sequence cut at the end waits for its other bytes, and a carriage
// return at the end for a line feed that would fold into it.
size_t complete_prefix(std::string_view bytes) {
    size_t end = bytes.size();
    size_t lead = end;
    while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0 && end - lead < 4) {
        unsigned char c = static_cast<unsigned char>(bytes[lead - 1]);
        size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length > end - lead + 1) return lead - 1;
    }
    if (end > 0 && bytes[end - 1] == '\r') return end - 1;
    return end;
}

}  // namespace

bool log_contains(const std::string& path, std::string_view needle, size_t piece_size) {
    // Opened like a log excerpt: without waiting, regular files only.
    log_file::Opened log = log_file::open(path);
    if (needle.empty()) return true;

    // The file as it was when opened: records written meanwhile are not
    // waited for.
    int64_t left = log.size;
    std::string bytes;  // read, not yet taken as text
    std::string text;   // the last needle.size() - 1 bytes of text, then the new piece's
    std::vector<char> piece(std::max<size_t>(piece_size, 1));
    while (left > 0) {
        ssize_t n = ::read(log.file.fd, piece.data(), static_cast<size_t>(std::min<int64_t>(left, piece.size())));
        if (n < 0) {
            if (errno == EINTR) continue;
            log_file::fail(errno, path);
        }
        left = n == 0 ? 0 : left - n;  // a file that shrank meanwhile ends here
        bytes.append(piece.data(), static_cast<size_t>(n));
        size_t taken = left > 0 ? complete_prefix(bytes) : bytes.size();
        platform::append_utf8_repaired(text, std::string_view(bytes).substr(0, taken));
        bytes.erase(0, taken);
        fold_line_ends(text);
        if (text.find(needle) != std::string::npos) return true;
        // A match that begins in this piece and ends in a later one.
        text.erase(0, text.size() - std::min(text.size(), needle.size() - 1));
    }
    return false;
}

}  // namespace ledgra
