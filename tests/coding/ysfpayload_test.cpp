/*
 * Checks the ysfpayload writers and the YSFPayload readers on 120-byte frames. The first 30 bytes
 * (sync and FICH) are left alone; after them come five blocks of 18 bytes. A VD mode 2 channel
 * uses the first 5 bytes of each block, Data FR channel 1 the first 9, and channel 2 the last 9,
 * starting at byte 39. Known blocks pin the writers' output exactly, and patterned frames show
 * that they touch no other byte. The readers are checked by read-back, by single-bit repair, by
 * what a failure leaves behind, and by refusing buffers too short for their channel.
 */
#include "coding/ysfpayload.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "coding/crc.h"

namespace {

using ysfpayload::YSFPayload;

// Reads whitespace-separated hex tokens, cutting each to a byte, and stops at the first token that
// does not parse.
std::vector<std::uint8_t> hex(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> out;
    unsigned value = 0;
    while (in >> std::hex >> value) {
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

std::vector<std::uint8_t> text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// A frame whose every byte differs, so any stray write shows.
std::vector<std::uint8_t> patterned_frame() {
    std::vector<std::uint8_t> frame(120);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // 7 is odd, so i * 7 mod 256 is distinct for every i below 256, which covers all 120
        // bytes.
        frame[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
    }
    return frame;
}

// The bytes of a channel gathered from the five blocks.
std::vector<std::uint8_t> gather(const std::vector<std::uint8_t>& frame, std::size_t first,
                                 std::size_t per_block) {
    // Block r of a channel starts at first + 18 * r. With first 39 and 9 per block the last block
    // is bytes 111 to 119, ending exactly at the frame's end.
    std::vector<std::uint8_t> out;
    for (std::size_t r = 0; r < 5; ++r) {
        out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(first + 18 * r),
                   frame.begin() + static_cast<std::ptrdiff_t>(first + 18 * r + per_block));
    }
    return out;
}

TEST(YsfPayload, WhiteningFollowsItsSequenceRule) {
    EXPECT_EQ(std::vector<std::uint8_t>(ysfpayload::WHITENING_DATA.begin(),
                                        ysfpayload::WHITENING_DATA.end()),
              hex("93 D7 51 21 9C 2F 6C D0 EF 0F F8 3D F1 73 20 94 ED 1E 7C D8"));
    // The 20 bytes are read as 160 bits, most significant first.
    const std::span<const std::uint8_t> w(ysfpayload::WHITENING_DATA);
    const int start[9] = {1, 0, 0, 1, 0, 0, 1, 1, 1};
    for (std::size_t t = 0; t < 160; ++t) {
        const bool bit = ysfpayload::READ_BIT1(w, t) != 0;
        if (t < 9) {
            EXPECT_EQ(bit, start[t] == 1) << "bit " << t;
        } else {
            // After the nine seed bits, bit t is bit t - 9 XOR bit t - 5.
            const bool rule =
                (ysfpayload::READ_BIT1(w, t - 9) != 0) != (ysfpayload::READ_BIT1(w, t - 5) != 0);
            EXPECT_EQ(bit, rule) << "bit " << t;
        }
    }
}

TEST(YsfPayload, InterleaveTableEnds) {
    // The 9x20 table steps by 40 nine times before wrapping to 2. Its 180 entries address the 360
    // coded bits of a Data FR channel (5 blocks of 9 bytes), two bits per entry.
    const std::array<unsigned, 11> head = {0, 40, 80, 120, 160, 200, 240, 280, 320, 2, 42};
    for (std::size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(ysfpayload::INTERLEAVE_TABLE_9_20[i], head[i]) << "9x20 entry " << i;
    }
    EXPECT_EQ(ysfpayload::INTERLEAVE_TABLE_9_20[178], 318);
    EXPECT_EQ(ysfpayload::INTERLEAVE_TABLE_9_20[179], 358);
    // The 5x20 table wraps after five entries; its 100 entries cover the 200 bits of a VD mode 2
    // channel.
    EXPECT_EQ(ysfpayload::INTERLEAVE_TABLE_5_20[0], 0);
    EXPECT_EQ(ysfpayload::INTERLEAVE_TABLE_5_20[5], 2);
    EXPECT_EQ(ysfpayload::INTERLEAVE_TABLE_5_20[99], 198);
}

TEST(YsfPayload, WhitenedVdMode2MessageOfSpaces) {
    std::array<std::uint8_t, 12> message{};
    for (std::size_t i = 0; i < 10; ++i) {
        // Ten spaces are whitened with the first ten whitening bytes, and crc::addCCITT162 then
        // fills bytes 10 and 11.
        message[i] = static_cast<std::uint8_t>(0x20 ^ ysfpayload::WHITENING_DATA[i]);
    }
    ASSERT_TRUE(crc::addCCITT162(message, 12));
    EXPECT_EQ(std::vector<std::uint8_t>(message.begin(), message.end()),
              hex("B3 F7 71 01 BC 0F 4C F0 CF 2F 69 4E"));
}

TEST(YsfPayload, VdMode2KnownBlocks) {
    struct Case {
        const char* name;
        char fill;
        const char* blocks;
    };
    const Case cases[] = {
        {"spaces", ' ',
         "F8 93 63 6E 4E  6A 2C FA 06 E8  97 79 15 74 D5  3F 01 17 E0 E7  DC 40 F1 D9 2C"},
        {"asterisks", '*',
         "E7 7B FC 86 E1  48 53 58 79 6D  A9 F0 EB FD CE  18 FB 30 1A 57  34 DF 19 46 E0"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> frame = patterned_frame();
        const std::vector<std::uint8_t> before = frame;
        const std::vector<std::uint8_t> dt(10, static_cast<std::uint8_t>(c.fill));
        ASSERT_TRUE(ysfpayload::writeVDMmode2Data(frame, dt)) << c.name;
        // The five bytes the writer placed in each of the five blocks, 25 in all, are compared
        // with the known blocks.
        EXPECT_EQ(gather(frame, 30, 5), hex(c.blocks)) << c.name;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // A byte belongs to the VD mode 2 channel when it lies among the first five bytes of a
            // block.
            const bool dch = i >= 30 && (i - 30) % 18 < 5;
            if (!dch) {
                EXPECT_EQ(frame[i], before[i]) << c.name << ": byte " << i;
            }
        }
    }
}

TEST(YsfPayload, DataFrModeKnownBlocksInBothHalves) {
    const std::vector<std::uint8_t> blocks =
        hex("F3 F8 CF 1B BB 53 11 AF E6  04 A5 E0 77 FC 5B 26 FF 88  9E 9E 2C D3 63 BD C3 9C 75 "
            "53 5C 6E 3E E8 A4 84 24 8F  25 98 C0 D5 57 0E 25 DA 1B");
    const std::vector<std::uint8_t> dt(20, '*');
    struct Case {
        const char* name;
        // The Data FR writers take the data first and the frame second, unlike writeVDMmode2Data
        // and writeHeader.
        bool (*write)(std::span<const std::uint8_t>, std::span<std::uint8_t>);
        std::size_t first;
    };
    const Case cases[] = {
        {"channel 1", ysfpayload::writeDataFRModeData1, 30},
        {"channel 2", ysfpayload::writeDataFRModeData2, 39},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> frame = patterned_frame();
        const std::vector<std::uint8_t> before = frame;
        ASSERT_TRUE(c.write(dt, frame)) << c.name;
        EXPECT_EQ(gather(frame, c.first, 9), blocks) << c.name;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const bool mine = i >= c.first && (i - c.first) % 18 < 9;
            if (!mine) {
                EXPECT_EQ(frame[i], before[i]) << c.name << ": byte " << i;
            }
        }
    }
}

TEST(YsfPayload, HeaderReadsBack) {
    // Each 20-byte block of call-sign data splits into two ten-character fields.
    const std::vector<std::uint8_t> csd1 = text_bytes("**********EA1ABC    ");
    const std::vector<std::uint8_t> csd2 = text_bytes("EA1ABC    EA1ABC    ");
    std::vector<std::uint8_t> frame(120, 0);
    ASSERT_TRUE(ysfpayload::writeHeader(frame, csd1, csd2));
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 30),
              std::vector<std::uint8_t>(30, 0))
        << "sync and FICH untouched";

    YSFPayload reader;
    // Channel 1 supplies dest and source; channel 2 supplies downlink and uplink.
    EXPECT_TRUE(reader.processheaderdata(frame));
    EXPECT_EQ(reader.dest(), "**********");
    EXPECT_EQ(reader.source(), "EA1ABC    ");
    EXPECT_EQ(reader.downlink(), "EA1ABC    ");
    EXPECT_EQ(reader.uplink(), "EA1ABC    ");

    // Each reader appends its 20 bytes, so reading channel 1 then channel 2 rebuilds csd1 followed
    // by csd2.
    std::vector<std::uint8_t> dt;
    EXPECT_TRUE(reader.readDataFRModeData1(frame, dt));
    EXPECT_TRUE(reader.readDataFRModeData2(frame, dt));
    std::vector<std::uint8_t> both = csd1;
    both.insert(both.end(), csd2.begin(), csd2.end());
    EXPECT_EQ(dt, both);
}

