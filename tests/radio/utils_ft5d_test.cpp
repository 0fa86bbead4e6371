/*
 * Tests the radio's frame layer. build_frame wraps a letter and payload between SOH and EOT and
 * adds two upper-case hex checksum characters, the byte sum modulo 256. parse_rx splits a whole
 * reply into frame texts. parse_stream hands each complete frame to a callback and returns how
 * many bytes it used, leaving an incomplete tail. Voice frames with letter 'R' have a fixed length
 * and are cut at it. The last test checks that the stored frame templates decode to whole frames
 * with matching checksums.
 */
#include "radio/utils_ft5d.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/constants.h"
#include "radio_test_support.h"

using radio_test::as_text;
using radio_test::as_vec;

namespace {

// The first character is the frame letter and the rest its payload; the text must not be empty,
// since text[0] is read.
std::vector<std::uint8_t> frame(std::string_view text) {
    return utils_ft5d::build_frame(text[0], text.substr(1));
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(UtilsFt5d, ChecksumOfKnownFrames) {
    struct Case {
        const char* text;
        const char* checksum;
    };
    const Case cases[] = {
        {"C0000", "08"},  {"B00010", "38"},  {"S00010", "49"},
        {"S00011", "4A"}, {"P010010", "77"}, {"V0000", "1B"},
    };
    for (const auto& c : cases) {
        const auto f = frame(c.text);
        // The expected bytes show the layout: SOH, letter and payload, EOT, then the two checksum
        // characters.
        const std::string expected = std::string("\x01") + c.text + "\x04" + c.checksum;
        EXPECT_EQ(as_text(f), expected) << c.text;
        // The checksum covers every byte before the two checksum characters, SOH and EOT included.
        EXPECT_EQ(utils_ft5d::checksum(std::span(f).first(f.size() - 2)), c.checksum) << c.text;
    }
}

TEST(UtilsFt5d, V0000IsTheNineDocumentedBytes) {
    const std::vector<std::uint8_t> expected = {0x01, 0x56, 0x30, 0x30, 0x30,
                                                0x30, 0x04, 0x31, 0x42};
    EXPECT_EQ(utils_ft5d::build_frame('V', "0000"), expected);
}

TEST(UtilsFt5d, ChecksumWrapsModulo256AndIsUpperCase) {
    const std::vector<std::uint8_t> bytes = {0xFF, 0xFF, 0xAC};  // 0x2AA
    EXPECT_EQ(utils_ft5d::checksum(bytes), "AA");
    // An empty span sums to zero and still gives two digits.
    EXPECT_EQ(utils_ft5d::checksum({}), "00");
}

TEST(UtilsFt5d, ParseRxCases) {
    const std::string v0030 = "V0030FT5D            EUR    V1.1020240115 4F2A10000";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> texts;
    };
    // Literals are split after "\x01" because a hex escape would otherwise swallow the hex digits
    // after it, as in "\x01C". In the third case the second SOH stays inside the first frame's
    // text, because parse_rx ends a frame only at EOT.
    const Case cases[] = {
        {"two complete frames in order", concat({frame(v0030), frame("P0123")}), {v0030, "P0123"}},
        {"last frame without EOT dropped",
         concat({frame("B00010"), as_vec("\x01"
                                         "C000")}),
         {"B00010"}},
        {"first frame without EOT runs into the second",
         concat({as_vec("\x01"
                        "M00"),
                 frame("B00010")}),
         {std::string("M00\x01"
                      "B00010")}},
        {"byte 0x80 and above removed",
         as_vec("\x01"
                "B00\x80\xff"
                "010\x04"
                "38"),
         {"B00010"}},
        {"noise before and between frames ignored",
         concat({as_vec("xx\x04zz"), frame("C0000"), as_vec("junk"), frame("H1")}),
         {"C0000", "H1"}},
        {"missing checksum still returned",
         as_vec("\x01"
                "B00010\x04"),
         {"B00010"}},
        {"empty reply", {}, {}},
        {"lone SOH at the end", as_vec("\x01"), {}},
    };
    // The case name goes into the failure message.
    for (const auto& c : cases) {
        EXPECT_EQ(utils_ft5d::parse_rx(c.bytes), c.texts) << c.name;
    }
}

// The frames the callback received, plus the count parse_stream returned.
struct Collected {
    std::vector<utils_ft5d::StreamFrame> frames;
    std::size_t consumed = 0;
};

Collected parse_stream(const std::vector<std::uint8_t>& bytes) {
    Collected c;
    c.consumed = utils_ft5d::parse_stream(
        bytes, [&](const utils_ft5d::StreamFrame& f) { c.frames.push_back(f); });
    return c;
}

// A voice frame is letter 'R', the fixed text 00C020005, a four-character code and the voice text;
// with 128 voice characters that is 1 + 1 + 9 + 4 + 128 + 1 + 2 = 146 bytes, the R_FRAME_LEN
// checked below.
std::vector<std::uint8_t> r_frame(std::string_view code, std::string_view voice) {
    return utils_ft5d::build_frame(
        'R', std::string("00C020005") + std::string(code) + std::string(voice));
}

TEST(UtilsFt5dStream, VoiceFrameIsCutAtItsFixedLength) {
    const std::string voice(128, 'A');
    const auto r = r_frame("0023", voice);
    ASSERT_EQ(r.size(), utils_ft5d::R_FRAME_LEN);
    const auto all = concat({r, frame("C000B09030")});
    const auto c = parse_stream(all);
    ASSERT_EQ(c.frames.size(), 2u);
    EXPECT_EQ(c.frames[0].letter, 'R');
    EXPECT_EQ(c.frames[0].code, "0023");
    EXPECT_EQ(c.frames[0].voice, voice);
    EXPECT_EQ(c.frames[1].letter, 'C');
    EXPECT_EQ(c.frames[1].payload, "000B09030");
    // Both frames are used up, so nothing is left for a later call.
    EXPECT_EQ(c.consumed, all.size());
}

TEST(UtilsFt5dStream, IncompleteTailIsLeft) {
    const auto r = r_frame("0023", std::string(128, 'B'));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t frames;
        std::size_t consumed;
    };
    // h is six bytes: SOH, "H1", EOT and two checksum characters.
    const auto h = frame("H1");
    // Each input stops short of a complete frame, and consumed stays at the end of the last
    // complete one, 0 or h.size(). A frame needs its EOT and both checksum characters, and bytes
    // with no complete frame, plain noise included, are not consumed. The 145-byte cut is one byte
    // short of the 146-byte voice frame.
    const Case cases[] = {
        {"voice frame cut short", {r.begin(), r.begin() + 100}, 0, 0},
        {"frame then a cut voice frame", concat({h, {r.begin(), r.begin() + 145}}), 1, h.size()},
        {"EOT without its checksum",
         as_vec("\x01"
                "C0000\x04"),
         0, 0},
        {"EOT with one checksum byte",
         as_vec("\x01"
                "C0000\x04"
                "0"),
         0, 0},
        {"lone SOH", as_vec("\x01"), 0, 0},
        {"noise only",
         as_vec("abc\x04"
                "def"),
         0, 0},
    };
    for (const auto& c : cases) {
        const auto got = parse_stream(c.bytes);
        EXPECT_EQ(got.frames.size(), c.frames) << c.name;
        EXPECT_EQ(got.consumed, c.consumed) << c.name;
    }
}

