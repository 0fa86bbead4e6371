/*
 * Checks how utils_ysf writes 65 voice bytes into a YSFD packet of at least 155 bytes and reads
 * them back, how it treats short input, and its acknowledgement-tag test. counting builds numbered
 * byte runs so each byte's final position can be traced.
 */
#include "net/utils_ysf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Byte i is first + i, wrapping modulo 256.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

TEST(UtilsYsf, InsertPlacesVoiceBytesAndClearsDataChannel) {
    std::vector<std::uint8_t> packet(155, 0xEE);
    const std::vector<std::uint8_t> vch = counting(65, 1);
    ASSERT_TRUE(utils_ysf::insert_ambe_into_ysfd(packet, vch));
    for (std::size_t i = 0; i < 65; ++i) {
        EXPECT_EQ(packet[i], 0xEE) << "header byte " << i;
    }
    // Five blocks of 18 bytes start at offset 65: five data-channel bytes are cleared to zero,
    // then 13 voice bytes follow. Block 2, for example, has its data bytes at 101 to 105 and
    // vch[26..38] at 106 to 118.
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
    // Missing voice bytes read back as zero: the 20 given bytes are followed by 45 zeros.
    expected.resize(65, 0);
    EXPECT_EQ(utils_ysf::extract_ambe_from_ysfd(packet), expected);
}

TEST(UtilsYsf, ShortPacketsAreRefused) {
    // One byte short of 155: insert refuses, leaves the packet untouched, and extract returns an
    // empty vector.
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
    // Three bytes are too short to hold a tag and are not taken as an acknowledgement.
    EXPECT_FALSE(utils_ysf::_is_ysf_ack(std::vector<std::uint8_t>{'Y', 'S', 'F'}));
}

}  // namespace