TEST(YsfPayload, DamagedChannelOneFailsButChannelTwoStillReads) {
    std::vector<std::uint8_t> frame(120, 0);
    ASSERT_TRUE(ysfpayload::writeHeader(frame, text_bytes("DEST------SOURCE----"),
                                        text_bytes("DOWN------UP--------")));
    YSFPayload reader;
    ASSERT_TRUE(reader.processheaderdata(frame));
    for (std::size_t r = 0; r < 5; ++r) {
        for (std::size_t k = 0; k < 9; ++k) {
            // Every byte of channel 1 is inverted in all five blocks, while channel 2 is
            // untouched.
            frame[30 + 18 * r + k] ^= 0xFF;
        }
    }
    // The call fails, yet the readable channel 2 still fills its fields, while channel 1's fields
    // come back empty.
    EXPECT_FALSE(reader.processheaderdata(frame));
    EXPECT_EQ(reader.dest(), "");
    EXPECT_EQ(reader.source(), "");
    EXPECT_EQ(reader.downlink(), "DOWN------");
    EXPECT_EQ(reader.uplink(), "UP--------");
}

TEST(YsfPayload, FrModeReadersAppend) {
    std::vector<std::uint8_t> frame(120, 0);
    const std::vector<std::uint8_t> csd1 = text_bytes("ABCDEFGHIJKLMNOPQRST");
    ASSERT_TRUE(ysfpayload::writeHeader(frame, csd1, csd1));
    YSFPayload reader;
    std::vector<std::uint8_t> dt;
    EXPECT_TRUE(reader.readDataFRModeData1(frame, dt));
    // The second read adds another 20 bytes instead of replacing them, giving 40.
    EXPECT_TRUE(reader.readDataFRModeData1(frame, dt));
    ASSERT_EQ(dt.size(), 40U);
    EXPECT_TRUE(std::equal(csd1.begin(), csd1.end(), dt.begin() + 20));
}

