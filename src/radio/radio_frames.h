#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"

// The radio's identification, cut from its V0030 reply.
struct RadioInfo {
    std::string model;
    std::string origin;
    std::string firmware;
    std::string date;
    std::string serial;
    bool operator==(const RadioInfo&) const = default;
};

// A bring-up that fails: radio not identified, VFO frame that cannot be built, link closed
// during the bring-up.
class RadioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The radio's frame formats: the identification reply (V), the VFO set-up (M), the callsign
// display (F0052), the PTT status codes of each model, and the voice frames. Inside the program
// one frame of voice is the 65-byte voice channel: the low byte of the radio's 4-digit code, then
// the 64 vocoder bytes. The radio writes and reads them as hexadecimal text; that text never
// leaves radio/.
namespace radio_frames {

// A frame text as it goes into a log line or an error: control and non-ASCII bytes as \xNN, a
// backslash doubled.
std::string printable(std::string_view text);

// ---- Identification (V0030 reply) ----

// Field widths of the reply text, from the model on (after "V0030"); one unused character stands
// between the date and the serial.
inline constexpr std::size_t V_OFFSET_MODEL = 5;
inline constexpr std::size_t V_LEN_MODEL = 16;
inline constexpr std::size_t V_LEN_ORIGIN = 7;
inline constexpr std::size_t V_LEN_FIRMWARE = 5;
inline constexpr std::size_t V_LEN_DATE = 8;
inline constexpr std::size_t V_LEN_SERIAL = 5;
inline constexpr std::size_t V_MIN_LEN = 47;

// The fields of a V0030 frame text, each trimmed. Throws RadioError when the text is shorter
// than 47 characters.
RadioInfo parse_v_reply(std::string_view frame);

// ---- VFO set-up (M0045) ----

// "2000" below 200 MHz, "7000" from there on.
std::string band_flags(double freq_mhz);
// Five decimals: "144.00000".
std::string fmt_freq(double freq_mhz);
// Sign and 10 characters with six decimals: "+000.600000"; minus zero counts as zero or more.
std::string fmt_offset(double offset_mhz);
// The M0045 frame for both VFOs: `freq_mhz` with the offset below and above, `power` 0 to 3.
// Throws RadioError when the payload does not come to 73 characters.
std::vector<std::uint8_t> build_m_frame(double freq_mhz, double offset_mhz, int power);

// ---- Callsign display (F0052) ----

// The remote callsign shown while a frame is played: the 10 bytes of the display field, or none.
struct Callsign {
    std::array<char, 10> text{};
    bool set = false;
    bool operator==(const Callsign&) const = default;
};

// The 91-byte display frame: the remote callsign (when set) at 24 and at 44 (blanks when none),
// `sysop` at 34, the room number at 54 ("00000" when empty), EOT and checksum.
std::vector<std::uint8_t> build_f0052(const Callsign& remote, std::string_view sysop,
                                      std::string_view room_id);

// ---- PTT status (C frames) ----

enum class PttCode { none, on, off };

// What the first 9 characters of a C frame's payload say about the PTT of `model`. Each model
// has its own table of codes; a model without one reports nothing.
PttCode ptt_code(std::string_view model, std::string_view status);

// ---- Voice ----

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
