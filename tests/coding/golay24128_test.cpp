/*
 * Tests the Golay tables and codec: spot rows of both tables, the code's weight distribution, that
 * each decoding-table entry is an error pattern of at most three bits whose syndrome is its own
 * index, and that decoding recovers the 12 data bits through every correctable error. Code words
 * are 24 bits with the data in the top 12; the 23-bit forms drop the lowest bit, the parity bit,
 * by shifting right once.
 */
#include "coding/golay24128.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <map>

namespace {

// Splits the low 24 bits of a word into three bytes, most significant first, the order decode24128
// reads.
std::array<std::uint8_t, 3> to_bytes(std::uint32_t word) {
    return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word)};
}

TEST(Golay24128, TellingRows) {
    struct Case {
        const char* table;
        std::uint32_t index;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"encoding", 0x000, 0x000000}, {"encoding", 0x001, 0x0018EB}, {"encoding", 0x002, 0x00293E},
        {"encoding", 0x800, 0x800C75}, {"encoding", 0xFFF, 0xFFFFFF}, {"decoding", 0x000, 0x000000},
        {"decoding", 0x001, 0x000001}, {"decoding", 0x400, 0x000400}, {"decoding", 0x475, 0x000800},
        {"decoding", 0x7FF, 0x028080},
    };
    for (const Case& c : cases) {
        const std::uint32_t got = std::string_view(c.table) == "encoding"
                                      ? golay24128::ENCODING_TABLE_24128[c.index]
                                      : golay24128::DECODING_TABLE_23127[c.index];
        EXPECT_EQ(got, c.expected) << c.table << " row 0x" << std::hex << c.index;
    }
    EXPECT_EQ(golay24128::encode24128(0), 0U);
    EXPECT_EQ(golay24128::encode24128(0xFFF), 0xFFFFFFU);
}

TEST(Golay24128, WeightDistributionOfTheCode) {
    std::map<int, int> weights;
    for (const std::uint32_t word : golay24128::ENCODING_TABLE_24128) {
        ++weights[std::popcount(word)];
    }
    // The 4096 code words must split by weight as 1, 759, 2576, 759 and 1, the known distribution
    // of the extended Golay code.
    const std::map<int, int> expected = {{0, 1}, {8, 759}, {12, 2576}, {16, 759}, {24, 1}};
    EXPECT_EQ(weights, expected);
}

TEST(Golay24128, DecodingTableHoldsEveryPatternOfAtMostThreeBits) {
    // There are 2048 syndromes, matching the 1 + 23 + 253 + 1771 patterns of up to three bits
    // among 23, so each entry must map back to its own index.
    for (std::uint32_t s = 0; s < golay24128::DECODING_TABLE_23127.size(); ++s) {
        const std::uint32_t pattern = golay24128::DECODING_TABLE_23127[s];
        EXPECT_LE(std::popcount(pattern), 3) << "syndrome " << s;
        EXPECT_LT(pattern, 1U << 23) << "syndrome " << s;
        EXPECT_EQ(golay24128::get_syndrome_23127(pattern), s) << "syndrome " << s;
    }
}

TEST(Golay24128, ValidCodeWordsHaveSyndromeZero) {
    for (std::uint32_t d = 0; d < 4096; ++d) {
        const std::uint32_t word = golay24128::encode24128(d);
        ASSERT_EQ(golay24128::get_syndrome_23127(word >> 1), 0U) << "data " << d;
        // word >> 12 equals d: the data sits unchanged in the top 12 bits.
        ASSERT_EQ(word >> 12, d) << "systematic, data " << d;
        ASSERT_EQ(golay24128::decode23127(word >> 1), d) << "data " << d;
    }
}

// Every data word with every correctable error pattern among the 23 code bits: 4096 x 2048
// decodes, on the 23-bit words to keep it fast under the sanitizers.
TEST(Golay24128, EveryErrorOfUpToThreeBitsIsCorrected) {
    const auto& patterns = golay24128::DECODING_TABLE_23127;
    for (std::uint32_t d = 0; d < 4096; ++d) {
        const std::uint32_t code = golay24128::encode24128(d) >> 1;
        std::uint32_t wrong = 0;
        // Misses are counted and reported once per data word, which keeps a failure to one line
        // rather than up to 2048.
        for (const std::uint32_t error : patterns) {
            wrong += golay24128::decode23127(code ^ error) != d ? 1U : 0U;
        }
        if (wrong != 0) {
            FAIL() << "data 0x" << std::hex << d << ": " << std::dec << wrong << " patterns";
        }
    }
}

// The three-byte form: every data word with each of its 24 bits flipped; the parity bit (the
// lowest) is never looked at.
TEST(Golay24128, ThreeByteWordsWithOneFlippedBit) {
    for (std::uint32_t d = 0; d < 4096; ++d) {
        const std::uint32_t word = golay24128::encode24128(d);
        for (unsigned bit = 0; bit < 24; ++bit) {
            const auto bytes = to_bytes(word ^ (1U << bit));
            if (golay24128::decode24128(bytes) != d) {
                FAIL() << "data 0x" << std::hex << d << " bit " << std::dec << bit;
            }
        }
    }
    // 0x8A0001 flips bits 23, 19 and 17 plus bit 0, the parity bit, so three errors among the code
    // bits must still be corrected.
    const std::array<std::uint8_t, 3> three_errors =
        to_bytes(golay24128::encode24128(0xABC) ^ 0x8A0001);
    EXPECT_EQ(golay24128::decode24128(three_errors), 0xABCU);
}

// decode23127 finds the syndrome by lookup; it must agree with the division of get_syndrome_23127
// on arbitrary received words, not only on code words with correctable errors.
TEST(Golay24128, DecodeAgreesWithTheDivision) {
    for (std::uint32_t i = 0; i < 40000; ++i) {
        // The multiplication spreads i over varied values and the mask keeps 23 bits; the expected
        // value applies the table's correction to the word, then keeps its top 12 bits.
        const std::uint32_t received = (i * 2654435761U) & 0x7FFFFFU;
        const std::uint32_t expected =
            (received ^
             golay24128::DECODING_TABLE_23127[golay24128::get_syndrome_23127(received)]) >>
            11;
        ASSERT_EQ(golay24128::decode23127(received), expected)
            << "received 0x" << std::hex << received;
    }
}

TEST(Golay24128, ShortInputIsRefused) {
    const std::array<std::uint8_t, 2> two{0x80, 0x0C};
    // Two bytes cannot hold a 24-bit word, so decode24128 returns no value.
    EXPECT_FALSE(golay24128::decode24128(two).has_value());
    EXPECT_EQ(golay24128::max(3, 7), 7U);
    EXPECT_EQ(golay24128::max(7, 3), 7U);
}

}  // namespace
