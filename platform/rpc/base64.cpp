/*
 * Turns bytes into base64 text and back through one alphabet: encoding indexes it by six-bit
 * value, decoding looks characters up in a reverse table built from it at compile time.
 */
#include "platform/rpc/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "platform/rpc/xmlrpc.hpp"

namespace ledgra::platform::rpc {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The alphabet's value of each byte; -1 for none.
constexpr std::array<int8_t, 256> VALUES = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (size_t i = 0; i < ALPHABET.size(); ++i) values[static_cast<uint8_t>(ALPHABET[i])] = static_cast<int8_t>(i);
    return values;
}();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += ALPHABET[(n >> s) & 63];
    }
    // One or two bytes are left: "A" (0x41) gives 16 and 16, so "QQ=="; a second byte fills the
    // third character.
    if (i < bytes.size()) {
        uint32_t n = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    auto refuse = [&] { throw MessageError(fmt::format("invalid base64 data '{}'", text)); };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    size_t length = 0, padding = 0;
    for (char c : text) {
        if (is_xml_blank(c)) continue;
        ++length;
        if (c == '=') {
            ++padding;
            continue;
        }
        // Without the cast, a byte above 0x7F would be a negative index where char is signed.
        const int8_t v = VALUES[static_cast<uint8_t>(c)];
        if (v < 0 || padding) refuse();
        // At most 12 bits are pending, so older ones may shift out. "QQ" gives 16 << 6 | 16 =
        // 1040, and 1040 >> 4 is 65, "A".
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // '=' counts in the length, so "QQ==" passes as four; "A===" does too, and its padding refuses
    // it.
    if (length % 4 != 0 || padding > 2) refuse();
    return out;
}

}  // namespace ledgra::platform::rpc
