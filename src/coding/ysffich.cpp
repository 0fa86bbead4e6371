/*
 * Carries the six-byte record through two codes: the record splits into four 12-bit pieces, each
 * becomes a 24-bit Golay word, and those 96 bits plus a four-bit zero tail pass through the
 * convolutional code to 200 bits placed by INTERLEAVE_TABLE. decode reverses this with the
 * object's Viterbi decoder, and encode first stores the CRC in the record itself.
 */
#include "coding/ysffich.h"

#include "coding/crc.h"
#include "coding/golay24128.h"

namespace ysffich {

namespace {

// Stores the low 24 bits of word big-endian in out[0..2].
void put_word24(std::span<std::uint8_t> out, std::uint32_t word) {
    out[0] = static_cast<std::uint8_t>(word >> 16);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word);
}

}  // namespace

std::optional<Record> YSFFICH::decode(std::span<const std::uint8_t> byt) {
    if (byt.size() < FICH_AREA_BYTES) {
        return std::nullopt;
    }
    _viterbi.convolution_start();
    // Pair i is read from bits n and n+1 of the area, with n = INTERLEAVE_TABLE[i]; for example,
    // pair 7 sits in row 2 at n = 82.
    for (const std::uint8_t n : INTERLEAVE_TABLE) {
        _viterbi.convolution_decode(READ_BIT1(byt, n), READ_BIT1(byt, n + 1U));
    }
    std::array<std::uint8_t, 13> output{};
    // The 100 pairs less the 4 tail bits leave 96 bits, which are the four Golay words in bytes
    // 0-11.
    _viterbi.convolution_chainback(output, 96);

    const std::span<const std::uint8_t> words(output);
    const std::uint32_t w0 = golay24128::decode24128(words.subspan(0, 3)).value_or(0);
    const std::uint32_t w1 = golay24128::decode24128(words.subspan(3, 3)).value_or(0);
    const std::uint32_t w2 = golay24128::decode24128(words.subspan(6, 3)).value_or(0);
    const std::uint32_t w3 = golay24128::decode24128(words.subspan(9, 3)).value_or(0);

    // Two 12-bit words fill three bytes: w0 = 0xABC and w1 = 0xDEF give AB CD EF.
    m_fich[0] = static_cast<std::uint8_t>(w0 >> 4);
    m_fich[1] = static_cast<std::uint8_t>(((w0 & 0x0FU) << 4) | (w1 >> 8));
    m_fich[2] = static_cast<std::uint8_t>(w1 & 0xFFU);
    m_fich[3] = static_cast<std::uint8_t>(w2 >> 4);
    m_fich[4] = static_cast<std::uint8_t>(((w2 & 0x0FU) << 4) | (w3 >> 8));
    m_fich[5] = static_cast<std::uint8_t>(w3 & 0xFFU);

    if (!crc::checkCCITT162(m_fich, FICH_RECORD_BYTES)) {
        return std::nullopt;
    }
    return m_fich;
}

bool YSFFICH::encode(std::span<std::uint8_t> byt) {
    if (byt.size() < FICH_PACKET_MIN_BYTES) {
        return false;
    }
    // The CRC is stored in the record before it is split, so the words below carry it.
    crc::addCCITT162(m_fich, FICH_RECORD_BYTES);

    const std::uint32_t w0 = (std::uint32_t{m_fich[0]} << 4) | (std::uint32_t{m_fich[1]} >> 4);
    const std::uint32_t w1 = ((std::uint32_t{m_fich[1]} & 0x0FU) << 8) | m_fich[2];
    const std::uint32_t w2 = (std::uint32_t{m_fich[3]} << 4) | (std::uint32_t{m_fich[4]} >> 4);
    const std::uint32_t w3 = ((std::uint32_t{m_fich[4]} & 0x0FU) << 8) | m_fich[5];

    // Byte 12 stays 0: its first four bits are the encoder's tail.
    std::array<std::uint8_t, 13> words{};
    const std::span<std::uint8_t> out(words);
    put_word24(out.subspan(0, 3), golay24128::encode24128(w0));
    put_word24(out.subspan(3, 3), golay24128::encode24128(w1));
    put_word24(out.subspan(6, 3), golay24128::encode24128(w2));
    put_word24(out.subspan(9, 3), golay24128::encode24128(w3));

    std::array<std::uint8_t, FICH_AREA_BYTES> coded{};
    // The 100 input bits (96 Golay, 4 zero tail) give 200 coded bits, one per interleave position.
    ysfconvolution::convolution_encode(words, coded, 100);

    const std::span<std::uint8_t> area = byt.subspan(FICH_PACKET_OFFSET, FICH_AREA_BYTES);
    for (std::size_t i = 0; i < INTERLEAVE_TABLE.size(); ++i) {
        const std::size_t n = INTERLEAVE_TABLE[i];
        WRITE_BIT1(area, n, READ_BIT1(coded, 2 * i) != 0);
        WRITE_BIT1(area, n + 1, READ_BIT1(coded, 2 * i + 1) != 0);
    }
    return true;
}

}  // namespace ysffich
