// Text written in the encodings a client may send its requests in, for
// tests of the decoder's reading of them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.hpp"

namespace ledgra::testing_support {

enum class Form { Utf8, Latin1, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

namespace encoded_detail {

// A surrogate written as UTF-8 would write it (ED A0 80 for U+D800): no
// character, but the one way a test can ask for a surrogate on its own.
inline bool is_written_surrogate(std::string_view utf8, size_t i) {
    return i + 2 < utf8.size() && static_cast<uint8_t>(utf8[i]) == 0xED && (utf8[i + 1] & 0xE0) == 0xA0 &&
           (utf8[i + 2] & 0xC0) == 0x80;
}

// The characters of valid UTF-8 text, read by the project's decoder, and
// any surrogate written in it.
inline std::vector<uint32_t> code_points(std::string_view utf8) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = static_cast<uint8_t>(utf8[i]);
        int length = c < 0x80 ? 1 : platform::utf8_sequence_length(utf8, i, c);
        if (length == 0 && is_written_surrogate(utf8, i)) {
            c = 0xD000 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
            length = 3;
        }
        if (length == 0) throw std::invalid_argument("not UTF-8");
        out.push_back(c);
        i += static_cast<size_t>(length);
    }
    return out;
}

inline void put_unit(std::string& out, uint32_t unit, unsigned width, bool big_endian) {
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = 8 * (big_endian ? width - 1 - i : i);
        out += static_cast<char>(unit >> shift & 0xFF);
    }
}

}  // namespace encoded_detail

// `utf8` written in `form`, after that form's byte order mark when `mark`.
// Utf8 keeps the bytes as they are (broken ones too); the others write a
// surrogate in it as that one code unit. A character Latin1 cannot hold is
// the test's own mistake and throws.
inline std::string encoded(std::string_view utf8, Form form, bool mark = false) {
    using namespace encoded_detail;
    if (form == Form::Utf8) return (mark ? std::string("\xEF\xBB\xBF") : std::string()).append(utf8);
    const bool big = form == Form::Utf16Be || form == Form::Utf32Be;
    const unsigned width = form == Form::Latin1 ? 1 : form == Form::Utf16Le || form == Form::Utf16Be ? 2 : 4;
    std::string out;
    if (mark && form != Form::Latin1) put_unit(out, 0xFEFF, width, big);
    for (uint32_t c : code_points(utf8)) {
        if (form == Form::Latin1 && c > 0xFF) throw std::invalid_argument("not a Latin-1 character");
        if (width == 2 && c > 0xFFFF) {
            put_unit(out, 0xD800 + ((c - 0x10000) >> 10), 2, big);
            put_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), 2, big);
        } else {
            put_unit(out, c, width, big);
        }
    }
    return out;
}

}  // namespace ledgra::testing_support
