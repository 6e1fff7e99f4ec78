#pragma once

#include <string_view>

namespace ledgra::platform {

// `text` without its leading and trailing white space: every character with
// Unicode's White_Space property (U+0085, U+00A0, U+3000 ... besides the
// ASCII blanks), and the separators U+001C to U+001F, as a script's strip()
// takes them. A byte that starts no well-formed UTF-8 character is no white
// space, so the stripping stops there. The text of a number has fewer
// blanks around it (`is_number_blank`, number_text.hpp).
std::string_view strip_white_space(std::string_view text);

}  // namespace ledgra::platform
