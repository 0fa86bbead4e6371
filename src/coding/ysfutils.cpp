/*
 * Turns byte lists into UTF-8 text and positions in degrees into six-character Maidenhead
 * locators. Each locator index is found by dividing what is left of the shifted coordinate by ever
 * smaller cell sizes.
 */
#include "coding/ysfutils.h"

#include <algorithm>
#include <cmath>

namespace ysfutils {

// A value of 0x80 or more becomes two bytes: 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
std::string list_to_string(std::span<const std::uint8_t> l) {
    std::string text;
    text.reserve(l.size());
    for (const std::uint8_t value : l) {
        if (value < 0x80) {
            text.push_back(static_cast<char>(value));
        } else {
            text.push_back(static_cast<char>(0xC0 | (value >> 6)));
            text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        }
    }
    return text;
}

namespace {

// floor(value / step), held within 0..count-1.
int cell(double value, double step, int count) {
    const double index = std::floor(value / step);
    return static_cast<int>(std::clamp(index, 0.0, static_cast<double>(count - 1)));
}

}  // namespace

std::string calculateLocator(double latitude, double longitude) {
    // The ranges are written negated so that NaN, which fails every comparison, also takes this
    // branch.
    if (!(latitude >= -90.0 && latitude <= 90.0) || !(longitude >= -360.0 && longitude <= 360.0)) {
        return "AA00AA";
    }
    // Shifted to 0..180 and 0..360 so every cell index counts up from zero.
    latitude += 90.0;
    if (longitude > 180.0) {
        longitude -= 360.0;
    } else if (longitude < -180.0) {
        longitude += 360.0;
    }
    longitude += 180.0;

    std::string locator(6, ' ');

    int i = cell(longitude, 20.0, 18);
    // Latitude 90 gives 180 / 10 = 18, which is clamped to 17, field R.
    int j = cell(latitude, 10.0, 18);
    locator[0] = static_cast<char>('A' + i);
    locator[1] = static_cast<char>('A' + j);
    longitude -= i * 20.0;
    latitude -= j * 10.0;

    i = cell(longitude, 2.0, 10);
    j = cell(latitude, 1.0, 10);
    locator[2] = static_cast<char>('0' + i);
    locator[3] = static_cast<char>('0' + j);
    longitude -= i * 2.0;
    latitude -= j * 1.0;

    // 5 minutes of longitude and 2.5 minutes of latitude.
    i = cell(longitude, 0.08333333333333333, 24);
    j = cell(latitude, 0.041666666666666664, 24);
    locator[4] = static_cast<char>('a' + i);
    locator[5] = static_cast<char>('a' + j);
    return locator;
}

}  // namespace ysfutils
