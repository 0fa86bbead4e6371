#include "net/utils_ysf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

TEST(UtilsYsf, HexToBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<std::uint8_t> zeros(64, 0);
    const Case cases[] = {
        {"upper case", "00F7A1", {0x00, 0xF7, 0xA1}},
        {"lower case", "ff0a", {0xFF, 0x0A}},
        {"empty", "", {}},
        {"odd length", "ABC", zeros},
        {"not hexadecimal", "0G", zeros},
        {"blank inside", "AB CD", zeros},
        {"sign", "+1", zeros},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utils_ysf::ambe_hex_to_bytes(c.text), c.expected) << c.name;
    }
}

TEST(UtilsYsf, BytesToHex) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t length;
        std::string expected;
    };
    const Case cases[] = {
        {"exact", {0x00, 0xF7, 0xab}, 3, "00F7AB"},
        {"padded with zeros", {0x12}, 3, "120000"},
        {"cut", {0x12, 0x34, 0x56}, 2, "1234"},
        {"nothing", {}, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utils_ysf::ambe_bytes_to_hex(c.bytes, c.length), c.expected) << c.name;
    }
    EXPECT_EQ(utils_ysf::ambe_bytes_to_hex(std::vector<std::uint8_t>{0xF7}).size(), 128U)
        << "default length 64 bytes";
}

TEST(UtilsYsf, HexRoundTrip) {
    const std::vector<std::uint8_t> ambe = counting(64, 0x90);
    const std::string text = utils_ysf::ambe_bytes_to_hex(ambe);
    ASSERT_EQ(text.size(), 128U);
    EXPECT_EQ(utils_ysf::ambe_hex_to_bytes(text), ambe);
}

TEST(UtilsYsf, InsertPlacesVoiceBytesAndClearsDataChannel) {
    std::vector<std::uint8_t> packet(155, 0xEE);
    const std::vector<std::uint8_t> vch = counting(65, 1);
    ASSERT_TRUE(utils_ysf::insert_ambe_into_ysfd(packet, vch));
    for (std::size_t i = 0; i < 65; ++i) {
        EXPECT_EQ(packet[i], 0xEE) << "header byte " << i;
    }
    const std::size_t dch_starts[] = {65, 83, 101, 119, 137};
    const std::size_t vch_starts[] = {70, 88, 106, 124, 142};
    for (std::size_t r = 0; r < 5; ++r) {
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(packet[dch_starts[r] + k], 0) << "block " << r << " DCH byte " << k;
        }
        for (std::size_t k = 0; k < 13; ++k) {
            EXPECT_EQ(packet[vch_starts[r] + k], vch[13 * r + k])
                << "block " << r << " VCH byte " << k;
        }
    }
    EXPECT_EQ(utils_ysf::extract_ambe_from_ysfd(packet), vch);
}

TEST(UtilsYsf, InsertShortVoiceWritesZerosForTheRest) {
    std::vector<std::uint8_t> packet(155, 0xEE);
    ASSERT_TRUE(utils_ysf::insert_ambe_into_ysfd(packet, counting(20, 1)));
    std::vector<std::uint8_t> expected = counting(20, 1);
    expected.resize(65, 0);
    EXPECT_EQ(utils_ysf::extract_ambe_from_ysfd(packet), expected);
}

TEST(UtilsYsf, ShortPacketsAreRefused) {
    std::vector<std::uint8_t> packet(154, 0xEE);
    EXPECT_FALSE(utils_ysf::insert_ambe_into_ysfd(packet, counting(65)));
    EXPECT_EQ(packet, std::vector<std::uint8_t>(154, 0xEE)) << "nothing written";
    EXPECT_TRUE(utils_ysf::extract_ambe_from_ysfd(packet).empty());
    EXPECT_TRUE(utils_ysf::extract_ambe_from_ysfd({}).empty());
    packet.resize(200, 0xEE);
    EXPECT_EQ(utils_ysf::extract_ambe_from_ysfd(packet).size(), 65U) << "a longer packet is read";
}

TEST(UtilsYsf, AckTag) {
    const std::string ack = "YSFPREFLECTOR";
    const std::string other = "YSFD";
    EXPECT_TRUE(utils_ysf::_is_ysf_ack(std::vector<std::uint8_t>(ack.begin(), ack.end())));
    EXPECT_FALSE(utils_ysf::_is_ysf_ack(std::vector<std::uint8_t>(other.begin(), other.end())));
    EXPECT_FALSE(utils_ysf::_is_ysf_ack(std::vector<std::uint8_t>{'Y', 'S', 'F'}));
}

}  // namespace
