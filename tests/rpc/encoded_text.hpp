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

// The characters of valid UTF-8 text, read by the project's decoder.
inline std::vector<uint32_t> code_points(std::string_view utf8) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = static_cast<uint8_t>(utf8[i]);
        const int length = c < 0x80 ? 1 : platform::utf8_sequence_length(utf8, i, c);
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
// Utf8 keeps the bytes as they are (broken ones too); a character Latin1
// cannot hold is the test's own mistake and throws.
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
