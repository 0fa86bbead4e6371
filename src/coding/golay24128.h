#pragma once

// Binary Golay code, perfect (23,12) form and extended (24,12) form. A data word has 12 bits; its
// (23,12) code word holds the data in bits 22-11 and the parity in bits 10-0; the (24,12) word is
// that shifted left by one with an even-parity bit in bit 0. No state; the tables are built at
// compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace golay24128 {

inline constexpr std::uint32_t GENPOL = 0xC75;  // x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1
inline constexpr std::uint32_t X22 = 0x400000;
inline constexpr std::uint32_t X11 = 0x800;
inline constexpr std::uint32_t MASK12 = 0xFFFFF800;

// The remainder modulo g(x) of a value of at most 23 bits (higher bits are ignored).
constexpr std::uint32_t get_syndrome_23127(std::uint32_t pattern) {
    pattern &= 0x7FFFFFU;
    if (pattern < X11) {
        return pattern;
    }
    std::uint32_t probe = X22;
    int k = 22;
    while ((pattern & MASK12) != 0) {
        while ((probe & pattern) == 0) {
            probe >>= 1;
            --k;
        }
        pattern ^= GENPOL << (k - 11);
    }
    return pattern;
}

namespace detail {

constexpr unsigned ones(std::uint32_t v) {
    unsigned n = 0;
    for (; v != 0; v &= v - 1) {
        ++n;
    }
    return n;
}

constexpr std::array<std::uint32_t, 4096> make_encoding_table() {
    std::array<std::uint32_t, 4096> table{};
    for (std::uint32_t d = 0; d < 4096; ++d) {
        const std::uint32_t c23 = (d << 11) | get_syndrome_23127(d << 11);
        table[d] = (c23 << 1) | (ones(c23) & 1U);
    }
    return table;
}

// Every pattern of weight 0 to 3 among 23 bits has its own syndrome (the code is perfect), so the
// 2048 patterns fill the 2048 rows exactly.
constexpr std::array<std::uint32_t, 2048> make_decoding_table() {
    std::array<std::uint32_t, 2048> table{};
    for (int a = 0; a < 23; ++a) {
        const std::uint32_t one = 1U << a;
        table[get_syndrome_23127(one)] = one;
        for (int b = a + 1; b < 23; ++b) {
            const std::uint32_t two = one | (1U << b);
            table[get_syndrome_23127(two)] = two;
            for (int c = b + 1; c < 23; ++c) {
                const std::uint32_t three = two | (1U << c);
                table[get_syndrome_23127(three)] = three;
            }
        }
    }
    return table;
}

}  // namespace detail

// Entry d: the 24-bit code word of data word d.
inline constexpr std::array<std::uint32_t, 4096> ENCODING_TABLE_24128 =
    detail::make_encoding_table();
// Entry s: the error pattern of weight at most 3 whose syndrome is s.
inline constexpr std::array<std::uint32_t, 2048> DECODING_TABLE_23127 =
    detail::make_decoding_table();

// The 24-bit code word of a data word (only its low 12 bits are taken).
constexpr std::uint32_t encode24128(std::uint32_t data) {
    return ENCODING_TABLE_24128[data & 0xFFFU];
}

// The corrected data word of a received 23-bit code word: any 3 wrong bits are repaired; with more
// the result is silently a wrong word.
// The syndrome is taken from the encoding table, which holds the remainder of every data part:
// the remainder of the received word is that of its top 12 bits XOR its low 11 bits. Same result
// as get_syndrome_23127, in two lookups instead of a division.
constexpr std::uint32_t decode23127(std::uint32_t code) {
    code &= 0x7FFFFFU;
    const std::uint32_t syndrome = (code ^ (ENCODING_TABLE_24128[code >> 11] >> 1)) & (X11 - 1);
    return (code ^ DECODING_TABLE_23127[syndrome]) >> 11;
}

// The corrected data word of a 24-bit code word held in three bytes, most significant first; the
// parity bit is not used. nullopt when byt holds fewer than three bytes.
std::optional<std::uint32_t> decode24128(std::span<const std::uint8_t> byt);

constexpr std::uint32_t max(std::uint32_t x, std::uint32_t y) {
    return x > y ? x : y;
}

}  // namespace golay24128
