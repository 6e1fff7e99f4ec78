/*
 * Trims blanks and checks the shape first, then leaves the conversion to from_chars, whose one
 * remaining failure is a number out of range.
 */
#include "platform/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace ledgra::platform {

std::errc read_whole_number(std::string_view text, int64_t& value) {
    while (!text.empty() && is_number_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_number_blank(text.back())) text.remove_suffix(1);
    const bool negative = text.starts_with('-');
    // from_chars takes a minus sign but no plus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    // A second sign stays in `digits` and is refused: "+-5" leaves "-5" here, "-+5" leaves "+5".
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::errc::invalid_argument;
    int64_t n = 0;
    // Out of range, from_chars leaves n at 0, so the bound comes from the sign.
    if (std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc::result_out_of_range) {
        value = negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        return std::errc::result_out_of_range;
    }
    value = n;
    return {};
}

}  // namespace ledgra::platform
