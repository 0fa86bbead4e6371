#pragma once

// CRC-16 (polynomial 0x1021, initial value 0, inverted at the end, check bytes high byte first
// right behind the protected bytes) that closes the FICH and every data-channel message, and two
// 8-bit checksums. No state; the tables are built at compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace crc {

namespace detail {

constexpr std::array<std::uint8_t, 256> make_crc8_table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i;
        for (int step = 0; step < 8; ++step) {
            reg = (reg & 0x80U) != 0 ? ((reg << 1) ^ 0x07U) & 0xFFU : (reg << 1) & 0xFFU;
        }
        table[i] = static_cast<std::uint8_t>(reg);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> make_ccitt16_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i << 8;
        for (int step = 0; step < 8; ++step) {
            reg = (reg & 0x8000U) != 0 ? ((reg << 1) ^ 0x1021U) & 0xFFFFU : (reg << 1) & 0xFFFFU;
        }
        table[i] = static_cast<std::uint16_t>(reg);
    }
    return table;
}

}  // namespace detail

// x^8 + x^2 + x + 1, most significant bit first.
inline constexpr std::array<std::uint8_t, 256> CRC8_TABLE = detail::make_crc8_table();
// x^16 + x^12 + x^5 + 1, most significant bit first.
inline constexpr std::array<std::uint16_t, 256> CCITT16_TABLE2 = detail::make_ccitt16_table();

// CRC-8 over inp[0] to inp[l-1]; nullopt when inp holds fewer than l bytes.
std::optional<std::uint8_t> crc8(std::span<const std::uint8_t> inp, std::size_t l);

// Computes the CRC-16 of inp[0] to inp[l-3] and stores it in inp[l-2] (high) and inp[l-1] (low).
// False, and nothing written, when l < 2 or inp holds fewer than l bytes.
bool addCCITT162(std::span<std::uint8_t> inp, std::size_t l);

// True when inp[l-2], inp[l-1] hold the CRC-16 of inp[0] to inp[l-3]. False also when l < 2 or inp
// holds fewer than l bytes.
bool checkCCITT162(std::span<const std::uint8_t> inp, std::size_t l);

// Plain sum of inp[0] to inp[l-1] modulo 256 (it writes nothing); nullopt when inp holds fewer than
// l bytes.
std::optional<std::uint8_t> addCRC(std::span<const std::uint8_t> inp, std::size_t l);

}  // namespace crc
