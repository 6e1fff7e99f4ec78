#include "platform/white_space.hpp"

#include <cstdint>

#include "platform/utf8.hpp"

namespace ledgra::platform {

namespace {

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); }

bool is_white_space(uint32_t c) {
    if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the white-space character that starts at `at`, 0 when the
// character there is none (or no well-formed UTF-8).
size_t white_space_at(std::string_view s, size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return is_ascii_white_space(c) ? 1 : 0;
    uint32_t code_point = 0;
    const int len = utf8_sequence_length(s, at, code_point);
    return len > 0 && is_white_space(code_point) ? static_cast<size_t>(len) : 0;
}

// The same for the character that ends `s`.
size_t white_space_at_end(std::string_view s) {
    const size_t end = s.size();
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) return is_ascii_white_space(last) ? 1 : 0;
    // Back over the continuation bytes to the byte that starts the character.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const size_t len = white_space_at(s, start);
    return start + len == end ? len : 0;
}

}  // namespace

std::string_view strip_white_space(std::string_view text) {
    for (size_t len; !text.empty() && (len = white_space_at(text, 0)) > 0;) text.remove_prefix(len);
    for (size_t len; !text.empty() && (len = white_space_at_end(text)) > 0;) text.remove_suffix(len);
    return text;
}

}  // namespace ledgra::platform
