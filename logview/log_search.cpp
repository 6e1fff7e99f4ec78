#include "logview/log_search.hpp"

#include <algorithm>

#include "logview/log_excerpt.hpp"
#include "logview/log_file.hpp"

namespace ledgra {

bool log_contains(const std::string& path, std::string_view needle, size_t piece_size) {
    // Read like a log excerpt, to the end the file had when opened: records
    // written meanwhile are not waited for.
    StretchReader log(path, 0, -1, "it was searched", piece_size);
    if (needle.empty()) return true;
    log_file::after_measuring();

    std::string piece;
    std::string text;  // the last needle.size() - 1 bytes of text, then the new piece
    while (log.next(piece)) {
        text += piece;
        if (text.find(needle) != std::string::npos) return true;
        // A match that begins in this piece and ends in a later one.
        text.erase(0, text.size() - std::min(text.size(), needle.size() - 1));
    }
    return false;
}

}  // namespace ledgra
