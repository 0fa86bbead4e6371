/*
 * Corrects a 24-bit Golay word read big-endian from three bytes, dropping its parity bit and
 * decoding the rest.
 */
#include "coding/golay24128.h"

namespace golay24128 {

std::optional<std::uint32_t> decode24128(std::span<const std::uint8_t> byt) {
    if (byt.size() < 3) {
        return std::nullopt;
    }
    const std::uint32_t code =
        (std::uint32_t{byt[0]} << 16) | (std::uint32_t{byt[1]} << 8) | std::uint32_t{byt[2]};
    return decode23127(code >> 1);
}

}  // namespace golay24128
