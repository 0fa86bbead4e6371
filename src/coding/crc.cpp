/*
 * Table-driven checks over the first l bytes of a span: CRC-8 and a byte sum return a value, while
 * the CRC-16 pair writes or verifies two check bytes at inp[l-2] and inp[l-1] over the bytes
 * before them. Each function checks l against the span before indexing it.
 */
#include "coding/crc.h"

namespace crc {

namespace {

// The CRC-16 register over the first n bytes, inverted; n is within inp.
std::uint16_t ccitt16(std::span<const std::uint8_t> inp, std::size_t n) {
    std::uint16_t reg = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // One table step per byte: the register shifts left a byte and takes in the table entry
        // for its old high byte xor the input.
        reg = static_cast<std::uint16_t>(((reg & 0x00FFU) << 8) ^
                                         CCITT16_TABLE2[((reg >> 8) ^ inp[i]) & 0xFFU]);
    }
    return static_cast<std::uint16_t>(reg ^ 0xFFFFU);
}

}  // namespace

std::optional<std::uint8_t> crc8(std::span<const std::uint8_t> inp, std::size_t l) {
    if (l > inp.size()) {
        return std::nullopt;
    }
    std::uint8_t reg = 0;
    for (std::size_t i = 0; i < l; ++i) {
        reg = CRC8_TABLE[reg ^ inp[i]];
    }
    return reg;
}

bool addCCITT162(std::span<std::uint8_t> inp, std::size_t l) {
    if (l < 2 || l > inp.size()) {
        return false;
    }
    const std::uint16_t value = ccitt16(inp, l - 2);
    inp[l - 2] = static_cast<std::uint8_t>(value >> 8);
    inp[l - 1] = static_cast<std::uint8_t>(value & 0xFFU);
    return true;
}

bool checkCCITT162(std::span<const std::uint8_t> inp, std::size_t l) {
    if (l < 2 || l > inp.size()) {
        return false;
    }
    const std::uint16_t value = ccitt16(inp, l - 2);
    return inp[l - 2] == static_cast<std::uint8_t>(value >> 8) &&
           inp[l - 1] == static_cast<std::uint8_t>(value & 0xFFU);
}

std::optional<std::uint8_t> addCRC(std::span<const std::uint8_t> inp, std::size_t l) {
    if (l > inp.size()) {
        return std::nullopt;
    }
    // Wrapping of the unsigned sum leaves its low byte intact, so the result is the sum modulo
    // 256: 0xFF plus 0x02 gives 0x01.
    unsigned sum = 0;
    for (std::size_t i = 0; i < l; ++i) {
        sum += inp[i];
    }
    return static_cast<std::uint8_t>(sum & 0xFFU);
}

}  // namespace crc
