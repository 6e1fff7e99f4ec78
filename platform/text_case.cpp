/*
 * Changes the case of UTF-8 text by one of two routes. Pure ASCII goes through a byte loop that
 * keeps the length; anything else goes to ICU, whose result may be longer or shorter than the
 * input.
 */
#include "platform/text_case.hpp"

#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include "platform/errors.hpp"

namespace ledgra::platform {

namespace {

bool all_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

template <char From, char To>
std::string ascii_case(std::string_view text) {
    std::string out(text);
    // The range spans 26 letters from From on. Lower-casing 'Q' (81) gives 81 - 65 + 97 = 113,
    // 'q'; bytes outside the range stay as they are.
    for (char& c : out)
        if (c >= From && c <= From + ('z' - 'a')) c = static_cast<char>(c - From + To);
    return out;
}

using Conversion = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*, UErrorCode&);

// The root locale ("") keeps the conversion free of any language's rules.
// Texts reach here as decoded UTF-8; a byte sequence that is not UTF-8
// would be passed through unchanged.
std::string unicode_case(std::string_view text, Conversion convert) {
    // ICU takes the length as a signed 32-bit number, so a longer text is refused here, before the
    // cast below could change its size.
    if (text.size() > INT32_MAX) throw ValueError("text too long to change its case");
    std::string out;
    // A quarter more room is only a guess at growth; the string still grows if the result needs
    // it.
    out.reserve(text.size() + text.size() / 4);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    convert("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status)) throw ValueError(std::string("cannot change the case of the text: ") + u_errorName(status));
    return out;
}

}  // namespace

std::string lower_case(std::string_view text) {
    if (all_ascii(text)) return ascii_case<'A', 'a'>(text);
    return unicode_case(text, &icu::CaseMap::utf8ToLower);
}

std::string upper_case(std::string_view text) {
    if (all_ascii(text)) return ascii_case<'a', 'A'>(text);
    return unicode_case(text, &icu::CaseMap::utf8ToUpper);
}

std::string upper_case_of(const Value& value) {
    if (!value.is_text())
        throw AttributeError("'" + std::string(value.kind_name()) + "' object has no attribute 'upper'");
    return upper_case(value.as_text());
}

}  // namespace ledgra::platform
