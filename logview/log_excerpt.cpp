#include "logview/log_excerpt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors.hpp"
#include "platform/utf8.hpp"

namespace ledgra {

namespace {

[[noreturn]] void fail(int err, const std::string& path) {
    throw platform::OSError(platform::List{Value(err), Value(std::strerror(err)), Value(path)});
}

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

LogExcerpt read_log_excerpt(const std::string& path, int64_t begin, int64_t size) {
    if (begin < 0) throw platform::ValueError("negative seek position " + std::to_string(begin));
    // Opening without waiting: a FIFO would otherwise block here until a
    // writer comes, and the server serves one request at a time.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) fail(errno, path);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) fail(errno, path);
    if (!S_ISREG(st.st_mode))
        throw platform::OSError(platform::List{Value(EINVAL), Value("not a regular file"), Value(path)});

    int64_t end = st.st_size;
    if (size >= 0) end = std::min(end, begin + size);
    std::string bytes;
    if (end > begin) {
        bytes.resize(static_cast<size_t>(end - begin));
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = ::pread(file.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(begin) + got);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno, path);
            }
            if (n == 0) break;  // the file shrank meanwhile
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }

    LogExcerpt excerpt;
    if (bytes.empty()) return excerpt;
    excerpt.replaced = platform::append_utf8_repaired(excerpt.text, bytes);
    fold_line_ends(excerpt.text);
    return excerpt;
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
    return (static_cast<int64_t>(std::count(text.begin(), text.end(), '\n')) + 2) * 14;
}

}  // namespace ledgra
