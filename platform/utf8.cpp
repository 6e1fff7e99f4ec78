#include "platform/utf8.hpp"

#include "platform/byte_scan.hpp"

namespace ledgra::platform {

namespace {

// utf8_sequence_length and ascii_end, for the scans here to inline: the
// exported functions are called through the library's symbol table.
[[gnu::always_inline]] inline int sequence_length(std::string_view s, size_t i, uint32_t& code_point) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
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
    // Overlong forms and surrogates are broken sequences.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    code_point = cp;
    return len;
}

size_t skip_ascii(std::string_view s, size_t from) {
    using byte_scan::word_at;
    size_t at = from;
    // Four words a test while the text is long: a request body is mostly ASCII.
    while (at + 32 <= s.size() &&
           !byte_scan::has_high(word_at(s, at) | word_at(s, at + 8) | word_at(s, at + 16) | word_at(s, at + 24)))
        at += 32;
    while (at + 8 <= s.size() && !byte_scan::has_high(word_at(s, at))) at += 8;
    while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80) ++at;
    return at;
}

}  // namespace

int utf8_sequence_length(std::string_view s, size_t i, uint32_t& code_point) {
    return sequence_length(s, i, code_point);
}

size_t ascii_end(std::string_view s, size_t from) { return skip_ascii(s, from); }

size_t utf8_end(std::string_view s, size_t from) {
    for (size_t at = skip_ascii(s, from); at < s.size();) {
        uint32_t cp = 0;
        const int len = sequence_length(s, at, cp);
        if (len == 0 || cp > 0x10FFFF) return at;
        at += static_cast<size_t>(len);
        // Text beyond ASCII goes on beyond it, or after a few ASCII bytes (a
        // blank, a short word): those are passed one by one before a scan.
        auto ascii_at = [&](size_t i) { return i < s.size() && static_cast<unsigned char>(s[i]) < 0x80; };
        for (const size_t near = at + 8; at < near && ascii_at(at);) ++at;
        if (ascii_at(at)) at = skip_ascii(s, at);
    }
    return s.size();
}

size_t append_utf8_repaired(std::string& out, std::string_view s) {
    size_t replaced = 0;
    out.reserve(out.size() + s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t run = skip_ascii(s, i);
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) break;
        uint32_t cp = 0;
        int len = sequence_length(s, i, cp);
        if (len > 0 && cp <= 0x10FFFF) {
            out.append(s.data() + i, static_cast<size_t>(len));
            i += static_cast<size_t>(len);
        } else {
            out += REPLACEMENT_CHARACTER;
            ++replaced;
            i += len > 0 ? static_cast<size_t>(len) : 1;
        }
    }
    return replaced;
}

size_t append_nul_replaced(std::string& out, std::string_view s) {
    size_t replaced = 0;
    for (size_t nul; (nul = s.find('\0')) != std::string_view::npos; s.remove_prefix(nul + 1)) {
        out.append(s.substr(0, nul));
        out += REPLACEMENT_CHARACTER;
        ++replaced;
    }
    out.append(s);
    return replaced;
}

}  // namespace ledgra::platform
