// Control packets of the reflector protocols, byte for byte.

#include "net/ysf_packets.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Copies the packet's bytes into a string, so expected layouts can be written as text and each
// substr offset counts bytes.
std::string as_text(const ysf_packets::Packet& packet) {
    return {packet.begin(), packet.end()};
}

// Writes each byte as two lower-case hex digits, high nibble first; for example, 0x5A gives "5a".
// This matches how the digest literals below are written.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

TEST(YsfPackets, CallsignFieldIsPaddedAndCutToTen) {
    struct Case {
        const char* callsign;
        const char* field;
    };
    // The field is always ten bytes. Shorter callsigns get blanks on the right, longer ones are
    // cut after byte ten, and an empty one gives ten blanks. Poll ("YSFP") and BrandMeister login
    // ("YSFL") share the same field.
    const Case cases[] = {
        {"EA1ABC", "EA1ABC    "},
        {"EA1ABC-12345", "EA1ABC-123"},
        {"", "          "},
        {"LU1ABCDEFGH", "LU1ABCDEFG"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(as_text(ysf_packets::poll_packet(c.callsign)), std::string("YSFP") + c.field)
            << c.callsign;
        EXPECT_EQ(as_text(ysf_packets::bm_login_packet(c.callsign)), std::string("YSFL") + c.field)
            << c.callsign;
    }
}

TEST(YsfPackets, FieldIsNeverCutInsideAUtf8Character) {
    // "Ñ" is two bytes: a cut at 10 bytes would split it, so it moves out whole.
    EXPECT_EQ(ysf_packets::fixed_field("EA1ABCDEF\xC3\x91", 10), "EA1ABCDEF ");
    // When the width leaves room for the two-byte character, it is kept and the rest is padded: 2
    // + 2 bytes plus two blanks make 6.
    EXPECT_EQ(ysf_packets::fixed_field("EA\xC3\x91", 6), "EA\xC3\x91  ");
}

TEST(YsfPackets, PollAndUnlink) {
    // A 4-byte tag plus the 10-byte callsign field gives 14 bytes. The unlink packet carries only
    // its tag.
    EXPECT_EQ(as_text(ysf_packets::poll_packet("EA1ABC")), "YSFPEA1ABC    ");
    EXPECT_EQ(ysf_packets::poll_packet("EA1ABC").size(), 14u);
    EXPECT_EQ(as_text(ysf_packets::unlink_packet()), "YSFU");
}

TEST(YsfPackets, FcsRoomOptionsForRoom05) {
    // 50 bytes = 4 tag + 10 callsign + "05;" + 33 blanks. The room is followed by ';' and padded
    // to 36 bytes.
    const auto packet = ysf_packets::room_options_packet("EA1ABC", "05");
    ASSERT_EQ(packet.size(), 50u);
    EXPECT_EQ(as_text(packet), "YSFOEA1ABC    05;" + std::string(33, ' '));
}

TEST(YsfPackets, StationInformationLayout) {
    // The expected layout is: tag 0–3, callsign 4–13 (the "-7" is kept), receive Hz 14–22,
    // transmit Hz 23–31, locator 32–37, web field 38–57, a 12-byte text 58–69, and the room padded
    // to ten at 70–79.
    const auto packet =
        ysf_packets::station_info_packet("EA1ABC-7", "145.525", "-000.600000", "IN80DO", "2141234");
    ASSERT_EQ(packet.size(), 80u);
    const std::string text = as_text(packet);
    EXPECT_EQ(text.substr(0, 4), "YSFI");
    EXPECT_EQ(text.substr(4, 10), "EA1ABC-7  ");
    EXPECT_EQ(text.substr(14, 9), "145525000");
    // Transmit is receive plus offset: 145525000 − 600000 = 144925000 Hz.
    EXPECT_EQ(text.substr(23, 9), "144925000");
    EXPECT_EQ(text.substr(32, 6), "IN80DO");
    EXPECT_EQ(text.substr(38, 20), ysf_packets::fixed_field(ysf_packets::STATION_WEB, 20));
    EXPECT_EQ(text.substr(58, 12), "Tarnvale    ");
    EXPECT_EQ(text.substr(70, 10), "2141234   ");
}

TEST(YsfPackets, StationInformationFrequencies) {
    struct Case {
        const char* name;
        const char* freq;
        const char* offset;
        const char* rx;
        const char* tx;
    };
    // MHz text is scaled to whole Hz and written as at most nine digits. "1296" becomes
    // 1296000000, whose first nine digits are kept. An empty or blank offset counts as zero.
    // "+7.6" adds 7600000 to 430100000. Sub-hertz fractions are dropped, and "0.5" gives 500000
    // padded with three blanks.
    const Case cases[] = {
        {"repeater shift down", "145.525", "-000.600000", "145525000", "144925000"},
        {"23 cm cut to nine digits", "1296", "+000.000000", "129600000", "129600000"},
        {"empty offset", "438.800", "", "438800000", "438800000"},
        {"blank offset", "438.800", "  ", "438800000", "438800000"},
        {"shift up with blanks", " 430.100 ", "+7.6", "430100000", "437700000"},
        {"fraction dropped", "144.0000009", "", "144000000", "144000000"},
        {"short number padded", "0.5", "", "500000   ", "500000   "},
    };
    for (const auto& c : cases) {
        const std::string text =
            as_text(ysf_packets::station_info_packet("EA1ABC", c.freq, c.offset, "", ""));
        EXPECT_EQ(text.substr(14, 9), c.rx) << c.name;
        EXPECT_EQ(text.substr(23, 9), c.tx) << c.name;
    }
}

TEST(YsfPackets, StationInformationRefusesTextThatIsNotANumber) {
    struct Case {
        const char* freq;
        const char* offset;
    };
    // Each of these throws invalid_argument: non-numbers, an empty frequency (an empty offset is
    // accepted above), a comma decimal point, a unit suffix, nan, inf and a doubled sign.
    const Case cases[] = {
        {"abc", "+000.000000"}, {"", "+000.000000"}, {"145,525", ""}, {"145.525", "x"},
        {"145.525MHz", ""},     {"nan", ""},         {"inf", ""},     {"+-145", ""},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(ysf_packets::station_info_packet("EA1ABC", c.freq, c.offset, "", ""),
                     std::invalid_argument)
            << "freq '" << c.freq << "' offset '" << c.offset << "'";
    }
}

TEST(YsfPackets, Sha256KnownVector) {
    const std::string abc = "abc";
    // "abc" with its expected digest is the standard SHA-256 check for the hash used in
    // BrandMeister authentication.
    const auto digest = ysf_packets::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
    EXPECT_EQ(hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(YsfPackets, BrandMeisterAuthenticationAndOptions) {
    const std::uint8_t key[] = {0x5A, 0x12, 0xC3, 0x7E};
    // 46 bytes = the 14-byte "YSFK" header with callsign, then a 32-byte SHA-256 digest.
    const auto auth = ysf_packets::bm_auth_packet("EA1ABC", key, "passw0rd");
    ASSERT_EQ(auth.size(), 46u);
    EXPECT_EQ(as_text(auth).substr(0, 14), "YSFKEA1ABC    ");
    // SHA-256 of the four key bytes followed by the password.
    EXPECT_EQ(hex(std::span(auth).subspan(14)),
              "a7256c366475dc2a9b7907b3e7aeaa345b2fefe6aab5cc404e0e740a5a37f57d");

    // The options packet appends "group=" and the room after the callsign field, with no padding:
    // 4 + 10 + 9 = 23 bytes.
    const auto options = ysf_packets::bm_options_packet("EA1ABC", "214");
    EXPECT_EQ(as_text(options), "YSFOEA1ABC    group=214");
    EXPECT_EQ(options.size(), 23u);
}

}  // namespace

namespace {

TEST(YsfPackets, XlxCallsignIsPlain) {
    struct Case {
        const char* configured;
        const char* plain;
    };
    // The XLX form is trimmed and upper-cased, and everything from the first '-' is cut. So
    // "lu1abc-10-2" and "EA3CCC-" both lose their suffix, unlike the station-information callsign.
    const Case cases[] = {
        {"ea3ccc-7", "EA3CCC"}, {"EA3CCC", "EA3CCC"},      {" ea3ccc ", "EA3CCC"},
        {"EA3CCC-", "EA3CCC"},  {"lu1abc-10-2", "LU1ABC"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ysf_packets::xlx_callsign(c.configured), c.plain) << "'" << c.configured << "'";
    }
}

TEST(YsfPackets, XlxModuleIsDgIdTenPlusLetter) {
    struct Case {
        const char* room;
        std::optional<unsigned> dg_id;
    };
    // An empty room means no module and gives nullopt. A single letter A–J, in either case, maps
    // to 10 plus its position, so "B" gives 11 and "J" gives 19.
    const Case cases[] = {
        {"", std::nullopt}, {"A", 10u}, {"B", 11u}, {"b", 11u}, {"J", 19u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ysf_packets::xlx_module_dg_id(c.room), c.dg_id) << "'" << c.room << "'";
    }
    // Letters after J, digits, two letters, a blank and a multi-byte character all throw rather
    // than map to a DG-ID.
    for (const char* room : {"K", "Z", "1", "AB", " ", "Ñ"}) {
        EXPECT_THROW(ysf_packets::xlx_module_dg_id(room), std::invalid_argument) << room;
    }
}

}  // namespace
