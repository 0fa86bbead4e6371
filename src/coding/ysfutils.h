#pragma once

// Text and locator helpers of the coding library.

#include <cstdint>
#include <span>
#include <string>

namespace ysfutils {

// One character per value, the character whose code point is that value (0x41 is "A", 0xE9 is
// "é"), as UTF-8 text.
std::string list_to_string(std::span<const std::uint8_t> l);

// The six-character Maidenhead locator of a position in degrees, north and east positive.
// Latitudes outside -90..90, longitudes outside -360..360 and values that are not numbers give
// "AA00AA". A longitude beyond +-180 is wrapped once by 360.
//
// The grid's upper edges (latitude exactly 90, longitude exactly 180 after the wrap) belong to no
// field of the A-R range; they are put in the last cell below the edge, field R, square 9,
// subsquare x, so every answer stays a valid locator: latitude 90, longitude 0 gives JR09ax. Each
// index is held inside its range the same way, so rounding of the sub-square division can never
// produce a letter past x either.
std::string calculateLocator(double latitude, double longitude);

}  // namespace ysfutils
