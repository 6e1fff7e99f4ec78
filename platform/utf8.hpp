// The one UTF-8 decoder: what the report writers and the log view accept as
// well-formed text, and how they repair what is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ledgra::platform {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the multi-byte sequence that starts at s[i] (s[i] >= 0x80), with
// its code point in `code_point`; 0 when s[i] starts no well-formed sequence:
// a stray continuation byte, a cut sequence, an overlong form or a surrogate.
// Code points above U+10FFFF are decoded and left for the caller to refuse.
int utf8_sequence_length(std::string_view s, size_t i, uint32_t& code_point);

// The offset of the first byte of `s` from `from` on that is not ASCII
// (0x80 or above), s.size() when there is none. Eight bytes at a time.
size_t ascii_end(std::string_view s, size_t from);

// The offset of the first byte of `s` from `from` on that starts no valid
// UTF-8 character (a code point above U+10FFFF included), s.size() when
// there is none: the bytes append_utf8_repaired would replace.
size_t utf8_end(std::string_view s, size_t from);

// Appends `s`, writing each byte that starts no valid UTF-8 character (and
// each sequence above U+10FFFF) as U+FFFD. Returns how many were replaced.
size_t append_utf8_repaired(std::string& out, std::string_view s);

// Appends `s` with each NUL character written as U+FFFD: a reader that takes
// texts as C strings would end the text there. Returns how many were replaced.
size_t append_nul_replaced(std::string& out, std::string_view s);

}  // namespace ledgra::platform
