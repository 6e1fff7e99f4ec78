#pragma once

#include <string>
#include <string_view>

#include "platform/value.hpp"

namespace ledgra::platform {

// Unicode's full default case conversion, the same in every locale: "ß"
// upper-cases to "SS", a capital sigma at a word's end lower-cases to "ς",
// "İ" lower-cases to "i̇". Text that is all ASCII takes a plain byte loop.
std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);

// The value's text upper-cased. Any other value has no upper-case form:
// AttributeError, in the words a script calling upper() on it would read.
std::string upper_case_of(const Value& value);

}  // namespace ledgra::platform