TEST(UtilsFt5dStream, VoiceFrameWithoutEotAtItsEndIsSkippedByteByByte) {
    auto bad = r_frame("0023", std::string(128, 'C'));
    // Index 143 is the voice frame's EOT: SOH at 0, letter at 1, fixed text 2 to 10, code 11 to
    // 14, voice 15 to 142, checksum at 144 and 145.
    bad[143] = 'X';
    const auto good = frame("C000B00000");
    const auto all = concat({bad, good});
    const auto c = parse_stream(all);
    // The damaged frame's own EOT is gone; the scan resumes at the next SOH, the C frame's.
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0].letter, 'C');
    // The damaged bytes are consumed one at a time up to the C frame's SOH, and the C frame is
    // delivered.
    EXPECT_EQ(c.consumed, all.size());
}

TEST(UtilsFt5dStream, HighBytesShortenTheVoiceText) {
    auto r = r_frame("0023", std::string(128, 'D'));
    // Index 20 lies inside the voice text (15 to 142); the high byte is removed, so 128 voice
    // characters become 127 while the frame still spans all 146 bytes.
    r[20] = 0x9A;
    const auto c = parse_stream(r);
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0].voice.size(), 127u);
    EXPECT_EQ(c.consumed, r.size());
}

// Whatever the radio sends, the parser neither reads out of bounds nor consumes more than it has.
TEST(UtilsFt5dStream, RandomBytesNeverBreakTheParser) {
    // A fixed seed repeats the same bytes on every run, so a failing round can be reproduced.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> small(0, 7);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 0 to 599 bytes.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rng() % 600));
        for (auto& b : bytes) {
            // SOH, EOT and 'R' each come with probability 1/8 and any byte otherwise, so starts,
            // ends and voice letters are common enough to form partial frames.
            const int pick = small(rng);
            b = pick == 0   ? 0x01
                : pick == 1 ? 0x04
                : pick == 2 ? 'R'
                            : static_cast<std::uint8_t>(byte(rng));
        }
        const auto c = parse_stream(bytes);
        EXPECT_LE(c.consumed, bytes.size()) << "round " << round;
    }
}

TEST(UtilsFt5d, FrameTemplatesAreWholeFrames) {
    struct Case {
        const char* name;
        std::string_view hex;
        std::size_t length;
        const char* text_start;
    };
    const Case cases[] = {
        {"room link", constants::F00FA_TEMPLATE_HEX, 259, "F00FA"},
        {"display", constants::F0052_TEMPLATE_HEX, 91, "F0052"},
    };
    for (const auto& c : cases) {
        // Dereferenced without a check, so the template text must decode as hex.
        const auto bytes = *text::hex_decode(c.hex);
        ASSERT_EQ(bytes.size(), c.length) << c.name;
        EXPECT_EQ(bytes.front(), constants::SOH) << c.name;
        // EOT sits third from the end, just before the two checksum characters.
        EXPECT_EQ(bytes[c.length - 3], constants::EOT) << c.name;
        EXPECT_EQ(utils_ft5d::checksum(std::span(bytes).first(c.length - 2)),
                  as_text({bytes.end() - 2, bytes.end()}))
            << c.name;
        // Bytes 1 to 5 hold the letter and the start of the payload.
        EXPECT_EQ(as_text({bytes.begin() + 1, bytes.begin() + 6}), c.text_start) << c.name;
    }
}

}  // namespace
