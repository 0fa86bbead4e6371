/*
 * Tests YSFDBuilder by building header, voice and terminator packets and reading them back with
 * receiver-side codecs: the YSFFICH decoder, YSFPayload readers and utils_ysf extraction. The
 * checks rely on fixed packet offsets: the tag at 0, ten-byte callsign fields at 4, 14 and 24, the
 * sequence byte at 34, header data from 35, the FICH area from 40 and the payload from 65.
 * Sequence and frame number carry over between calls on one builder, so the order of build_header,
 * build_voice and build_terminator in each test decides the expected values. The constructor's
 * protocol and room arguments decide the FICH SQ value and, for XLX, the gateway field.
 */
#include "voice/ysfd_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "coding/ysffich.h"
#include "coding/ysfpayload.h"
#include "net/utils_ysf.h"

namespace {

using Packet = YSFDBuilder::Packet;

// Parses whitespace-separated hex tokens and stops at the first token that does not parse, so "D4
// 71" gives {0xD4, 0x71}; the cast keeps only the low byte of each value.
std::vector<std::uint8_t> hex(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> out;
    unsigned value = 0;
    while (in >> std::hex >> value) {
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

// Reads n bytes from offset as text; the default of 10 is the width of a callsign field. There is
// no bounds check, so offset + n must stay inside the packet.
std::string text_at(const Packet& packet, std::size_t offset, std::size_t n = 10) {
    return {packet.begin() + static_cast<std::ptrdiff_t>(offset),
            packet.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

std::vector<std::uint8_t> bytes_at(const Packet& packet, std::size_t offset, std::size_t n) {
    return {packet.begin() + static_cast<std::ptrdiff_t>(offset),
            packet.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

// Yields 64 distinct bytes 0x40 to 0x7F (ambe[63] is 0x7F), so any byte moved to the wrong place
// shows up in a comparison.
std::vector<std::uint8_t> ambe_bytes() {
    std::vector<std::uint8_t> ambe(64);
    for (std::size_t i = 0; i < ambe.size(); ++i) {
        ambe[i] = static_cast<std::uint8_t>(0x40 + i);
    }
    return ambe;
}

// The FICH of a packet, decoded by a receiver's own codec.
struct Fich {
    // Whether decode returned a value; the other fields are read from the codec whether or not it
    // did.
    bool ok;
    unsigned fi, fn, ft, dt, cs, cm, sq;
    bool sql, dev, voip;
};

// The FICH area starts at packet byte 40. The getters are called even when decode fails, so check
// ok before trusting the other fields.
Fich decode_fich(const Packet& packet) {
    ysffich::YSFFICH fich;
    const bool ok = fich.decode(std::span(packet).subspan(40)).has_value();
    return {ok,           fich.getFI(), fich.getFN(),  fich.getFT(),  fich.getDT(),  fich.getCS(),
            fich.getCM(), fich.getSQ(), fich.getSQL(), fich.getDev(), fich.getVoIP()};
}

// The VD mode 2 data channel of a voice packet, read back.
std::string voice_dch(const Packet& packet) {
    ysfpayload::YSFPayload reader;
    std::array<std::uint8_t, 10> dt{};
    // The data channel is read from the span starting at byte 35. A failed check returns "<bad
    // check>", which then shows in the failing expectation instead of stray bytes.
    if (!reader.readDataVDModeData2(std::span(packet).subspan(35), dt)) {
        return "<bad check>";
    }
    return {dt.begin(), dt.end()};
}

// These three coded 25-byte FICH areas serve both as expected packet bytes and as inputs for the
// decoder thread in the two-thread test.
const std::string kHeaderArea =
    "11 6D 38 DC EC 22 01 FF 30 0E D0 72 82 78 EC 60 33 00 86 71 7D 5C 20 A6 6F";
const std::string kVoiceFn2Area =
    "20 6D 38 44 68 ED 81 FF E7 98 9B F2 82 E4 54 2F F3 03 FB C8 F9 5C 21 38 3C";
const std::string kTerminatorArea =
    "D2 C5 78 3C 03 63 ED BC E6 7D 9C 71 60 72 83 EA 61 E3 01 CC BE 8F D2 9A 5C";

// With the source callsign made of asterisks and no serial, both header texts are twenty
// asterisks, whose coded blocks are known.
TEST(YsfdBuilder, HeaderPacketByteForByte) {
    YSFDBuilder builder("GATEWAY", "**********");
    const Packet packet = builder.build_header("EA1ABC", "");
    EXPECT_EQ(text_at(packet, 0, 4), "YSFD");
    EXPECT_EQ(text_at(packet, 4), "GATEWAY   ");
    EXPECT_EQ(text_at(packet, 14), "EA1ABC    ");
    EXPECT_EQ(text_at(packet, 24), "ALL       ");
    // The header always takes sequence 0, and bytes 35 to 39 hold the same five bytes that the
    // terminator test expects.
    EXPECT_EQ(packet[34], 0);
    EXPECT_EQ(bytes_at(packet, 35, 5), hex("D4 71 C9 63 4D"));
    EXPECT_EQ(bytes_at(packet, 40, 25), hex(kHeaderArea));
    const std::vector<std::uint8_t> half =
        hex("F3 F8 CF 1B BB 53 11 AF E6  04 A5 E0 77 FC 5B 26 FF 88  9E 9E 2C D3 63 BD C3 9C 75 "
            "53 5C 6E 3E E8 A4 84 24 8F  25 98 C0 D5 57 0E 25 DA 1B");
    // The payload is five 18-byte blocks from byte 65, and both 9-byte halves of each block must
    // match the same expected slice. For example, block 2 is checked at 101 and again at 110.
    for (std::size_t r = 0; r < 5; ++r) {
        const std::vector<std::uint8_t> nine(half.begin() + 9 * r, half.begin() + 9 * r + 9);
        EXPECT_EQ(bytes_at(packet, 65 + 18 * r, 9), nine) << "block " << r << " channel 1";
        EXPECT_EQ(bytes_at(packet, 74 + 18 * r, 9), nine) << "block " << r << " channel 2";
    }
}

TEST(YsfdBuilder, HeaderTextsReadBack) {
    struct Case {
        const char* name;
        std::string serial;
        std::string dest;
    };
    // An empty or blank serial falls back to ten asterisks. A short serial is padded with spaces
    // and one longer than ten bytes is cut to ten.
    const Case cases[] = {
        {"serial", "E0123", "E0123     "},
        {"empty serial", "", "**********"},
        {"blank serial", "   ", "**********"},
        {"long serial", "ABCDEFGHIJKL", "ABCDEFGHIJ"},
    };
    for (const Case& c : cases) {
        YSFDBuilder builder("GW", "EA1SRC");
        // An empty talker makes the builder use its source callsign, both in field 14 and in all
        // three other header texts.
        const Packet packet = builder.build_header("", c.serial);
        EXPECT_EQ(text_at(packet, 14), "EA1SRC    ") << c.name << ": empty talker, the source";
        ysfpayload::YSFPayload reader;
        EXPECT_TRUE(reader.processheaderdata(std::span(packet).subspan(35))) << c.name;
        EXPECT_EQ(reader.dest(), c.dest) << c.name;
        EXPECT_EQ(reader.source(), "EA1SRC    ") << c.name;
        EXPECT_EQ(reader.downlink(), "EA1SRC    ") << c.name;
        EXPECT_EQ(reader.uplink(), "EA1SRC    ") << c.name;
        const Fich fich = decode_fich(packet);
        EXPECT_TRUE(fich.ok && fich.fi == 0 && fich.fn == 0 && fich.ft == 6) << c.name;
    }
}

TEST(YsfdBuilder, TransmissionSequence) {
    YSFDBuilder builder("GW", "EA1SRC");
    const std::vector<std::uint8_t> ambe = ambe_bytes();
    std::vector<Packet> packets;
    packets.push_back(builder.build_header("EA1ABC", "E01"));
    for (int i = 0; i < 8; ++i) {
        packets.push_back(builder.build_voice(ambe, 0xF7, "EA1ABC", "E01"));
    }
    packets.push_back(builder.build_terminator());

    struct Expect {
        unsigned seq, fi, fn, ft;
    };
    // The sequence rises by 2 per packet. Voice FN runs 0 to 6 and then wraps to 0 on the eighth
    // voice packet. The terminator takes sequence 18 with the low bit set, FI 2 and FT 7, while
    // the header and voice packets use FT 6.
    const Expect expected[] = {
        {0, 0, 0, 6},  {2, 1, 0, 6},  {4, 1, 1, 6},  {6, 1, 2, 6},  {8, 1, 3, 6},
        {10, 1, 4, 6}, {12, 1, 5, 6}, {14, 1, 6, 6}, {16, 1, 0, 6}, {18 | 1, 2, 0, 7},
    };
    ASSERT_EQ(packets.size(), std::size(expected));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Fich fich = decode_fich(packets[i]);
        ASSERT_TRUE(fich.ok) << "packet " << i;
        EXPECT_EQ(packets[i][34], expected[i].seq) << "packet " << i;
        EXPECT_EQ(fich.fi, expected[i].fi) << "packet " << i;
        EXPECT_EQ(fich.fn, expected[i].fn) << "packet " << i;
        EXPECT_EQ(fich.ft, expected[i].ft) << "packet " << i;
        // A builder made without protocol or room gives CS 2, CM 1, DT 2 and SQ 0 in every packet.
        EXPECT_EQ(fich.cs, 2U) << "packet " << i;
        EXPECT_EQ(fich.cm, 1U) << "packet " << i;
        EXPECT_EQ(fich.dt, 2U) << "packet " << i;
        EXPECT_EQ(fich.sq, 0U) << "packet " << i;
        EXPECT_FALSE(fich.sql || fich.dev || fich.voip) << "packet " << i;
    }
    // Voice FN 2 and the terminator have the coded FICH areas known bit for bit.
    EXPECT_EQ(bytes_at(packets[3], 40, 25), hex(kVoiceFn2Area));
    EXPECT_EQ(bytes_at(packets[9], 40, 25), hex(kTerminatorArea));
}

TEST(YsfdBuilder, SequenceWrapsAfter128VoicePackets) {
    YSFDBuilder builder("GW", "EA1SRC");
    builder.build_header("EA1ABC", "");
    const std::vector<std::uint8_t> ambe = ambe_bytes();
    Packet packet{};
    // The header takes sequence 0, so 127 voice packets reach 127 × 2 = 254. The 128th would be
    // 256, which wraps to 0 in the byte.
    for (int i = 0; i < 127; ++i) {
        packet = builder.build_voice(ambe);
    }
    EXPECT_EQ(packet[34], 254);
    packet = builder.build_voice(ambe);
    EXPECT_EQ(packet[34], 0) << "128th voice packet";
    packet = builder.build_voice(ambe);
    EXPECT_EQ(packet[34], 2);
}

TEST(YsfdBuilder, FreshBuilderVoiceStartsAtSequenceTwoFrameOne) {
    YSFDBuilder builder("GW", "EA1SRC");
    // Without a header, the first voice packet still gets sequence 2, but its frame number is 1
    // rather than the 0 it gets after build_header.
    const Packet packet = builder.build_voice(ambe_bytes());
    EXPECT_EQ(packet[34], 2);
    EXPECT_EQ(decode_fich(packet).fn, 1U);
}

TEST(YsfdBuilder, VoiceChannelMapping) {
    YSFDBuilder builder("GW", "EA1SRC");
    builder.build_header("", "");
    const std::vector<std::uint8_t> ambe = ambe_bytes();
    const Packet packet = builder.build_voice(ambe, 0xF7, "EA1ABC", "");
    // The offsets checked here fit five 18-byte blocks, each made of a 5-byte data part and 13
    // voice bytes: 13 × 5 = 65 is the leading byte plus 64 AMBE bytes. So block 0 carries 0xF7 at
    // 70 and ambe[0..11] at 71 to 82, and the last block ends with ambe[63] at 154.
    EXPECT_EQ(packet[70], 0xF7);
    EXPECT_EQ(bytes_at(packet, 71, 12), std::vector<std::uint8_t>(ambe.begin(), ambe.begin() + 12));
    EXPECT_EQ(packet[154], ambe[63]);
    std::vector<std::uint8_t> vch{0xF7};
    vch.insert(vch.end(), ambe.begin(), ambe.end());
    EXPECT_EQ(utils_ysf::extract_ambe_from_ysfd(packet), vch);

    // Input shorter than 64 bytes is padded with zeros up to 64, after the leading byte.
    const Packet short_voice = builder.build_voice(std::vector<std::uint8_t>{1, 2, 3}, 0x10);
    std::vector<std::uint8_t> padded{0x10, 1, 2, 3};
    padded.resize(65, 0);
    EXPECT_EQ(utils_ysf::extract_ambe_from_ysfd(short_voice), padded);

    std::vector<std::uint8_t> longer = ambe;
    longer.push_back(0xAA);
    const Packet long_voice = builder.build_voice(longer, 0x10);
    EXPECT_EQ(long_voice[154], ambe[63]) << "bytes past 64 are not carried";
}

TEST(YsfdBuilder, DataChannelChosenByFrameNumber) {
    YSFDBuilder builder("GW", "EA1SRC");
    builder.build_header("EA1ABC", "");
    const std::vector<std::uint8_t> ambe = ambe_bytes();
    // The frame number picks the data channel text: FN 0 carries the serial (asterisks here), FN 1
    // the source, FN 2 to 5 spaces, and FN 6 the FT70D1 constant.
    const std::string ft70d1(YSFDBuilder::FT70D1.begin(), YSFDBuilder::FT70D1.end());
    const std::string expected[] = {"**********", "EA1SRC    ", "          ", "          ",
                                    "          ", "          ", ft70d1};
    for (unsigned fn = 0; fn < 7; ++fn) {
        const Packet packet = builder.build_voice(ambe, 0xF7, "", "");
        EXPECT_EQ(voice_dch(packet), expected[fn]) << "FN " << fn;
        // A blank talker passed to build_voice also falls back to the source callsign in field 14.
        EXPECT_EQ(text_at(packet, 14), "EA1SRC    ") << "FN " << fn << ": blank talker";
    }
    // Coded blocks known bit for bit: asterisks at FN 0 (no serial), spaces at FN 2.
    YSFDBuilder again("GW", "EA1SRC");
    again.build_header("", "");
    const Packet fn0 = again.build_voice(ambe);
    again.build_voice(ambe);
    const Packet fn2 = again.build_voice(ambe);
    const std::vector<std::uint8_t> asterisks =
        hex("E7 7B FC 86 E1  48 53 58 79 6D  A9 F0 EB FD CE  18 FB 30 1A 57  34 DF 19 46 E0");
    const std::vector<std::uint8_t> spaces =
        hex("F8 93 63 6E 4E  6A 2C FA 06 E8  97 79 15 74 D5  3F 01 17 E0 E7  DC 40 F1 D9 2C");
    for (std::size_t r = 0; r < 5; ++r) {
        EXPECT_EQ(
            bytes_at(fn0, 65 + 18 * r, 5),
            std::vector<std::uint8_t>(asterisks.begin() + 5 * r, asterisks.begin() + 5 * r + 5))
            << "FN 0 block " << r;
        EXPECT_EQ(bytes_at(fn2, 65 + 18 * r, 5),
                  std::vector<std::uint8_t>(spaces.begin() + 5 * r, spaces.begin() + 5 * r + 5))
            << "FN 2 block " << r;
    }

    YSFDBuilder with_serial("GW", "EA1SRC");
    with_serial.build_header("", "E0123");
    // A serial passed to build_voice appears in the FN 0 data channel, padded to ten bytes.
    EXPECT_EQ(voice_dch(with_serial.build_voice(ambe, 0, "", "E0123")), "E0123     ");
}

TEST(YsfdBuilder, TerminatorSwapsCallsignsAndHasNoPayload) {
    YSFDBuilder builder("GATEWAY", "EA1SRC");
    builder.build_header("EA1ABC", "");
    builder.build_voice(ambe_bytes(), 0xF7, "EA1ABC");
    // The terminator swaps the callsigns, putting the source at 4 and the gateway at 14. Its
    // sequence is 4 because the header took 0 and the voice packet took 2. All 90 payload bytes
    // are zero.
    const Packet packet = builder.build_terminator();
    EXPECT_EQ(text_at(packet, 0, 4), "YSFD");
    EXPECT_EQ(text_at(packet, 4), "EA1SRC    ");
    EXPECT_EQ(text_at(packet, 14), "GATEWAY   ");
    EXPECT_EQ(text_at(packet, 24), "ALL       ");
    EXPECT_EQ(packet[34], 4 | 1) << "sequence 4 with the end bit";
    EXPECT_EQ(bytes_at(packet, 35, 5), hex("D4 71 C9 63 4D"));
    EXPECT_EQ(bytes_at(packet, 65, 90), std::vector<std::uint8_t>(90, 0));
    EXPECT_EQ(builder.fn(), 0U) << "the terminator leaves the frame number";

    // update_source changes the source used by packets built after the call.
    builder.update_source("EA9NEW");
    EXPECT_EQ(text_at(builder.build_terminator(), 4), "EA9NEW    ");
}

TEST(YsfdBuilder, SqCarriesTheFcsRoomOrTheXlxModule) {
    struct Case {
        const char* protocol;
        const char* room;
        unsigned sq;
    };
    // FCS takes a decimal room as SQ, whatever the case of the protocol; non-digit or negative
    // rooms give 0, and "200" gives 72, which is 200 − 128. XLX maps module A to J onto 10 to 19
    // in either case, so B gives 11. YSF always gives 0.
    const Case cases[] = {
        {"FCS", "17", 17}, {"fcs", "05", 5}, {"FCS", "", 0},   {"FCS", "1a", 0},
        {"FCS", "-3", 0},  {"YSF", "17", 0}, {"YSF", "B", 0},  {"FCS", "200", 72},
        {"XLX", "", 0},    {"XLX", "A", 10}, {"xlx", "b", 11}, {"XLX", "J", 19},
    };
    for (const Case& c : cases) {
        YSFDBuilder builder("GW", "EA1SRC", c.protocol, c.room);
        const std::string name = std::string(c.protocol) + " room '" + c.room + "'";
        // The same SQ must appear in the header, voice and terminator packets, with the SQL flag
        // clear in each.
        const Packet packets[] = {builder.build_header("EA1ABC", ""),
                                  builder.build_voice(ambe_bytes()), builder.build_terminator()};
        for (const Packet& packet : packets) {
            const Fich fich = decode_fich(packet);
            EXPECT_TRUE(fich.ok) << name;
            EXPECT_EQ(fich.sq, c.sq) << name;
            EXPECT_FALSE(fich.sql) << name;
        }
    }
}

TEST(YsfdBuilder, XlxModuleMustBeALetterAToJ) {
    // For XLX, the constructor throws invalid_argument for anything other than one letter from A
    // to J, including letters past J, digits, two letters and a leading space.
    for (const char* room : {"K", "Z", "17", "AB", " B", "-"}) {
        EXPECT_THROW(YSFDBuilder("GW", "EA1SRC", "XLX", room), std::invalid_argument) << room;
    }
}

TEST(YsfdBuilder, XlxGatewayFieldIsThePlainCallsign) {
    // Under XLX, the gateway field reads EA3CCC rather than the configured "ea3ccc-7". That holds
    // in the header and voice packets and in field 14 of the terminator, where the callsigns are
    // swapped.
    YSFDBuilder builder("ea3ccc-7", "EA3CCC", "XLX", "B");
    EXPECT_EQ(text_at(builder.build_header("EA3CCC", ""), 4), "EA3CCC    ");
    EXPECT_EQ(text_at(builder.build_voice(ambe_bytes()), 4), "EA3CCC    ");
    EXPECT_EQ(text_at(builder.build_terminator(), 14), "EA3CCC    ");
    // Other protocols keep the gateway as configured.
    YSFDBuilder ysf("ea3ccc-7", "EA3CCC", "YSF");
    EXPECT_EQ(text_at(ysf.build_header("EA3CCC", ""), 4), "ea3ccc-7  ");
}

TEST(YsfdBuilder, CallsignFields) {
    struct Case {
        const char* name;
        std::string text;
        std::string field;
    };
    // callsign_field pads to ten bytes with spaces and cuts at ten, but it never splits a
    // multi-byte character. "EA1ABC/12" is nine bytes, and the two-byte character would make
    // eleven, so the character is dropped and one space pads the field.
    const Case cases[] = {
        {"short", "EA1ABC", "EA1ABC    "},
        {"empty", "", "          "},
        {"exact", "EA1ABC/123", "EA1ABC/123"},
        {"cut", "EA1ABC/1234", "EA1ABC/123"},
        {"multi-byte character kept whole", "EA1ABC/12\xC3\xA9", "EA1ABC/12 "},
    };
    for (const Case& c : cases) {
        const auto field = YSFDBuilder::callsign_field(c.text);
        EXPECT_EQ(std::string(field.begin(), field.end()), c.field) << c.name;
    }
}

// One thread builds a transmission's packets with the builder's own FICH record while another
// decodes received FICHs with a codec of its own. Neither disturbs the other.
TEST(YsfdBuilder, BuildingAndDecodingOnTwoThreads) {
    // The builder makes nine packets per round (a header, seven voice packets and a terminator),
    // so the decoder's rounds × 9 = 540 decodes match its count. The builder is reused across
    // rounds, so the fn != fn check relies on each header bringing the next voice packet back to
    // FN 0.
    constexpr int rounds = 60;
    const std::vector<std::uint8_t> areas[] = {hex(kHeaderArea), hex(kVoiceFn2Area),
                                               hex(kTerminatorArea)};
    const unsigned fis[] = {0, 1, 2};
    std::atomic<int> build_errors{0};
    std::atomic<int> decode_errors{0};

    std::thread builder_thread([&] {
        YSFDBuilder builder("GW", "EA1SRC", "FCS", "9");
        const std::vector<std::uint8_t> ambe = ambe_bytes();
        for (int round = 0; round < rounds; ++round) {
            const Packet header = builder.build_header("EA1ABC", "");
            Fich fich = decode_fich(header);
            if (!fich.ok || fich.fi != 0 || fich.sq != 9) {
                ++build_errors;
            }
            for (unsigned fn = 0; fn < 7; ++fn) {
                fich = decode_fich(builder.build_voice(ambe, 0xF7));
                if (!fich.ok || fich.fi != 1 || fich.fn != fn || fich.sq != 9) {
                    ++build_errors;
                }
            }
            fich = decode_fich(builder.build_terminator());
            if (!fich.ok || fich.fi != 2 || fich.ft != 7) {
                ++build_errors;
            }
        }
    });
    std::thread decoder_thread([&] {
        ysffich::YSFFICH receiver;
        for (int round = 0; round < rounds * 9; ++round) {
            // k cycles 0, 1, 2, pairing each stored area with its expected FI in fis.
            const std::size_t k = static_cast<std::size_t>(round) % 3;
            // One receiver is reused for all decodes, so each decode must give its result without
            // depending on earlier calls.
            if (!receiver.decode(areas[k]).has_value() || receiver.getFI() != fis[k]) {
                ++decode_errors;
            }
        }
    });
    builder_thread.join();
    decoder_thread.join();
    // The counters are read only after both joins, so every increment from both threads is
    // counted.
    EXPECT_EQ(build_errors.load(), 0);
    EXPECT_EQ(decode_errors.load(), 0);
}

}  // namespace
