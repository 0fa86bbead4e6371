#pragma once

// Text helpers of the network side: trimming, UTF-8 checks and escapes that keep outside text on
// one log line.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace net_text {

// Without the blanks (space, tab, line ends, form feed, vertical tab) around it.
std::string_view trim(std::string_view text);

// Length of the valid UTF-8 sequence that starts at byte `i`, or 0 when none does.
std::size_t utf8_length_at(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);

// Text from outside made safe for one log line: control characters, backslashes and bytes that
// are not UTF-8 become escapes.
std::string escape_text(std::string_view text);
// Bytes written as an escaped byte string: b'YSFU', b'\x00\x01'.
std::string escape_bytes(std::span<const std::uint8_t> bytes);

}  // namespace net_text