TEST(YsfPayload, VdMode2ReadsBackAndKeepsDtOnFailure) {
    std::vector<std::uint8_t> frame = patterned_frame();
    const std::vector<std::uint8_t> message = text_bytes("EA1ABC/P 9");
    ASSERT_TRUE(ysfpayload::writeVDMmode2Data(frame, message));
    YSFPayload reader;
    std::array<std::uint8_t, 12> dt;
    dt.fill(0xEE);
    // Twelve entries preset to 0xEE show how many bytes the reader writes.
    ASSERT_TRUE(reader.readDataVDModeData2(frame, dt));
    EXPECT_TRUE(std::equal(message.begin(), message.end(), dt.begin()));
    EXPECT_EQ(dt[10], 0xEE) << "only ten entries written";

    for (std::size_t r = 0; r < 5; ++r) {
        for (std::size_t k = 0; k < 5; ++k) {
            // With all 25 channel bytes zeroed the read fails, and it must leave every entry of dt
            // as it was.
            frame[30 + 18 * r + k] = 0;
        }
    }
    dt.fill(0x11);
    EXPECT_FALSE(reader.readDataVDModeData2(frame, dt));
    EXPECT_EQ(dt, (std::array<std::uint8_t, 12>{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                0x11, 0x11, 0x11, 0x11}));
}

