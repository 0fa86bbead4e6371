#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/constants.h"

namespace utils_ysf {

// True when a datagram from the server acknowledges a poll: its first four bytes are "YSFP".
// Whatever the server writes after the tag is not examined.
bool _is_ysf_ack(std::span<const std::uint8_t> datagram);

// True when a datagram is a voice packet: at least 155 bytes, beginning with "YSFD".
bool is_ysfd_packet(std::span<const std::uint8_t> datagram);

// The 65 voice-channel bytes of a YSFD packet's five blocks, in block order; empty when the packet
// is shorter than 155 bytes.
std::vector<std::uint8_t> extract_ambe_from_ysfd(std::span<const std::uint8_t> packet);

// Rewrites packet bytes 65-154: every data-channel byte 0, and the voice-channel bytes of blocks 0
// to 4 the given bytes in order (0 where they run out; bytes past 65 are not used). False, and
// nothing written, when the packet is shorter than 155 bytes.
bool insert_ambe_into_ysfd(std::span<std::uint8_t> packet, std::span<const std::uint8_t> vch);

}  // namespace utils_ysf
