#include "logview/log_excerpt.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "logview/log_file.hpp"
#include "platform/byte_scan.hpp"
#include "platform/errors.hpp"
#include "platform/utf8.hpp"

namespace ledgra {

namespace {

using platform::FileDescriptor;
using log_file::fail;

// A log file opened for reading, with the end of the stretch from `begin`
// of `size` bytes (a negative size: to the end of the file).
struct OpenLog {
    FileDescriptor file;
    int64_t end;
    log_file::Identity identity;
};

OpenLog open_log(const std::string& path, int64_t begin, int64_t size) {
    if (begin < 0) throw platform::ValueError("negative seek position " + std::to_string(begin));
    log_file::Opened opened = log_file::open(path);
    OpenLog log{std::move(opened.file), opened.size, opened.identity};
    if (size >= 0) log.end = std::min(log.end, begin + size);
    return log;
}

// Reads up to `size` bytes at `offset`; fewer only where the file ends.
// The holes of a sparse file are the zeros they read as, written into
// `into` without reading them (as cp skips them): a log grown by truncate
// costs what its data costs.
size_t read_at(const FileDescriptor& file, const std::string& path, char* into, size_t size, int64_t offset) {
    size_t got = 0;
    while (got < size) {
        off_t at = static_cast<off_t>(offset) + static_cast<off_t>(got);
        size_t want = size - got;
        off_t data = ::lseek(file.get(), at, SEEK_DATA);
        if (data > at || (data < 0 && errno == ENXIO)) {
            // A hole up to `data`, or to the end of the file.
            struct stat st {};
            if (::fstat(file.get(), &st) != 0) fail(errno, path);
            off_t hole_end = data > at ? data : st.st_size;
            if (hole_end <= at) break;  // the file ends here
            size_t zeros = static_cast<size_t>(std::min<off_t>(hole_end - at, static_cast<off_t>(want)));
            std::memset(into + got, 0, zeros);
            got += zeros;
            continue;
        }
        if (data == at) {
            off_t hole = ::lseek(file.get(), at, SEEK_HOLE);
            if (hole > at) want = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(want)));
        }
        ssize_t n = ::pread(file.get(), into + got, want, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, path);
        }
        if (n == 0) break;  // the file shrank meanwhile
        got += static_cast<size_t>(n);
    }
    return got;
}

// How many bytes at the end of `bytes` start a UTF-8 sequence that the
// next piece may complete; they wait for it, since the decoder decides on
// a sequence only when it sees the sequence's bytes together.
size_t unfinished_sequence(std::string_view bytes) {
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
        size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

LogExcerpt read_log_excerpt(const std::string& path, int64_t begin, int64_t size) {
    OpenLog log = open_log(path, begin, size);
    std::string bytes;
    if (log.end > begin) {
        bytes.resize(static_cast<size_t>(log.end - begin));
        bytes.resize(read_at(log.file, path, bytes.data(), bytes.size(), begin));
    }

    LogExcerpt excerpt;
    if (bytes.empty()) return excerpt;
    excerpt.replaced = platform::append_utf8_repaired(excerpt.text, bytes);
    fold_line_ends(excerpt.text);
    return excerpt;
}

LogStretch find_log_stretch(const std::string& path, int64_t begin, int64_t size, size_t piece) {
    OpenLog log = open_log(path, begin, size);
    LogStretch stretch{path, begin, begin, 0, log.identity};
    std::string bytes(std::max<size_t>(piece, 1), '\0');
    // A line end is a carriage return, or a line feed that follows none.
    char before = 0;
    while (stretch.end < log.end) {
        size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(bytes.size()), log.end - stretch.end));
        size_t got = read_at(log.file, path, bytes.data(), want, stretch.end);
        if (got == 0) break;
        using namespace platform::byte_scan;
        auto has_line_end = [](uint64_t w) { return has_byte(w, '\r') | has_byte(w, '\n'); };
        std::string_view p(bytes.data(), got);
        for (size_t i = 0; i < got;) {
            // Thirty-two, then eight bytes at a time over text without line
            // ends, then the eight bytes that hold one byte by byte.
            while (i + 32 <= got && !(has_line_end(word_at(p, i)) | has_line_end(word_at(p, i + 8)) |
                                      has_line_end(word_at(p, i + 16)) | has_line_end(word_at(p, i + 24))))
                i += 32;
            while (i + 8 <= got && !has_line_end(word_at(p, i))) i += 8;
            for (size_t stop = std::min(got, i + 8); i < stop; ++i) {
                char previous = i ? p[i - 1] : before;
                stretch.line_feeds += (p[i] == '\r') + (p[i] == '\n' && previous != '\r');
            }
        }
        before = p[got - 1];
        stretch.end += static_cast<int64_t>(got);
        if (got < want) break;
    }
    return stretch;
}

StretchReader::StretchReader(const std::string& path, const char* during, size_t piece)
    : path_(path), during_(during), file_(-1), at_(0), end_(0), piece_(std::max<size_t>(piece, 1)),
      bytes_(3 + piece_, '\0') {}

StretchReader::StretchReader(const std::string& path, int64_t begin, int64_t size, const char* during, size_t piece)
    : StretchReader(path, during, piece) {
    OpenLog log = open_log(path, begin, size);
    file_ = std::move(log.file);
    at_ = begin;
    end_ = log.end;
}

// The path is opened again rather than the descriptor kept from measuring:
// a run can name more logs than the server may hold open.
StretchReader::StretchReader(const LogStretch& stretch, const char* during, size_t piece)
    : StretchReader(stretch.path, during, piece) {
    log_file::Opened opened = log_file::open(stretch.path);
    if (opened.identity != stretch.identity) log_file::changed(path_, during_);
    file_ = std::move(opened.file);
    at_ = stretch.begin;
    end_ = stretch.end;
}

bool StretchReader::next(std::string& text) {
    while (!ended_) {
        size_t want = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(piece_, end_ - at_)));
        size_t got = want ? read_at(file_, path_, bytes_.data() + held_, want, at_) : 0;
        // Fewer bytes than the stretch holds: the file was cut short. Going
        // on would ask for the same bytes for ever.
        if (got < want) log_file::changed(path_, during_);
        at_ += static_cast<int64_t>(got);
        ended_ = at_ >= end_;
        std::string_view now(bytes_.data(), held_ + got);
        if (!ended_) now.remove_suffix(unfinished_sequence(now));

        text.clear();
        replaced_ += platform::append_utf8_repaired(text, now);
        held_ = held_ + got - now.size();
        std::memmove(bytes_.data(), bytes_.data() + now.size(), held_);
        if (text.empty()) continue;
        // A carriage return and a line feed split between two pieces are one line end.
        bool skip = after_cr_ && text.front() == '\n';
        after_cr_ = text.back() == '\r';
        fold_line_ends(text);
        if (skip) text.erase(0, 1);
        if (!text.empty()) return true;
    }
    return false;
}

size_t copy_log_stretch(const LogStretch& stretch, const std::function<void(std::string_view)>& sink, size_t piece) {
    StretchReader reader(stretch, WHILE_PAGE_WRITTEN, piece);
    std::string text;
    while (reader.next(text)) sink(text);
    return reader.replaced();
}

void fold_line_ends(std::string& text) {
    size_t first = text.find('\r');
    if (first == std::string::npos) return;
    size_t out = first;
    for (size_t i = first; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

int64_t excerpt_height(std::string_view text) {
    return excerpt_height_of_lines(static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')));
}

int64_t excerpt_height_of_lines(int64_t line_feeds) { return (line_feeds + 2) * 14; }

}  // namespace ledgra
