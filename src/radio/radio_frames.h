#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/constants.h"

// The radio's voice frames. Inside the program one frame of voice is the 65-byte voice channel:
// the low byte of the radio's 4-digit code, then the 64 vocoder bytes. The radio writes and reads
// them as hexadecimal text; that text never leaves radio/.
namespace radio_frames {

using VoiceChannel = std::array<std::uint8_t, constants::YSF_VCH_LEN>;

// An E frame: SOH, "E00892", 4 sequence digits, 4 code digits, 128 voice digits, EOT, checksum.
inline constexpr std::size_t E_FRAME_LEN = 146;
using EFrame = std::array<std::uint8_t, E_FRAME_LEN>;

// The voice channel of an R frame's code and voice texts. A code that is not 4 hexadecimal digits
// gives code byte 0, and voice text that is not 128 hexadecimal digits gives 64 zero bytes: the
// frame still goes out, so the over keeps its timing at the far end.
VoiceChannel voice_channel(std::string_view code, std::string_view voice);

// The E frame that plays `vch` (cut or zero-filled to 65 bytes) with sequence number `seq`: code
// "00" and the code byte, then the vocoder bytes, as upper-case hexadecimal.
EFrame build_e_frame(std::uint16_t seq, std::span<const std::uint8_t> vch);

// Sequence numbers of E frames go up by 5 and skip 0: after FFFF comes 0004, after FFFB 0005.
constexpr std::uint16_t next_seq(std::uint16_t seq) {
    const unsigned next = (static_cast<unsigned>(seq) + 5u) % 65536u;
    return static_cast<std::uint16_t>(next == 0 ? 5 : next);
}

namespace detail {

constexpr std::uint8_t nibble(char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

constexpr VoiceChannel silence_channel() {
    constexpr std::string_view hex =
        "978493368337BB28E4336E4A23978493368337BB28E4336E4A23978493368337BB28E4336E4A23"
        "978493368337BB28E4336E4A23978493368337BB28E4336E4A";
    VoiceChannel vch{};
    vch[0] = 0x23;
    for (std::size_t i = 0; i < constants::AMBE_FT5D_BYTES; ++i) {
        vch[i + 1] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    }
    return vch;
}

}  // namespace detail

// The frame played while the network is late inside an over: code 0023 and the vocoder's silence.
inline constexpr VoiceChannel SILENCE = detail::silence_channel();

}  // namespace radio_frames
