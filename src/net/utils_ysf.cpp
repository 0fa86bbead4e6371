#include "net/utils_ysf.h"

#include <algorithm>
#include <string_view>

namespace utils_ysf {

bool _is_ysf_ack(std::span<const std::uint8_t> datagram) {
    constexpr std::string_view tag = "YSFP";
    return datagram.size() >= tag.size() &&
           std::equal(tag.begin(), tag.end(), datagram.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace utils_ysf
