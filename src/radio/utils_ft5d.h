#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Frames of the radio's serial protocol: SOH, a command letter, an ASCII payload, EOT and two
// upper-case hexadecimal checksum characters (the sum of SOH through EOT, modulo 256).
namespace utils_ft5d {

// The two checksum characters over all the bytes given.
std::string checksum(std::span<const std::uint8_t> bytes);

// The complete frame: SOH, letter, payload, EOT, checksum.
std::vector<std::uint8_t> build_frame(char letter, std::string_view payload = {});

// The frame texts (letter and payload) in a synchronous reply, in order. Bytes of 0x80 and above
// are dropped first; after each EOT the two checksum characters are skipped unread.
std::vector<std::string> parse_rx(std::span<const std::uint8_t> bytes);

// One frame cut from the receive stream.
struct StreamFrame {
    char letter = 0;
    // Voice frames (R): the 4 code characters and the voice digits, bytes of 0x80 and above
    // dropped (so a damaged frame has shorter texts).
    std::string code;
    std::string voice;
    // Every other letter: the text between the letter and the EOT, bytes of 0x80 and above
    // dropped.
    std::string payload;
};

inline constexpr std::size_t R_FRAME_LEN = 146;

// Cuts every complete frame off the front of `buffer`, calling `on_frame` for each in stream
// order, and returns how many bytes were consumed (the end of the last complete frame). A voice
// frame has a fixed length of 146 bytes with its EOT at 143 and no SOH after its first byte; any
// other frame ends two bytes after its first EOT. Bytes outside frames are skipped; an incomplete
// frame at the end is left for the next call.
std::size_t parse_stream(std::span<const std::uint8_t> buffer,
                         const std::function<void(const StreamFrame&)>& on_frame);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace utils_ft5d
