// The text of a whole number as a counter's text, a log offset and the
// server's -p are read, the same in any locale. The client programs'
// --port is read elsewhere, more strictly: digits only, 1 to 65535
// (port_number in clients/lg_client.cpp).
#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>

namespace ledgra::platform {

// An ASCII decimal digit: the only digits numbers, dates and the XML
// declaration's version are read with; no other script's digits.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The blanks a whole number's text may have around it: space, tab, line
// feed, vertical tab, form feed and carriage return (the C locale's
// isspace, whatever the locale). No other byte: not U+001C to U+001F, nor
// a byte of a no-break space or of any other Unicode white space.
inline bool is_number_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads `text` as a whole number into `value`: blanks either side, one
// optional sign straight before ASCII digits, and nothing else.
// invalid_argument for any other text, `value` untouched;
// result_out_of_range for a number past 64 bits, `value` then the 64-bit
// bound on its side.
std::errc read_whole_number(std::string_view text, int64_t& value);

}  // namespace ledgra::platform
