#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace utils_ysf {

// True when a datagram from the server acknowledges a poll: its first four bytes are "YSFP".
// Whatever the server writes after the tag is not examined.
bool _is_ysf_ack(std::span<const std::uint8_t> datagram);

}  // namespace utils_ysf
