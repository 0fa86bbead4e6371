/*
 * Table-driven checks of two ysfutils conversions: byte lists to text, and latitude/longitude
 * pairs to six-character Maidenhead locators.
 */
#include "coding/ysfutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Bytes are taken as code points: ASCII passes through unchanged, bytes from 0x80 up become
// two-byte UTF-8 sequences, and an empty list gives an empty string.
TEST(YsfUtils, ListToString) {
    struct Case {
        std::vector<std::uint8_t> values;
        std::string expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x41}, "A"},
        {{0xE9}, "\xC3\xA9"},  // é
        {{0x45, 0x41, 0x20, 0x2A, 0xFF}, "EA *\xC3\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ysfutils::list_to_string(c.values), c.expected) << c.expected;
    }
}

TEST(YsfUtils, CalculateLocator) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double latitude;
        double longitude;
        const char* expected;
    };
    // Longitudes beyond ±180 up to ±360 wrap around: -190 reads as 170, so the field is
    // (170+180)/20 = 17 (R) and the square is 5. Anything further out, or NaN, gives AA00AA,
    // marked by its uppercase subsquare.
    const Case cases[] = {
        {0, 0, "JJ00aa"},
        {-90, -180, "AA00aa"},
        {48.8566, 2.3522, "JN18eu"},
        {-34.6037, -58.3816, "GF05tj"},
        {0, 190, "AJ50aa"},
        {0, -190, "RJ50aa"},
        {91, 0, "AA00AA"},
        {-91, 0, "AA00AA"},
        {0, 361, "AA00AA"},
        {0, -361, "AA00AA"},
        {nan, 0, "AA00AA"},
        {0, nan, "AA00AA"},
        // Upper edges: kept in the last cell of the grid.
        {90, 0, "JR09ax"},
        {0, 180, "RJ90xa"},
        {90, 180, "RR99xx"},
        {0, 360, "JJ00aa"},
        {89.99, 179.99, "RR99xx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ysfutils::calculateLocator(c.latitude, c.longitude), c.expected)
            << c.latitude << ", " << c.longitude;
    }
}

}  // namespace
