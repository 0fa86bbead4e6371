/*
 * Unit tests for the text helpers: trimming of ASCII blanks, UTF-8 validation and sequence
 * lengths, one-line escaping of text and bytes for logs, and hex encoding and decoding. Each test
 * walks a table of cases through the helpers, and on failure prints the escaped input so that
 * control bytes in a case stay readable.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

// A string counts as all blank exactly when trimming leaves it empty, so the second check takes
// its expected value from the same table.
TEST(Text, TrimRemovesAsciiBlanksOnly) {
    struct Case {
        std::string_view raw;
        std::string_view trimmed;
    };
    // The sv literals keep embedded NULs. A plain literal would end the view at the first \0,
    // turning "\0x\0" into an empty view.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"EA1ABC", "EA1ABC"},
        {"  EA1ABC  ", "EA1ABC"},
        {"\t\r\n\f\vEA1 ABC\v\f\n\r\t", "EA1 ABC"},
        {" a b ", "a b"},
        {"\0x\0"sv, "\0x\0"sv},                      // NUL is not a blank
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // nor is a UTF-8 no-break space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim(c.raw), c.trimmed) << text::escape(c.raw);
        EXPECT_EQ(text::all_blank(c.raw), c.trimmed.empty()) << text::escape(c.raw);
    }
    // Every character of BLANKS must be reported blank, so the set and is_blank cannot drift
    // apart. int(c) prints the byte as a number, since blanks are invisible.
    for (const char c : text::BLANKS)
        EXPECT_TRUE(text::is_blank(c)) << int(c);
    EXPECT_FALSE(text::is_blank('x'));
    EXPECT_FALSE(text::is_blank('\0'));
}

TEST(Text, Utf8Validation) {
    struct Case {
        const char* name;
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"ascii", "BM3142    ", true},
        {"empty", "", true},
        {"two bytes", "Ñandú", true},
        {"three bytes", "—…", true},
        {"four bytes", "\xF0\x9F\x93\xBB", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"not utf-8 at all", "\xff\xfe", false},
        {"cut sequence", "\xC3", false},
        {"cut four-byte sequence", "\xF0\x9F\x93", false},
        {"stray continuation", "a\x80", false},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"bad continuation", "\xE2\x28\xA1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.name;
    // utf8_length_at gives the byte length of the sequence starting at an offset. In "aÑ—" the 'a'
    // is at 0, the two-byte Ñ at 1 and the three-byte dash at 3. An offset at the end gives 0.
    EXPECT_EQ(text::utf8_length_at("aÑ—", 0), 1u);
    EXPECT_EQ(text::utf8_length_at("aÑ—", 1), 2u);
    EXPECT_EQ(text::utf8_length_at("aÑ—", 3), 3u);
    EXPECT_EQ(text::utf8_length_at("a", 1), 0u);
}

// The second case holds a newline followed by text shaped like a whole log record, and escaping
// keeps it on one line. The case labelled c1 is a valid two-byte sequence that is still escaped
// byte by byte, while the no-break space passes unchanged.
TEST(Text, LogEscapesKeepOneLine) {
    struct Case {
        std::string_view raw;
        std::string_view escaped;
    };
    const Case cases[] = {
        {"reflector.example", "reflector.example"},
        {"evil\n01/01/2025 00:00:00 [INFO] YSF: conectado",
         "evil\\x0a01/01/2025 00:00:00 [INFO] YSF: conectado"},
        {"a\rb\tc\x1b[31m", "a\\x0db\\x09c\\x1b[31m"},
        {"nul\0end"sv, "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"Ñandú", "Ñandú"},
        {"bad\xff", "bad\\xff"},
        {"cut\xC3", "cut\\xc3"},
        {"c1\xC2\x85", "c1\\xc2\\x85"},
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::escape(c.raw), c.escaped) << c.escaped;

    // escape_bytes wraps the result in b'...'. Newline, tab and return use named escapes, the
    // quote and backslash are backslashed, and other unprintable bytes become lowercase \xNN. An
    // empty span still gives the prefix and quotes.
    const std::uint8_t reply[] = {'Y', 'S', 'F', 'U', 0x00, '\n', '\'', 0xFF, '\\', '\t', '\r'};
    EXPECT_EQ(text::escape_bytes(reply), "b'YSFU\\x00\\n\\'\\xff\\\\\\t\\r'");
    EXPECT_EQ(text::escape_bytes({}), "b''");
}

TEST(Text, HexRoundTrips) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string_view lower;
        std::string_view upper;
    };
    const Case cases[] = {
        {{}, "", ""},
        {{0x00}, "00", "00"},
        {{0x0a, 0x1b, 0xff}, "0a1bff", "0A1BFF"},
        {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0}, "123456789abcdef0", "123456789ABCDEF0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::hex_encode(c.bytes), c.lower);
        EXPECT_EQ(text::hex_encode_upper(c.bytes), c.upper);
        EXPECT_EQ(text::hex_decode(c.lower), c.bytes) << c.lower;
        EXPECT_EQ(text::hex_decode(c.upper), c.bytes) << c.upper;
        // The buffer is prefilled with 0x55, so any byte the decoder leaves untouched shows up in
        // the comparison.
        std::vector<std::uint8_t> into(c.bytes.size(), 0x55);
        EXPECT_TRUE(text::hex_decode_into(c.upper, into)) << c.upper;
        EXPECT_EQ(into, c.bytes) << c.upper;
    }
    EXPECT_EQ(text::hex_decode("aBcD"), (std::vector<std::uint8_t>{0xab, 0xcd}));
}

TEST(Text, HexDecodingRefusesWhatIsNotHex) {
    // The cases cover odd length, a non-hex digit in either position, surrounding blanks, a 0x
    // prefix and a sign. hex_decode refuses each with an empty optional.
    const std::string_view cases[] = {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "+1", "zz"};
    for (const auto c : cases) {
        EXPECT_FALSE(text::hex_decode(c).has_value()) << c;
        std::uint8_t one[1];
        // hex_decode_into needs exactly twice the buffer size in digits. Only the two-digit cases
        // fit the one-byte buffer, so only they test the digit check itself.
        if (c.size() == 2) {
            EXPECT_FALSE(text::hex_decode_into(c, one)) << c;
        }
    }
    std::uint8_t two[2];
    EXPECT_FALSE(text::hex_decode_into("00", two));      // too short for the buffer
    EXPECT_FALSE(text::hex_decode_into("000000", two));  // too long
    // hex_value maps one digit of either case to 0..15, and anything else to -1.
    EXPECT_EQ(text::hex_value('7'), 7);
    EXPECT_EQ(text::hex_value('f'), 15);
    EXPECT_EQ(text::hex_value('F'), 15);
    EXPECT_EQ(text::hex_value('g'), -1);
}

}  // namespace
