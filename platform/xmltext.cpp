#include "platform/xmltext.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.hpp"

namespace ledgra::platform {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the UTF-8 sequence at s[i]: positive when XML 1.0 allows it,
// negative for a well-formed sequence of a character it forbids, 0 for a
// byte that starts no sequence.
int allowed_sequence(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : -1;
    int len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + static_cast<size_t>(len) > s.size()) return 0;
    for (size_t k = 1; k < static_cast<size_t>(len); ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates, non-characters and out-of-range points.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) return -len;
    return len;
}

// Plain printable ASCII needs no escaping and no check.
bool plain(unsigned char c, bool attribute) {
    return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && (!attribute || c != '"');
}

void escape(std::string& out, std::string_view s, bool attribute, size_t& replaced) {
    for (size_t i = 0; i < s.size();) {
        size_t run = i;
        while (run < s.size() && plain(static_cast<unsigned char>(s[run]), attribute)) ++run;
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            if (i == s.size()) break;
        }
        char c = s[i];
        switch (c) {
            case '&': out += "&amp;"; ++i; continue;
            case '<': out += "&lt;"; ++i; continue;
            case '>': out += "&gt;"; ++i; continue;
            case '"':
                out += attribute ? "&quot;" : "\"";
                ++i;
                continue;
            default: break;
        }
        int len = allowed_sequence(s, i);
        if (len > 0) {
            out.append(s.data() + i, static_cast<size_t>(len));
            i += static_cast<size_t>(len);
        } else {
            out += kReplacement;
            ++replaced;
            i += len < 0 ? static_cast<size_t>(-len) : 1;
        }
    }
}

void write_element(std::string& out, const pugi::xml_node& node, int depth, size_t& replaced) {
    const size_t indent = static_cast<size_t>(depth) * 2;
    out.append(indent, ' ');
    out += '<';
    out += node.name();
    for (const auto& attr : node.attributes()) {
        out += ' ';
        out += attr.name();
        out += "=\"";
        escape(out, attr.value(), true, replaced);
        out += '"';
    }
    bool has_elements = false;
    std::string_view text;
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element) has_elements = true;
        else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text = child.value();
    }
    if (!has_elements) {
        if (text.empty()) {
            out += "/>\n";
        } else {
            out += '>';
            escape(out, text, false, replaced);
            out += "</";
            out += node.name();
            out += ">\n";
        }
        return;
    }
    out += ">\n";
    for (const auto& child : node.children()) {
        if (child.type() == pugi::node_element) {
            write_element(out, child, depth + 1, replaced);
        } else if ((child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) && *child.value()) {
            out.append(indent + 2, ' ');
            escape(out, child.value(), false, replaced);
            out += '\n';
        }
    }
    out.append(indent, ' ');
    out += "</";
    out += node.name();
    out += ">\n";
}

}  // namespace

XmlText pretty_xml(const pugi::xml_node& root) {
    XmlText result;
    result.text.reserve(1 << 16);
    result.text += "<?xml version=\"1.0\" ?>\n";
    write_element(result.text, root, 0, result.replaced);
    return result;
}

void write_file_atomically(const std::string& path, const std::string& content) {
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    auto fail = [&](const char* what) {
        int err = errno;
        throw OSError(List{Value(err), Value(std::string(what) + ": " + std::strerror(err)), Value(path)});
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot open");
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = err;
            fail("cannot write");
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        fail("cannot write");
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        fail("cannot replace");
    }
}

}  // namespace ledgra::platform
