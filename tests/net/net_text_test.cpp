// Escapes and UTF-8 checks that keep outside text on one log line.

#include "net/net_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Each case pairs raw text with its expected escape: control bytes and bytes outside valid UTF-8
// become a lowercase \xNN, a backslash is doubled, and valid letters such as Ñ pass unchanged. The
// last case shows that a valid two-byte sequence can still be escaped byte by byte.
TEST(NetText, LogEscapesKeepOneLine) {
    struct Case {
        const char* raw;
        const char* escaped;
    };
    const Case cases[] = {
        {"reflector.example", "reflector.example"},
        {"evil\n01/01/2025 00:00:00 [INFO] YSF: conectado",
         "evil\\x0a01/01/2025 00:00:00 [INFO] YSF: conectado"},
        {"a\rb\tc\x1b[31m", "a\\x0db\\x09c\\x1b[31m"},
        {"back\\slash", "back\\\\slash"},
        {"Ñandú", "Ñandú"},
        {"bad\xff", "bad\\xff"},
        {"c1\xC2\x85", "c1\\xc2\\x85"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net_text::escape_text(c.raw), c.escaped) << c.escaped;
    }
    // escape_bytes wraps the bytes in b'...', writes newline as \n and the quote as \', and writes
    // any other unprintable byte as \xNN.
    const std::uint8_t reply[] = {'Y', 'S', 'F', 'U', 0x00, '\n', '\'', 0xFF};
    EXPECT_EQ(net_text::escape_bytes(reply), "b'YSFU\\x00\\n\\'\\xff'");
}

// The invalid inputs cover a lone high byte, a sequence cut after its lead byte, an overlong form
// and a surrogate.
TEST(NetText, Utf8Validation) {
    EXPECT_TRUE(net_text::is_valid_utf8("BM3142    "));
    EXPECT_TRUE(net_text::is_valid_utf8("Ñ"));
    EXPECT_FALSE(net_text::is_valid_utf8("\xff\xfe"));
    EXPECT_FALSE(net_text::is_valid_utf8("\xC3"));          // cut sequence
    EXPECT_FALSE(net_text::is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(net_text::is_valid_utf8("\xED\xA0\x80"));  // surrogate
}

}  // namespace
