#include "coding/golay24128.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <map>

namespace {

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
    const std::map<int, int> expected = {{0, 1}, {8, 759}, {12, 2576}, {16, 759}, {24, 1}};
    EXPECT_EQ(weights, expected);
}

TEST(Golay24128, DecodingTableHoldsEveryPatternOfAtMostThreeBits) {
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
        ASSERT_EQ(word >> 12, d) << "systematic, data " << d;
        ASSERT_EQ(golay24128::decode23127(word >> 1), d) << "data " << d;
    }
}

// The syndrome of a received word is that of its error pattern, so checking every data word with
// every correctable pattern covers the whole claim: 4096 x 2048 decodes.
TEST(Golay24128, EveryErrorOfUpToThreeBitsIsCorrected) {
    for (std::uint32_t d = 0; d < 4096; ++d) {
        const std::uint32_t word = golay24128::encode24128(d);
        for (const std::uint32_t error : golay24128::DECODING_TABLE_23127) {
            // The lowest bit of the 24-bit word is the parity bit, never looked at: flip it too.
            const std::uint32_t received = word ^ (error << 1) ^ (d & 1U);
            const auto bytes = to_bytes(received);
            const auto decoded = golay24128::decode24128(bytes);
            if (decoded != d) {
                FAIL() << "data 0x" << std::hex << d << " error 0x" << error;
            }
        }
    }
}

TEST(Golay24128, ShortInputIsRefused) {
    const std::array<std::uint8_t, 2> two{0x80, 0x0C};
    EXPECT_FALSE(golay24128::decode24128(two).has_value());
    EXPECT_EQ(golay24128::max(3, 7), 7U);
    EXPECT_EQ(golay24128::max(7, 3), 7U);
}

}  // namespace
