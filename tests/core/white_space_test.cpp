// White space stripped from the ends of client text: every character Unicode
// calls white space, and the separators U+001C to U+001F, at either end;
// nothing inside the text, and no byte that is not well-formed UTF-8.
#include <gtest/gtest.h>

#include <string>

#include <unicode/uchar.h>

#include "platform/white_space.hpp"

namespace ledgra::platform {
namespace {

using namespace std::string_literals;

std::string utf8(uint32_t c) {
    std::string out;
    auto byte = [&](uint32_t b) { out += static_cast<char>(static_cast<uint8_t>(b)); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F));
    }
    return out;
}

std::string shown(std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {'\\', 'x', digits[c >> 4], digits[c & 15]};
    return out;
}

TEST(WhiteSpace, EveryWhiteSpaceCharacterGoesFromEitherEndAndStaysInside) {
    const uint32_t white[] = {'\t',   '\n',   '\v',   '\f',   '\r',   0x1C,   0x1D,   0x1E,   0x1F,   ' ',
                              0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                              0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (uint32_t c : white) {
        const std::string ws = utf8(c), inner = "a" + ws + "b";
        for (const std::string& text : {ws + inner, inner + ws, ws + ws + inner + ws + " " + ws, " " + ws + inner})
            EXPECT_EQ(strip_white_space(text), inner) << std::hex << c;
        EXPECT_EQ(strip_white_space(ws), "") << std::hex << c;
        EXPECT_EQ(strip_white_space(ws + " " + ws), "") << std::hex << c;
    }
}

// Characters beside the white space, or like it without being it, are text.
TEST(WhiteSpace, NearMissesAreKept) {
    for (uint32_t c : {0x00u, 0x08u, 0x0Eu, 0x1Bu, 0x21u, 0x7Fu, 0x84u, 0x86u, 0x9Fu, 0xA1u, 0x167Fu, 0x1681u,
                       0x180Eu, 0x1FFFu, 0x200Bu, 0x200Cu, 0x2027u, 0x202Au, 0x202Eu, 0x205Eu, 0x2060u, 0x2FFFu,
                       0x3001u, 0xFEFFu, 0x10085u, 0x102000u}) {
        const std::string text = utf8(c) + " x " + utf8(c);
        EXPECT_EQ(strip_white_space(text), text) << std::hex << c;
        EXPECT_EQ(strip_white_space(" " + text + "\xC2\xA0"), text) << std::hex << c;
    }
}

// Stripping stops at a byte that starts no well-formed character: an overlong
// form of a blank, a cut character, a stray continuation byte.
TEST(WhiteSpace, BrokenUtf8IsNoWhiteSpace) {
    const std::pair<std::string, std::string> rows[] = {
        {" \xC0\xA0 x \xC0\xA0 ", "\xC0\xA0 x \xC0\xA0"},        // overlong U+0020
        {"\xE0\x82\xA0x", "\xE0\x82\xA0x"},                      // overlong U+00A0
        {" \xC2", "\xC2"},                                       // U+00A0 cut after its first byte
        {"\xE3\x80 x \xE3\x80", "\xE3\x80 x \xE3\x80"},          // U+3000 cut
        {"\xA0\xC2\xA0x\xC2\xA0\xA0", "\xA0\xC2\xA0x\xC2\xA0\xA0"},  // stray continuation bytes outside
        {"\xC2\xA0\xA0x\xA0\xC2\xA0", "\xA0x\xA0"},              // and inside the white space
        {"x\xE2\xC2\xA0", "x\xE2"},                              // a cut lead byte before U+00A0
        {"x\xE2\x80\x80\x80", "x\xE2\x80\x80\x80"},              // U+2000 with one continuation byte too many
        {"\xF0\x80\x80\xA0x", "\xF0\x80\x80\xA0x"},              // four bytes of a blank
        {"\xED\xA0\x80 x", "\xED\xA0\x80 x"},                    // a surrogate
        {"\xFF \xFE", "\xFF \xFE"},
        {"\0 x\0"s, "\0 x\0"s},                                  // NUL is text
        {"", ""},
    };
    for (const auto& [text, stripped] : rows) EXPECT_EQ(strip_white_space(text), stripped) << shown(text);
}

// The table above against Unicode's own White_Space property, for every
// character: only the separators U+001C to U+001F are added to it.
TEST(WhiteSpace, AgreesWithUnicodeForEveryCharacter) {
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const bool white = u_isUWhiteSpace(static_cast<UChar32>(c)) || (c >= 0x1C && c <= 0x1F);
        const std::string ch = utf8(c);
        ASSERT_EQ(strip_white_space("x" + ch).size(), white ? 1 : 1 + ch.size()) << std::hex << c;
        ASSERT_EQ(strip_white_space(ch + "x").size(), white ? 1 : 1 + ch.size()) << std::hex << c;
    }
}

}  // namespace
}  // namespace ledgra::platform
