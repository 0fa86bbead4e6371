/*
 * Formats and reads the serial frames exchanged with the radio. It escapes raw bytes for log text,
 * splits the V reply into its fields, and builds the M payload from frequency, offset and power.
 * It patches callsign, sysop and room into a template for the F0052 frame. It also looks up PTT
 * status codes per model and encodes voice channels into E frames. The F0052 and E frames both end
 * with EOT followed by the two characters of utils_ft5d::checksum, taken over every byte before
 * them.
 */
#include "radio/radio_frames.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/text.h"
#include "radio/utils_ft5d.h"

namespace radio_frames {

namespace {

std::string pad_cut(std::string_view text, std::size_t width) {
    // Cuts to width, then pads with blanks: "AB" at width 5 becomes "AB   ", and "ABCDEFG" becomes
    // "ABCDE".
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

// The PTT codes of one model.
struct ModelPtt {
    // Compared exactly, case included, against the model text given to ptt_code. The two FTM
    // models share one pair of tables.
    std::string_view model;
    std::span<const std::string_view> on;
    std::span<const std::string_view> off;
};

constexpr std::string_view FT5D_ON[] = {"000B09030", "000B0:030"};
constexpr std::string_view FT5D_OFF[] = {"000B00000"};
constexpr std::string_view FTM_ON[] = {"000B00035", "000B0A035"};
constexpr std::string_view FTM_OFF[] = {"000B00005", "000B02005", "000B03005"};
constexpr ModelPtt PTT_TABLES[] = {
    {"FT5D", FT5D_ON, FT5D_OFF},
    {"FTM-100D", FTM_ON, FTM_OFF},
    {"FTM-510D", FTM_ON, FTM_OFF},
};

constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// Writes two upper-case hex digits, high nibble first, so 0x3A becomes '3','A'. The caller
// supplies room for two bytes.
void put_hex(std::uint8_t b, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(HEX_UPPER[b >> 4]);
    out[1] = static_cast<std::uint8_t>(HEX_UPPER[b & 0x0F]);
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The backslash is doubled rather than kept, so an escaped \xNN can never be confused with
        // literal text. A carriage return in "A\r" becomes "A\x0d".
        if (u >= 0x20 && u < 0x7F && c != '\\') {
            out.push_back(c);
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += fmt::format("\\x{:02x}", u);
        }
    }
    return out;
}

RadioInfo parse_v_reply(std::string_view frame) {
    if (frame.size() < V_MIN_LEN) {
        throw RadioError(fmt::format("Frame V demasiado corto ({} < {}): '{}'", frame.size(),
                                     V_MIN_LEN, printable(frame)));
    }
    // Fields are read one after another from the model offset. Each is trimmed of blanks, and pos
    // advances by the field's full width whatever the trim removed.
    std::size_t pos = V_OFFSET_MODEL;
    const auto field = [&](std::size_t width) {
        std::string value(text::trim(frame.substr(pos, width)));
        pos += width;
        return value;
    };
    RadioInfo info;
    info.model = field(V_LEN_MODEL);
    info.origin = field(V_LEN_ORIGIN);
    info.firmware = field(V_LEN_FIRMWARE);
    info.date = field(V_LEN_DATE);
    // One byte between the date and the serial belongs to no field and is skipped.
    pos += 1;
    info.serial = field(V_LEN_SERIAL);
    return info;
}

std::string band_flags(double freq) {
    // 144.8 MHz gives "2000"; 430.0 gives "7000"; exactly 200.0 falls in the second case.
    return freq < 200.0 ? "2000" : "7000";
}

std::string fmt_freq(double freq) {
    return fmt::format("{:.5f}", freq);
}

std::string fmt_offset(double offset) {
    // The sign is written separately, and the absolute value is zero-padded to ten characters with
    // six decimals. 0.6 gives "+000.600000" and -5 gives "-005.000000".
    return fmt::format("{}{:010.6f}", offset >= 0.0 ? '+' : '-', std::fabs(offset));
}

std::vector<std::uint8_t> build_m_frame(double freq_mhz, double offset_mhz, int power) {
    const std::string freq = fmt_freq(freq_mhz);
    const double off = std::fabs(offset_mhz);
    // The length check below holds only for three-digit MHz. The parts add up to
    // 4+4+9+11+2+8+1+1+9+11+2+9+2 = 73. A 50.0 MHz frequency formats as "50.00000", which gives 71
    // and throws.
    std::string payload = "0045";
    payload += band_flags(freq_mhz);
    payload += freq;
    // The offset's magnitude is written twice: negative in the first block and positive in the
    // second, whatever sign the caller passed.
    payload += fmt_offset(-off);
    payload += "10";
    payload += "88023000";
    payload += static_cast<char>('0' + power);
    payload += "0";
    payload += freq;
    payload += fmt_offset(off);
    payload += "10";
    payload += "887540002";
    payload += "5F";
    if (payload.size() != 73) {
        throw RadioError(fmt::format("M payload len error: {}", payload.size()));
    }
    return utils_ft5d::build_frame('M', payload);
}

std::vector<std::uint8_t> build_f0052(const Callsign& callsign, std::string_view sysop,
                                      std::string_view room_id) {
    auto frame = *text::hex_decode(constants::F0052_TEMPLATE_HEX);
    const auto put = [&frame](std::size_t offset, std::string_view value) {
        std::copy(value.begin(), value.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
    };
    // When no callsign is set, the remote field at 44 becomes ten blanks, and the bytes at 24 keep
    // the template's content.
    const std::string_view remote =
        callsign.set ? std::string_view(callsign.text.data(), callsign.text.size()) : "";
    if (callsign.set) {
        put(24, remote);
    }
    put(34, pad_cut(sysop, 10));
    put(44, pad_cut(remote, 10));
    // An empty room id is sent as "00000".
    put(54, pad_cut(room_id.empty() ? std::string_view("00000") : room_id, 5));
    frame[88] = constants::EOT;
    // The checksum covers bytes 0 to 88, EOT included, and fills bytes 89 and 90.
    const std::string sum = utils_ft5d::checksum(std::span(frame).first(89));
    frame[89] = static_cast<std::uint8_t>(sum[0]);
    frame[90] = static_cast<std::uint8_t>(sum[1]);
    return frame;
}

PttCode ptt_code(std::string_view model, std::string_view status) {
    // The first table whose model matches decides the result. A status found in neither of its
    // lists, or an unknown model, gives none.
    for (const auto& table : PTT_TABLES) {
        if (table.model != model) {
            continue;
        }
        if (std::find(table.on.begin(), table.on.end(), status) != table.on.end()) {
            return PttCode::on;
        }
        if (std::find(table.off.begin(), table.off.end(), status) != table.off.end()) {
            return PttCode::off;
        }
        return PttCode::none;
    }
    return PttCode::none;
}

VoiceChannel voice_channel(std::string_view code, std::string_view voice) {
    VoiceChannel vch{};
    std::array<std::uint8_t, 2> code_bytes{};
    // Only the second decoded byte of the code is kept. If decoding fails, the first byte stays 0.
    if (text::hex_decode_into(code, code_bytes)) {
        vch[0] = code_bytes[1];
    }
    const auto ambe = std::span(vch).subspan(1);
    // When the voice text does not decode, the voice bytes are cleared to zeros.
    if (!text::hex_decode_into(voice, ambe)) {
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
    // The sequence number is written as four hex digits, high byte first: 0x012C becomes "012C".
    put_hex(static_cast<std::uint8_t>(seq >> 8), &frame[pos]);
    put_hex(static_cast<std::uint8_t>(seq & 0xFF), &frame[pos + 2]);
    pos += 4;
    frame[pos++] = '0';
    frame[pos++] = '0';
    for (std::size_t i = 0; i < constants::YSF_VCH_LEN; ++i) {
        // Missing bytes of a short channel are sent as "00", and bytes beyond the channel length
        // are ignored.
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
