// The radio's voice frames: R frame texts to the voice channel, the voice channel to E frames.

#include "radio/radio_frames.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "radio/utils_ft5d.h"

namespace {

// Copies `len` bytes from `pos` into a string. The range is not checked, so `pos + len` must stay
// within the span.
std::string text_of(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t len) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                       bytes.begin() + static_cast<std::ptrdiff_t>(pos + len));
}

// Builds 64 bytes counting up by 3 from `first`, wrapping through the `uint8_t` cast, and
// hex-encodes them into 128 characters. For example, `first` 7 gives bytes 0x07, 0x0A, 0x0D and so
// on, so `vch[1]` reads back as 7.
std::string voice_text(std::uint8_t first) {
    std::vector<std::uint8_t> bytes(64);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + 3 * i);
    }
    return text::hex_encode(bytes);
}

// Only exactly four hex digits, in either case, give a code byte, and only the low byte is kept:
// "01F7" and "00F7" both give 0xF7. Any other length or character gives 0.
TEST(RadioFramesVoice, CodeByteIsTheLowByteOfFourHexDigits) {
    struct Case {
        const char* code;
        std::uint8_t byte;
    };
    // "00G7" has a non-hex digit, "F7" and "00F70" have the wrong length, and " 0F7" starts with a
    // blank. Each of them gives 0.
    const Case cases[] = {{"00F7", 0xF7}, {"01F7", 0xF7}, {"00f7", 0xF7}, {"0023", 0x23},
                          {"FFFF", 0xFF}, {"00G7", 0x00}, {"F7", 0x00},   {"00F70", 0x00},
                          {"", 0x00},     {" 0F7", 0x00}};
    const std::string voice = voice_text(7);
    for (const auto& c : cases) {
        const auto vch = radio_frames::voice_channel(c.code, voice);
        EXPECT_EQ(vch[0], c.byte) << "'" << c.code << "'";
        // The code text never stops the voice from being read: the voice bytes come out the same
        // for a good code and a bad one.
        EXPECT_EQ(vch[1], 7) << "the voice is read whatever the code: '" << c.code << "'";
    }
}

// The voice must be exactly 128 hex digits, in either case. Anything else zeroes all 64 voice
// bytes, while the code byte is still read on its own.
TEST(RadioFramesVoice, VoiceTextThatIsNotHexGivesZeros) {
    struct Case {
        const char* name;
        std::string voice;
        bool read;
    };
    std::string upper = voice_text(0x90);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string blank = voice_text(0x90);
    // A blank in the middle (index 40) and a sign at the front (index 0) each spoil text that is
    // otherwise the right length.
    blank[40] = ' ';
    std::string sign = voice_text(0x90);
    sign[0] = '+';
    const Case cases[] = {
        {"lower case", voice_text(0x90), true},
        {"upper case", upper, true},
        {"odd length", voice_text(0x90).substr(1), false},
        {"too short", voice_text(0x90).substr(2), false},
        {"too long", voice_text(0x90) + "00", false},
        {"blank inside", blank, false},
        {"sign", sign, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const auto vch = radio_frames::voice_channel("00A1", c.voice);
        EXPECT_EQ(vch[0], 0xA1) << c.name;
        for (std::size_t i = 0; i < 64; ++i) {
            // Byte `i` of a voice that was read is `0x90 + 3*i`, wrapped to 8 bits; byte 1, for
            // example, is 0x93.
            const auto expected = c.read ? static_cast<std::uint8_t>(0x90 + 3 * i) : 0;
            ASSERT_EQ(vch[1 + i], expected) << c.name << " byte " << i;
        }
    }
}

// The layout the test fixes is as follows. Byte 0 is 0x01. Text 1–14 holds the frame number
// `0x00AF` as "00AF" at 7–10 and the code byte as "00B0" at 11–14. Positions 15–142 hold the 64
// voice bytes as 128 upper-case digits. Byte 143 is 0x04, and bytes 144–145 are the checksum of
// the first 144 bytes.
TEST(RadioFramesVoice, EFrameCarriesCodeAndVoiceAsUpperCaseHex) {
    radio_frames::VoiceChannel vch{};
    vch[0] = 0xB0;
    for (std::size_t i = 1; i < vch.size(); ++i) {
        vch[i] = static_cast<std::uint8_t>(0x90 + 3 * (i - 1));
    }
    const auto f = radio_frames::build_e_frame(0x00AF, vch);
    EXPECT_EQ(f[0], 0x01);
    EXPECT_EQ(text_of(f, 1, 14), "E0089200AF00B0");
    std::string voice = voice_text(0x90);
    for (char& c : voice) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(text_of(f, 15, 128), voice);
    EXPECT_EQ(f[143], 0x04);
    EXPECT_EQ(text_of(f, 144, 2), utils_ft5d::checksum(std::span(f).first(144)));
    // Read back the way an R frame is read, the voice channel is the same.
    EXPECT_EQ(radio_frames::voice_channel(text_of(f, 11, 4), text_of(f, 15, 128)), vch);
}

// The voice area always spans 128 digits. Three bytes give code "0011", then "ABCD", then 124
// zeros (128 − 4). Eighty bytes are cut to the code and 64 voice bytes, so the 0x04 stays at byte
// 143 either way.
TEST(RadioFramesVoice, ShortVoiceChannelIsFilledWithZerosAndLongOneCut) {
    const std::vector<std::uint8_t> short_vch = {0x11, 0xAB, 0xCD};
    const auto f = radio_frames::build_e_frame(5, short_vch);
    EXPECT_EQ(text_of(f, 11, 8), "0011ABCD");
    EXPECT_EQ(text_of(f, 19, 124), std::string(124, '0'));
    EXPECT_EQ(f[143], 0x04);

    std::vector<std::uint8_t> long_vch(80, 0x22);
    const auto g = radio_frames::build_e_frame(5, long_vch);
    EXPECT_EQ(text_of(g, 11, 132), "0022" + std::string(128, '2'));
    EXPECT_EQ(g[143], 0x04);
}

// The silence voice is the 26-character pattern four times plus its first 24 characters, 4·26 + 24
// = 128 digits, carried under code 0x23.
TEST(RadioFramesVoice, SilenceFrame) {
    const std::string pattern = "978493368337BB28E4336E4A23";
    const std::string silence = pattern + pattern + pattern + pattern + pattern.substr(0, 24);
    const auto f = radio_frames::build_e_frame(0x000A, radio_frames::SILENCE);
    EXPECT_EQ(text_of(f, 11, 132), "0023" + silence);
}

}  // namespace
