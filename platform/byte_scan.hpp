// Eight bytes at a time: whether a word of text holds a byte that a
// character-by-character loop would have to stop at. Escaping code uses
// these to pass over long plain runs quickly.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ledgra::platform::byte_scan {

constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGHS = 0x8080808080808080ULL;

// Non-zero when a byte of `w` is below `n` (exact for n <= 128).
constexpr uint64_t has_below(uint64_t w, uint64_t n) { return (w - ONES * n) & ~w & HIGHS; }
// Non-zero when a byte of `w` is `b`.
constexpr uint64_t has_byte(uint64_t w, unsigned char b) { return has_below(w ^ (ONES * b), 1); }
// Non-zero when a byte of `w` is 0x80 or above.
constexpr uint64_t has_high(uint64_t w) { return w & HIGHS; }

// The eight bytes of `s` from `at` (at + 8 <= s.size()).
inline uint64_t word_at(std::string_view s, size_t at) {
    uint64_t w;
    std::memcpy(&w, s.data() + at, 8);
    return w;
}

}  // namespace ledgra::platform::byte_scan
