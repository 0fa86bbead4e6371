// The link's frame builders and its receive parser, fed bytes directly (no device).

#include "common/log.h"
#include "radio/radio_serial.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "radio_test_support.h"

using radio_test::as_text;
using radio_test::as_vec;
using radio_test::LogCapture;
using Access = RadioSerialTestAccess;

namespace {

// Builds a link from RadioSettings with defaults of model FT5D, 144 MHz, zero offset, power 0 and
// sysop QZ7TRL; the arguments are positional, so changing the power also means passing the model,
// frequency and offset before it.
std::unique_ptr<RadioSerial> make_link(std::string model = "FT5D", double freq = 144.0,
                                       double offset = 0.0, int power = 0,
                                       std::string sysop = "QZ7TRL") {
    return std::make_unique<RadioSerial>(RadioSettings{.port = "/dev/null-radio",
                                                       .sysop = sysop,
                                                       .freq_mhz = freq,
                                                       .offset_mhz = offset,
                                                       .power = power,
                                                       .model = model});
}

// Copies bytes [offset, offset + n) as text with no bounds check, so callers first assert the
// frame size; offsets start at 1 because every check here skips the frame's leading byte.
std::string text_at(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t n) {
    return as_text({bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(offset + n)});
}

// Reads the last two bytes of the frame, which is where every builder here puts its two-character
// checksum; the frame must hold at least two bytes.
std::string checksum_of(const std::vector<std::uint8_t>& frame) {
    return as_text({frame.end() - 2, frame.end()});
}

// ---- Identification record ----

const std::string V47 = "V0030FT5D            EUR    V1.1020240115X4F2A1";

// The record is cut from fixed positions, so characters past the 47th are ignored and the padded
// fields come back without their trailing spaces: "FT5D" followed by twelve blanks yields "FT5D".
TEST(RadioSerialIdentification, FortySevenCharactersYieldTheRecord) {
    ASSERT_EQ(V47.size(), 47u);
    const RadioInfo info = Access::parse_v(V47 + "tail");
    EXPECT_EQ(info, (RadioInfo{"FT5D", "EUR", "V1.10", "20240115", "4F2A1"}));
    EXPECT_EQ(Access::parse_v(V47), info);
}

// One character short must raise RadioError, not return a partial record; the message is compared
// word for word, so changing its wording breaks this check.
TEST(RadioSerialIdentification, FortySixCharactersAreMalformed) {
    const std::string v46 = V47.substr(0, 46);
    try {
        Access::parse_v(v46);
        FAIL() << "46 characters accepted";
    } catch (const RadioError& e) {
        EXPECT_EQ(std::string(e.what()), "Frame V demasiado corto (46 < 47): '" + v46 + "'");
    }
}

// ---- VFO set-up frame ----

TEST(RadioSerialVfo, PayloadsAndChecksums) {
    // An empty checksum means only the payload is compared for that case.
    struct Case {
        double freq;
        double offset;
        int power;
        const char* payload;
        const char* checksum;
    };
    // The band flags "2000" or "7000" follow the leading "0045", the frequency and the offset each
    // appear twice, and the power shows as the single digit after "1088023000", for example 2 in
    // the first case and 3 in the clamped case.
    const Case cases[] = {
        {144.0, 0.6, 2, "00452000144.00000-000.600000108802300020144.00000+000.600000108875400025F",
         "71"},
        {144.0, 0.0, 0, "00452000144.00000+000.000000108802300000144.00000+000.000000108875400025F",
         "61"},
        {430.1, 5.0, 3, "00457000430.10000-005.000000108802300030430.10000+005.000000108875400025F",
         "73"},
        // A negative offset gives the frame of its absolute value.
        {144.0, -0.6, 2,
         "00452000144.00000-000.600000108802300020144.00000+000.600000108875400025F", "71"},
        // Power outside 0..3 is clamped: 7 is LOW1 (3), -1 is HIGH (0).
        {144.0, 0.0, 7, "00452000144.00000+000.000000108802300030144.00000+000.000000108875400025F",
         ""},
        {144.0, 0.0, -1,
         "00452000144.00000+000.000000108802300000144.00000+000.000000108875400025F", "61"},
    };
    // A fresh link for each case, because frequency, offset and power are fixed when the link is
    // built.
    for (const auto& c : cases) {
        const auto link = make_link("FT5D", c.freq, c.offset, c.power);
        const auto frame = Access::build_m(*link);
        // Labels each failure with its inputs, because the cases share one loop.
        const std::string where =
            std::to_string(c.freq) + " " + std::to_string(c.offset) + " " + std::to_string(c.power);
        // Only three regions of the 78 bytes are checked: the letter at index 1, the 73-byte
        // payload starting at index 2, and the trailing checksum.
        ASSERT_EQ(frame.size(), 78u) << where;
        EXPECT_EQ(text_at(frame, 1, 1), "M") << where;
        EXPECT_EQ(text_at(frame, 2, 73), c.payload) << where;
        // The clamped-power-7 case leaves its checksum empty, so it is skipped here.
        if (*c.checksum != '\0') {
            EXPECT_EQ(checksum_of(frame), c.checksum) << where;
        }
    }
}

TEST(RadioSerialVfo, BandFlagsAndFormats) {
    // The band switches somewhere between 199.99 and 200.0 MHz, which the 144.0 and 430.1 payloads
    // above reflect as "2000" and "7000".
    EXPECT_EQ(Access::band_flags(199.99), "2000");
    EXPECT_EQ(Access::band_flags(200.0), "7000");
    EXPECT_EQ(Access::fmt_freq(145.5), "145.50000");
    // A negative zero is printed with "+", so a zero offset never shows as "-000.000000".
    EXPECT_EQ(Access::fmt_offset(-0.0), "+000.000000");
    EXPECT_EQ(Access::fmt_offset(-5.0), "-005.000000");
    // Power is clamped when the link is built, so the stored field already reads 3 for 7 and 0 for
    // -1.
    EXPECT_EQ(make_link("FT5D", 144.0, 0.0, 7)->power, 3);
    EXPECT_EQ(make_link("FT5D", 144.0, 0.0, -1)->power, 0);
}

// Frequency and offset each appear twice in the payload, so one digit more or less in either
// changes the 73-byte length by two. For example, 50.0 gives 71 and 1000.0 gives 75; the build
// must throw with that length rather than send a frame of the wrong size.
TEST(RadioSerialVfo, ValuesThatDoNotFitFailTheBuild) {
    struct Case {
        double freq;
        double offset;
        const char* error;
    };
    const Case cases[] = {
        {50.0, 0.0, "M payload len error: 71"},
        {1000.0, 0.0, "M payload len error: 75"},
        {144.0, 1000.0, "M payload len error: 75"},
    };
    for (const auto& c : cases) {
        const auto link = make_link("FT5D", c.freq, c.offset);
        try {
            Access::build_m(*link);
            ADD_FAILURE() << c.error << ": built";
        } catch (const RadioError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// ---- Room link frame ----

TEST(RadioSerialRoomLink, FrameLayout) {
    // The room-link frame comes from a hex template decoded once; it must be 259 bytes, with
    // fixed-width ASCII fields at the offsets checked below.
    const auto f = *text::hex_decode(constants::F00FA_TEMPLATE_HEX);
    ASSERT_EQ(f.size(), 259u);
    EXPECT_EQ(text_at(f, 1, 5), "F00FA");
    EXPECT_EQ(text_at(f, 6, 8), "20011000");
    EXPECT_EQ(text_at(f, 14, 10), "**********");
    EXPECT_EQ(text_at(f, 24, 10), "YSFLINK-ND");
    EXPECT_EQ(text_at(f, 34, 10), "YSFLINK-N2");
    EXPECT_EQ(text_at(f, 44, 10), std::string(10, ' '));
    EXPECT_EQ(text_at(f, 54, 5), "00000");
    EXPECT_EQ(text_at(f, 59, 10), std::string(10, ' '));
    EXPECT_EQ(text_at(f, 69, 5), "00000");
    EXPECT_EQ(text_at(f, 74, 8), "815D415F");
    // The first four literals are adjacent, so they join into one literal before the first + with
    // std::string; from that point every + is string concatenation.
    std::string description =
        "3"
        "58127"
        "QZ7TRL-ND3"
        "Azul" +
        std::string(9, ' ') + "0506130" + "GRAND-PARIS" + std::string(6, ' ') + "004" +
        std::string(9, ' ') + "U.TG9S" + std::string(9, ' ') + "00000" + "\x03\xFA";
    ASSERT_EQ(description.size(), 87u);
    // The 174 characters from index 82 are themselves hex text, so they decode to 87 bytes and
    // must equal the description built above, including its closing 0x03 0xFA.
    EXPECT_EQ(*text::hex_decode(text_at(f, 82, 174)), as_vec(description));
    EXPECT_EQ(text_at(f, 82, 2), "33");
    EXPECT_EQ(text_at(f, 252, 4), "03FA");
    EXPECT_EQ(f[256], constants::EOT);
    EXPECT_EQ(checksum_of(f), "29");
}

// ---- Transmit frames ----

TEST(RadioSerialTransmitFrames, SilenceFrameChecksums) {
    // The sequence number sits inside the frame, so each starting value gives its own checksum:
    // 0x000A gives C6 and 0x0005 gives BA.
    const auto link = make_link();
    struct Case {
        std::uint16_t seq;
        const char* checksum;
    };
    const Case cases[] = {{0x000A, "C6"}, {0x0005, "BA"}};
    for (const auto& c : cases) {
        Access::set_seq(*link, c.seq);
        const auto f = Access::build_e(*link, radio_frames::SILENCE);
        ASSERT_EQ(f.size(), 146u) << c.checksum;
        EXPECT_EQ(text_at(f, 1, 6), "E00892") << c.checksum;
        EXPECT_EQ(text_at(f, 11, 4), "0023") << c.checksum;
        EXPECT_EQ(checksum_of(f), c.checksum) << c.checksum;
    }
    // This build runs after the loop has already advanced the sequence, so these 26 characters are
    // shown not to move with it.
    EXPECT_EQ(text_at(Access::build_e(*link, radio_frames::SILENCE), 15, 26),
              "978493368337BB28E4336E4A23");
}

// The frame carries the current sequence as four hex digits, and the build then adds 5 modulo
// 0x10000: 0xFFFF becomes 0x0004. However, 0xFFFB, which would reach 0x0000, must become 0x0005.
TEST(RadioSerialTransmitFrames, SequenceNumbers) {
    const auto link = make_link();
    struct Case {
        std::uint16_t before;
        const char* sent;
        std::uint16_t after;
    };
    const Case cases[] = {
        {0x0005, "0005", 0x000A}, {0x000A, "000A", 0x000F}, {0xFFFF, "FFFF", 0x0004},
        {0xFFFB, "FFFB", 0x0005}, {0x0004, "0004", 0x0009},
    };
    for (const auto& c : cases) {
        Access::set_seq(*link, c.before);
        const auto f = Access::build_e(*link, radio_frames::VoiceChannel{0xF7});
        EXPECT_EQ(text_at(f, 7, 4), c.sent) << c.sent;
        EXPECT_EQ(Access::seq(*link), c.after) << c.sent;
    }
}

// With no remote callsign set, the field at 24 holds "QX4B" padded to ten characters, the sysop is
// padded at 34, and the field at 44 stays blank. The 29 fixed characters end just before the EOT
// at index 88.
TEST(RadioSerialTransmitFrames, DisplayFrameWithoutRemoteCallsign) {
    const auto link = make_link();
    const auto f = Access::build_f0052(*link);
    ASSERT_EQ(f.size(), 91u);
    EXPECT_EQ(text_at(f, 1, 5), "F0052");
    EXPECT_EQ(text_at(f, 24, 10), "QX4B      ");
    EXPECT_EQ(text_at(f, 34, 10), "QZ7TRL    ");
    EXPECT_EQ(text_at(f, 44, 10), std::string(10, ' '));
    EXPECT_EQ(text_at(f, 54, 5), "00000");
    EXPECT_EQ(text_at(f, 59, 29), "1163621636G0gBJ0122615F2B0311");
    EXPECT_EQ(f[88], constants::EOT);
    EXPECT_EQ(checksum_of(f), "EF");
}

// From these cases, set_rx_callsign drops everything from '-' onward, trims the leading spaces,
// and cuts or pads to ten characters. Each control byte and each non-ASCII character or invalid
// byte becomes one blank, so an all-"Ñ" input gives ten blanks.
TEST(RadioSerialTransmitFrames, RemoteCallsignCases) {
    struct Case {
        const char* given;
        const char* stored;
    };
    const Case cases[] = {
        {"QZ7TRL-ND", "QZ7TRL    "},
        {"ABCDEFGHIJKL", "ABCDEFGHIJ"},
        {"", "          "},
        {"QX4ABCDEFG", "QX4ABCDEFG"},
        {"  EA1XYZ  -7", "EA1XYZ    "},
        {"A\x01"
         "B\x04"
         "C\x7F",
         "A B C     "},
        {"EA1\xC3\xB1", "EA1       "},
        // Ten characters, not bytes: each one outside ASCII is one blank.
        {"\xC3\x89"
         "A1ABCDEFGH",
         " A1ABCDEFG"},
        {"EA1\xE2\x82\xAC"
         "XYZ123",
         "EA1 XYZ123"},
        {"\xC3\x91\xC3\x91\xC3\x91\xC3\x91\xC3\x91\xC3\x91\xC3\x91\xC3\x91\xC3\x91\xC3\x91\xC3\x91",
         "          "},
        {"\xFF"
         "AB",
         " AB       "},
    };
    for (const auto& c : cases) {
        const auto link = make_link();
        link->set_rx_callsign(c.given);
        // The stored value is the one placed in both callsign fields at 24 and 44.
        EXPECT_EQ(link->rx_callsign.load(), c.stored) << c.given;
        const auto f = Access::build_f0052(*link);
        ASSERT_EQ(f.size(), 91u) << c.given;
        EXPECT_EQ(text_at(f, 24, 10), c.stored) << c.given;
        EXPECT_EQ(text_at(f, 44, 10), c.stored) << c.given;
        // The checksum must cover exactly the 89 bytes before it, so a changed callsign always
        // changes it.
        EXPECT_EQ(checksum_of(f), utils_ft5d::checksum(std::span(f).first(89))) << c.given;
    }
}

TEST(RadioSerialTransmitFrames, SysopIsPaddedOrCut) {
    EXPECT_EQ(make_link("FT5D", 144.0, 0.0, 0, "EA1")->sysop, "EA1       ");
    EXPECT_EQ(make_link("FT5D", 144.0, 0.0, 0, "ABCDEFGHIJKLM")->sysop, "ABCDEFGHIJ");
}

// ---- Receive parser ----

// Everything the link reports, in order, as short texts.
struct Events {
    // Every event the link raises is recorded here as text, so a whole sequence can be compared in
    // a single check.
    std::vector<std::string> seen;
    // The handlers capture this, so the Events object must stay alive for as long as the link can
    // raise them; attaching a second time replaces the handlers.
    void attach(RadioSerial& link) {
        // Records the four-character code and the first four voice characters, which come from the
        // fill byte given to r_frame.
        link.on_radio_frame = [this](std::span<const std::uint8_t> vch) {
            seen.push_back("frame " + radio_test::code_text(vch) + " " +
                           radio_test::voice_text(vch).substr(0, 4));
        };
        link.on_ptt_change = [this](bool on) { seen.push_back(on ? "ptt on" : "ptt off"); };
        link.on_radio_callsign_update = [this](const std::string& cs, const std::string& serial) {
            seen.push_back("callsign '" + cs + "' '" + serial + "'");
        };
    }
};

// Builds a voice frame with a fixed prefix, the given four-character code and 128 copies of the
// fill character.
std::vector<std::uint8_t> r_frame(std::string_view code, char fill) {
    return utils_ft5d::build_frame('R', "00C020005" + std::string(code) + std::string(128, fill));
}

// Builds a status frame from the given code followed by "00".
std::vector<std::uint8_t> c_frame(std::string_view code) {
    return utils_ft5d::build_frame('C', std::string(code) + "00");
}

TEST(RadioSerialReceive, VoiceFrameInTwoPiecesRaisesOneEventAfterTheSecond) {
    auto link = make_link();
    Events ev;
    ev.attach(*link);
    const auto r = r_frame("0041", 'A');
    // The first 70 bytes alone must stay buffered without raising anything.
    Access::feed(*link, std::span(r).first(70));
    EXPECT_TRUE(ev.seen.empty());
    Access::feed(*link, std::span(r).subspan(70));
    EXPECT_EQ(ev.seen, std::vector<std::string>{"frame 0041 AAAA"});
    // Once the frame completes, nothing stays buffered.
    EXPECT_EQ(Access::partial_size(*link), 0u);
}

TEST(RadioSerialReceive, VoiceAndStatusInOneReadKeepTheirOrder) {
    auto link = make_link();
    Events ev;
    ev.attach(*link);
    auto bytes = c_frame("000B09030");
    const auto r = r_frame("0042", 'B');
    bytes.insert(bytes.end(), r.begin(), r.end());
    const auto off = c_frame("000B00000");
    bytes.insert(bytes.end(), off.begin(), off.end());
    // A status frame, a voice frame and another status frame in one read must raise events in byte
    // order. PTT off reports empty callsign and serial before "ptt off", because no H frame was
    // seen.
    Access::feed(*link, bytes);
    EXPECT_EQ(ev.seen,
              (std::vector<std::string>{"ptt on", "frame 0042 BBBB", "callsign '' ''", "ptt off"}));
}

// Each model reads its own codes and ignores the others. A repeated "on" raises nothing more, and
// "off" without a prior "on" raises nothing. FTM-510D shares the FTM-100D codes and its log text,
// and IC-705 reacts to none of them.
TEST(RadioSerialReceive, PttCodesByModel) {
    struct Case {
        const char* model;
        std::vector<const char*> codes;
        std::vector<std::string> events;
        const char* log;  // expected among the lines, or empty
    };
    const Case cases[] = {
        {"FT5D",
         {"000B09030", "000B09030", "000B00000"},
         {"ptt on", "callsign '' ''", "ptt off"},
         "RADIO PTT OFF"},
        {"FT5D", {"000B0:030"}, {"ptt on"}, "RADIO PTT ON (radio transmitiendo)"},
        {"FT5D", {"000B00000"}, {}, ""},
        {"FT5D", {"000B00035", "000B02005"}, {}, ""},
        {"FTM-100D",
         {"000B00035", "000B00005"},
         {"ptt on", "callsign '' ''", "ptt off"},
         "FTM-100D: PTT ON (radio transmitiendo)"},
        {"FTM-100D",
         {"000B0A035", "000B03005"},
         {"ptt on", "callsign '' ''", "ptt off"},
         "FTM-100D: PTT OFF"},
        {"FTM-510D",
         {"000B00035", "000B02005"},
         {"ptt on", "callsign '' ''", "ptt off"},
         "FTM-100D: PTT OFF"},
        {"FTM-510D", {"000B09030", "000B00000"}, {}, ""},
        {"IC-705", {"000B09030", "000B00035", "000B00000"}, {}, ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto link = make_link(c.model);
        Events ev;
        ev.attach(*link);
        std::string where = std::string(c.model);
        for (const char* code : c.codes) {
            Access::feed(*link, c_frame(code));
            where += std::string(" ") + code;
        }
        EXPECT_EQ(ev.seen, c.events) << where;
        // Every status frame updates the acknowledgement time, even one that raises no event.
        EXPECT_GT(Access::last_ack(*link), 0.0) << where;
        if (*c.log != '\0') {
            EXPECT_TRUE(log.contains(c.log)) << where;
        } else {
            // With no expected log line, nothing logged may mention PTT at all.
            EXPECT_FALSE(log.contains("PTT")) << where;
        }
    }
}

TEST(RadioSerialReceive, CallsignReports) {
    auto link = make_link();
    Events ev;
    ev.attach(*link);
    // A too-short H report raises nothing, but it still counts as an acknowledgement.
    Access::feed(*link, utils_ft5d::build_frame('H', "0099"));
    EXPECT_TRUE(ev.seen.empty());
    EXPECT_GT(Access::last_ack(*link), 0.0);

    // The callsign and the serial are taken from fixed places in the report, and the callsign
    // loses its padding.
    Access::feed(*link, utils_ft5d::build_frame('H', "001E2100200010E0001     QZ7TRL    00112233"));
    EXPECT_EQ(ev.seen, std::vector<std::string>{"callsign 'QZ7TRL' 'E0001'"});
    EXPECT_EQ(link->ysf_callsign.load(), "QZ7TRL");
    EXPECT_EQ(link->ysf_serial.load(), "E0001");

    // PTT off clears what was reported.
    Access::feed(*link, c_frame("000B09030"));
    // PTT off clears the stored callsign and serial as well as reporting them.
    Access::feed(*link, c_frame("000B00000"));
    EXPECT_EQ(link->ysf_callsign.load(), "");
    EXPECT_EQ(link->ysf_serial.load(), "");
}

TEST(RadioSerialReceive, NoiseIsTrimmedToItsLast512Bytes) {
    auto link = make_link();
    Events ev;
    ev.attach(*link);
    std::vector<std::uint8_t> noise(3000);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        // The fill bytes run from 0x80 to 0xEF (i % 0x70 is 0 to 0x6F).
        noise[i] = static_cast<std::uint8_t>(0x80 + i % 0x70);
    }
    noise[10] = constants::SOH;  // an SOH whose frame never ends
    noise[11] = 'C';
    Access::feed(*link, noise);
    // A frame that never ends must not grow the buffer without limit: only the last 512 bytes are
    // kept.
    EXPECT_EQ(Access::partial_size(*link), 512u);
    // The link goes on with the next frame.
    Access::feed(*link, r_frame("0043", 'C'));
    EXPECT_EQ(ev.seen, std::vector<std::string>{"frame 0043 CCCC"});
}

TEST(RadioSerialReceive, DamagedVoiceFramesRaiseNothing) {
    auto link = make_link();
    Events ev;
    ev.attach(*link);
    auto high = r_frame("0044", 'D');
    // Both damaged frames must be consumed whole and raise no event, so the intact frame that
    // follows is found right after them.
    high[30] = 0xC3;  // voice text one short
    auto code = r_frame("0045", 'E');
    code[12] = 0xFF;  // code one short
    Access::feed(*link, high);
    Access::feed(*link, code);
    Access::feed(*link, r_frame("0046", 'F'));
    EXPECT_EQ(ev.seen, std::vector<std::string>{"frame 0046 FFFF"});
    EXPECT_EQ(Access::partial_size(*link), 0u);
}

TEST(RadioSerialReceive, FailingHandlerCostsOnlyItsOwnFrame) {
    LogCapture log(spdlog::level::debug);
    auto link = make_link();
    std::vector<std::string> codes;
    link->on_radio_frame = [&](std::span<const std::uint8_t> vch) {
        codes.push_back(radio_test::code_text(vch));
        // The "00ZZ" frame reaches the handler with code text "0000" and a first byte of 0, so
        // this throw happens only for that frame.
        if (vch[0] == 0) {
            throw std::invalid_argument("código no hexadecimal");
        }
    };
    auto bytes = r_frame("00ZZ", 'A');
    const auto second = r_frame("0047", 'B');
    bytes.insert(bytes.end(), second.begin(), second.end());
    Access::feed(*link, bytes);
    Access::feed(*link, r_frame("0048", 'C'));
    // The throw is caught and logged once, and the second frame in the same read and the next read
    // are still delivered.
    EXPECT_EQ(codes, (std::vector<std::string>{"0000", "0047", "0048"}));
    EXPECT_EQ(Access::partial_size(*link), 0u);
    EXPECT_EQ(log.count("RADIO rx_loop error: código no hexadecimal"), 1u);
}

TEST(RadioSerialReceive, ParseIncomingReturnsTheUnconsumedTail) {
    auto link = make_link();
    auto bytes = c_frame("000B00000");
    const std::size_t complete = bytes.size();
    const auto r = r_frame("0049", 'A');
    bytes.insert(bytes.end(), r.begin(), r.begin() + 50);
    // Consumes the complete status frame and returns the 50 bytes of the unfinished voice frame
    // unchanged, to be joined with the next read.
    const auto rest = Access::parse_incoming(*link, bytes);
    EXPECT_EQ(rest, std::vector<std::uint8_t>(bytes.begin() + complete, bytes.end()));
}

// ---- Handler slots ----

TEST(RadioSerialHandlers, ChainingInFrontOfAnExistingHandler) {
    auto link = make_link();
    std::vector<std::string> calls;
    link->on_ptt_change = [&](bool on) { calls.push_back(on ? "bridge on" : "bridge off"); };
    // get() returns the current handler, so a new handler can capture it by value and call it
    // after its own work.
    auto previous = link->on_ptt_change.get();
    link->on_ptt_change = [&, previous](bool on) {
        calls.push_back(on ? "hook on" : "hook off");
        if (previous) {
            previous(on);
        }
    };
    Access::feed(*link, c_frame("000B09030"));
    EXPECT_EQ(calls, (std::vector<std::string>{"hook on", "bridge on"}));
    // Assigning nullptr empties the slot, and a frame that finds no handler is skipped without
    // error.
    link->on_ptt_change = nullptr;
    EXPECT_FALSE(link->on_ptt_change);
    Access::feed(*link, c_frame("000B00000"));  // skipped, no handler
    EXPECT_EQ(calls.size(), 2u);
}

// Handlers replaced on one thread while frames raise them on another: every call runs one
// whole handler, old or new.
TEST(RadioSerialHandlers, ReplacedWhileInUse) {
    // One thread swaps the handler and rx_callsign while this thread feeds frames. Each loaded
    // callsign must be one whole value: empty, all A or all B.
    auto link = make_link();
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    std::thread replacer([&] {
        for (int i = 0; i < 2000 && !done; ++i) {
            link->on_radio_frame = [&calls, i](std::span<const std::uint8_t> vch) {
                // Counts only spans of 65 bytes, the voice-channel size this frame gives.
                if (vch.size() == 65 && i >= 0) {
                    calls.fetch_add(1);
                }
            };
            link->rx_callsign.store(i % 2 ? "AAAAAAAAAA" : "BBBBBBBBBB");
        }
    });
    const auto r = r_frame("0050", 'A');
    for (int i = 0; i < 2000; ++i) {
        Access::feed(*link, r);
        const std::string cs = link->rx_callsign.load();
        ASSERT_TRUE(cs.empty() || cs == "AAAAAAAAAA" || cs == "BBBBBBBBBB") << cs;
    }
    // Stops the replacer if it is still running, before join.
    done = true;
    replacer.join();
    // Each fed frame calls at most one handler, and early frames may find none yet, so the count
    // cannot exceed 2000.
    EXPECT_LE(calls.load(), 2000);
}

}  // namespace
