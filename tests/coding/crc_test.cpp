/*
 * Tests the CRC helpers: some table rows, check values over a fixed digit string, the two check
 * bytes that addCCITT162 appends and checkCCITT162 verifies, detection of any single flipped bit,
 * and refusal of lengths the buffer cannot hold. For the CCITT pair the length covers the data
 * plus the two trailing check bytes, written high then low.
 */
#include "coding/crc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Crc, TableTellingRows) {
    struct Case {
        const char* name;
        unsigned got;
        unsigned expected;
    };
    const Case cases[] = {
        {"CRC8_TABLE[1]", crc::CRC8_TABLE[1], 0x07},
        {"CRC8_TABLE[0x80]", crc::CRC8_TABLE[0x80], 0x89},
        {"CRC8_TABLE[0xFF]", crc::CRC8_TABLE[0xFF], 0xF3},
        {"CCITT16_TABLE2[1]", crc::CCITT16_TABLE2[1], 0x1021},
        {"CCITT16_TABLE2[0x80]", crc::CCITT16_TABLE2[0x80], 0x9188},
        {"CCITT16_TABLE2[0xFF]", crc::CCITT16_TABLE2[0xFF], 0x1EF0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.name;
    }
}

TEST(Crc, CheckValuesOverDigits) {
    const std::vector<std::uint8_t> digits = bytes_of("123456789");
    EXPECT_EQ(crc::crc8(digits, digits.size()), std::uint8_t{0xF4});
    // Both addCRC expectations equal the low byte of the plain byte sum: 0x31 through 0x39 add to
    // 477, whose low byte is 0xDD, and 1 through 5 below give 15.
    EXPECT_EQ(crc::addCRC(digits, digits.size()), std::uint8_t{0xDD});

    std::vector<std::uint8_t> buffer = digits;
    // Two zero bytes make room for the check, which lands in bytes 9 and 10 while the digits stay
    // as they were.
    buffer.resize(digits.size() + 2);
    ASSERT_TRUE(crc::addCCITT162(buffer, buffer.size()));
    EXPECT_EQ(buffer[9], 0xCE);
    EXPECT_EQ(buffer[10], 0x3C);
    EXPECT_TRUE(std::equal(digits.begin(), digits.end(), buffer.begin())) << "data bytes kept";
}

TEST(Crc, Ccitt16CheckBytes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::uint8_t high;
        std::uint8_t low;
    };
    const Case cases[] = {
        {"no bytes", {}, 0xFF, 0xFF},
        {"four zero bytes", {0, 0, 0, 0}, 0xFF, 0xFF},
        {"twenty zero bytes", std::vector<std::uint8_t>(20, 0), 0xFF, 0xFF},
        {"header FICH record", {0x24, 0x06, 0x02, 0x00}, 0xD6, 0x82},
        {"voice FICH record", {0x64, 0x16, 0x02, 0x00}, 0xFB, 0x7D},
        {"terminator FICH record", {0xA4, 0x07, 0x02, 0x00}, 0x3C, 0x8A},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer = c.data;
        // The check slots start as 0x55 so that a pass shows they were overwritten; no bytes and
        // runs of zeros all give FF FF.
        buffer.resize(c.data.size() + 2, 0x55);
        ASSERT_TRUE(crc::addCCITT162(buffer, buffer.size())) << c.name;
        EXPECT_EQ(buffer[buffer.size() - 2], c.high) << c.name;
        EXPECT_EQ(buffer[buffer.size() - 1], c.low) << c.name;
        EXPECT_TRUE(crc::checkCCITT162(buffer, buffer.size())) << c.name;
    }
}

TEST(Crc, AnySingleFlippedBitFailsTheCheck) {
    for (const std::size_t l : {std::size_t{6}, std::size_t{12}, std::size_t{22}}) {
        std::vector<std::uint8_t> buffer(l);
        // Data bytes vary with i and the last two stay zero for addCCITT162 to fill; every bit of
        // the buffer, check bytes included, is then flipped one at a time.
        for (std::size_t i = 0; i + 2 < l; ++i) {
            buffer[i] = static_cast<std::uint8_t>(0x31 * i + 7);
        }
        ASSERT_TRUE(crc::addCCITT162(buffer, l));
        ASSERT_TRUE(crc::checkCCITT162(buffer, l)) << "length " << l;
        for (std::size_t bit = 0; bit < l * 8; ++bit) {
            std::vector<std::uint8_t> damaged = buffer;
            damaged[bit / 8] ^= static_cast<std::uint8_t>(0x80U >> (bit % 8));
            EXPECT_FALSE(crc::checkCCITT162(damaged, l)) << "length " << l << " bit " << bit;
        }
    }
}

TEST(Crc, SixZeroBytesFailTheFichCheck) {
    // Four zero data bytes need FF FF as check bytes, so trailing 00 00 must fail.
    const std::array<std::uint8_t, 6> zeros{};
    EXPECT_FALSE(crc::checkCCITT162(zeros, zeros.size()));
}

TEST(Crc, ShortBuffersAreRefused) {
    std::array<std::uint8_t, 5> buffer{1, 2, 3, 4, 5};
    const std::array<std::uint8_t, 5> before = buffer;
    // Length 6 runs past the five-byte array and length 1 leaves no room for two check bytes; both
    // calls refuse without writing.
    EXPECT_FALSE(crc::addCCITT162(buffer, 6)) << "length beyond the buffer";
    EXPECT_FALSE(crc::addCCITT162(buffer, 1)) << "no room for check bytes";
    EXPECT_EQ(buffer, before) << "nothing written";
    EXPECT_FALSE(crc::checkCCITT162(buffer, 6));
    EXPECT_FALSE(crc::checkCCITT162(buffer, 0));
    EXPECT_FALSE(crc::crc8(buffer, 6).has_value());
    EXPECT_FALSE(crc::addCRC(buffer, 6).has_value());
    EXPECT_EQ(crc::addCRC(buffer, 5), std::uint8_t{15});
}

}  // namespace