// A single wrong bit anywhere in a coded channel is repaired: all 200 bits of the VD mode 2
// channel and all 360 bits of each Data FR mode channel.
TEST(YsfPayload, EverySingleFlippedCodedBitIsCorrected) {
    YSFPayload reader;
    const std::vector<std::uint8_t> message = text_bytes("0123456789ABCDEFGHIJ");

    std::vector<std::uint8_t> vd2(120, 0);
    ASSERT_TRUE(ysfpayload::writeVDMmode2Data(vd2, message));
    for (std::size_t bit = 0; bit < 200; ++bit) {
        std::vector<std::uint8_t> damaged = vd2;
        // Each block carries 40 bits. For example, bit 45 falls in block 1 at byte 30 + 18 + 0 =
        // 48 with mask 0x80 >> 5 = 0x04.
        const std::size_t byte = 30 + 18 * (bit / 40) + (bit % 40) / 8;
        damaged[byte] ^= static_cast<std::uint8_t>(0x80U >> (bit % 8));
        std::array<std::uint8_t, 10> dt{};
        ASSERT_TRUE(reader.readDataVDModeData2(damaged, dt)) << "VD mode 2 bit " << bit;
        EXPECT_TRUE(std::equal(dt.begin(), dt.end(), message.begin())) << "VD mode 2 bit " << bit;
    }

    std::vector<std::uint8_t> header(120, 0);
    ASSERT_TRUE(ysfpayload::writeHeader(header, message, message));
    for (const std::size_t first : {std::size_t{30}, std::size_t{39}}) {
        for (std::size_t bit = 0; bit < 360; ++bit) {
            std::vector<std::uint8_t> damaged = header;
            // Each block carries 72 bits. For example, bit 100 of channel 2 falls at byte 39 + 18
            // + 28 / 8 = 60 with mask 0x80 >> 4 = 0x08.
            const std::size_t byte = first + 18 * (bit / 72) + (bit % 72) / 8;
            damaged[byte] ^= static_cast<std::uint8_t>(0x80U >> (bit % 8));
            std::vector<std::uint8_t> dt;
            const bool ok = first == 30 ? reader.readDataFRModeData1(damaged, dt)
                                        : reader.readDataFRModeData2(damaged, dt);
            EXPECT_TRUE(ok && dt == message) << "channel at " << first << ", bit " << bit;
        }
    }
}

TEST(YsfPayload, ShortBuffersAreRefused) {
    const std::vector<std::uint8_t> ten(10, ' ');
    const std::vector<std::uint8_t> twenty(20, ' ');
    std::vector<std::uint8_t> frame106(106, 0x77);
    std::vector<std::uint8_t> frame110(110, 0x77);
    std::vector<std::uint8_t> frame119(119, 0x77);
    std::vector<std::uint8_t> frame120(120, 0x77);
    struct Case {
        const char* name;
        bool result;
    };
    // Every writer runs as the array is built. VD mode 2 ends at byte 30 + 72 + 4 = 106, channel 1
    // at 110, and channel 2 and the header at 119, so each frame here is one byte short.
    const Case cases[] = {
        {"VD2 frame of 106", ysfpayload::writeVDMmode2Data(frame106, ten)},
        {"VD2 dt of 9", ysfpayload::writeVDMmode2Data(frame120, std::span(ten).first(9))},
        {"FR1 frame of 110", ysfpayload::writeDataFRModeData1(twenty, frame110)},
        {"FR1 dt of 19", ysfpayload::writeDataFRModeData1(std::span(twenty).first(19), frame120)},
        {"FR2 frame of 119", ysfpayload::writeDataFRModeData2(twenty, frame119)},
        {"header frame of 119", ysfpayload::writeHeader(frame119, twenty, twenty)},
        {"header csd2 of 19",
         ysfpayload::writeHeader(frame120, twenty, std::span(twenty).first(19))},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.result) << c.name;
    }
    // Frames given to refused calls, including frame120, must still hold only 0x77.
    for (const auto* frame : {&frame106, &frame110, &frame119, &frame120}) {
        EXPECT_EQ(*frame, std::vector<std::uint8_t>(frame->size(), 0x77))
            << "frame of " << frame->size() << " untouched";
    }

    // Readers: a frame that would pass at full length is refused when cut.
    std::vector<std::uint8_t> good(120, 0);
    ASSERT_TRUE(ysfpayload::writeHeader(good, twenty, twenty));
    YSFPayload reader;
    std::vector<std::uint8_t> dt;
    // Channel 1 needs 111 bytes and channel 2 needs 120, so these cuts are one byte short.
    EXPECT_FALSE(reader.readDataFRModeData1(std::span(good).first(110), dt));
    EXPECT_FALSE(reader.readDataFRModeData2(std::span(good).first(119), dt));
    // Refused readers append nothing.
    EXPECT_TRUE(dt.empty());
    EXPECT_FALSE(reader.processheaderdata(std::span(good).first(119)));
    std::vector<std::uint8_t> vd2(120, 0);
    ASSERT_TRUE(ysfpayload::writeVDMmode2Data(vd2, ten));
    std::array<std::uint8_t, 10> out{};
    EXPECT_FALSE(reader.readDataVDModeData2(std::span(vd2).first(106), out));
    // An output of nine entries cannot hold the ten decoded bytes.
    EXPECT_FALSE(reader.readDataVDModeData2(vd2, std::span(out).first(9)));
    // 107 bytes reach the channel's last byte at 106, which is enough.
    EXPECT_TRUE(reader.readDataVDModeData2(std::span(vd2).first(107), out));
}

}  // namespace
