#include "radio/radio_frames.h"

#include <algorithm>

#include "radio/utils_ft5d.h"

namespace radio_frames {

namespace {

constexpr char HEX_UPPER[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Writes the bytes of `hex` into `out` (as many as `out` holds); false, and `out` untouched past
// what was already written, when the text has the wrong length or a character that is not a
// hexadecimal digit.
bool read_hex(std::string_view hex, std::span<std::uint8_t> out) {
    if (hex.size() != 2 * out.size()) {
        return false;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(hex[2 * i]);
        const int lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

void put_hex(std::uint8_t b, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(HEX_UPPER[b >> 4]);
    out[1] = static_cast<std::uint8_t>(HEX_UPPER[b & 0x0F]);
}

}  // namespace

VoiceChannel voice_channel(std::string_view code, std::string_view voice) {
    VoiceChannel vch{};
    std::array<std::uint8_t, 2> code_bytes{};
    if (read_hex(code, code_bytes)) {
        vch[0] = code_bytes[1];
    }
    const auto ambe = std::span(vch).subspan(1);
    if (!read_hex(voice, ambe)) {
        std::fill(ambe.begin(), ambe.end(), std::uint8_t{0});
    }
    return vch;
}

EFrame build_e_frame(std::uint16_t seq, std::span<const std::uint8_t> vch) {
    EFrame frame{};
    std::size_t pos = 0;
    frame[pos++] = constants::SOH;
    frame[pos++] = 'E';
    for (const char c : constants::AMBE_PREFIX) {
        frame[pos++] = static_cast<std::uint8_t>(c);
    }
    put_hex(static_cast<std::uint8_t>(seq >> 8), &frame[pos]);
    put_hex(static_cast<std::uint8_t>(seq & 0xFF), &frame[pos + 2]);
    pos += 4;
    frame[pos++] = '0';
    frame[pos++] = '0';
    for (std::size_t i = 0; i < constants::YSF_VCH_LEN; ++i) {
        put_hex(i < vch.size() ? vch[i] : std::uint8_t{0}, &frame[pos]);
        pos += 2;
    }
    frame[pos++] = constants::EOT;
    const std::string sum = utils_ft5d::checksum(std::span(frame).first(pos));
    frame[pos++] = static_cast<std::uint8_t>(sum[0]);
    frame[pos] = static_cast<std::uint8_t>(sum[1]);
    return frame;
}

}  // namespace radio_frames
