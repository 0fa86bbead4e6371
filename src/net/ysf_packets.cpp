/*
 * Builds, byte by byte, the control packets the client sends. Each packet starts with a
 * four-letter tag. Every packet except the unlink is followed by the 10-byte callsign field and
 * then any fixed-width text fields. Frequencies arrive as MHz text and go out as whole-hertz
 * digits. The BrandMeister key is hashed with OpenSSL's SHA-256, and the XLX helpers turn the
 * configured callsign and module into the forms an XLX reflector reads.
 */
#include "net/ysf_packets.h"
#include "common/log.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/text.h"

namespace ysf_packets {

namespace {

using text::trim;

void append(Packet& packet, std::string_view text) {
    packet.insert(packet.end(), text.begin(), text.end());
}

// Every control packet but the unlink starts with its tag and the 10-byte callsign field.
Packet tagged(std::string_view tag, std::string_view callsign) {
    Packet packet;
    append(packet, tag);
    append(packet, fixed_field(callsign, 10));
    return packet;
}

// Reads a MHz text the way the station-information packet needs it: optional blanks and sign,
// then a decimal or exponent number.
double parse_mhz(std::string_view text) {
    // std::from_chars takes no leading '+', so one sign is stripped here. The check below then
    // rejects a second sign, trailing text such as "144.0MHz" and "nan". " -0.6 " gives -0.6.
    // "inf" passes here and is caught by the isfinite check in hertz_text.
    std::string_view rest = trim(text);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (rest.empty() || rest.front() == '+' || rest.front() == '-' || ec != std::errc() ||
        end != rest.data() + rest.size() || std::isnan(value)) {
        throw std::invalid_argument("valor no numérico: '" + std::string(text) + "'");
    }
    return negative ? -value : value;
}

}  // namespace

Packet poll_packet(std::string_view callsign) {
    return tagged("YSFP", callsign);
}

Packet unlink_packet() {
    Packet packet;
    append(packet, "YSFU");
    return packet;
}

Packet room_options_packet(std::string_view callsign, std::string_view room) {
    Packet packet = tagged("YSFO", callsign);
    append(packet, fixed_field(std::string(room) + ";", 36));
    return packet;
}

std::string hertz_text(std::string_view mhz, std::string_view offset_mhz) {
    double hertz = parse_mhz(mhz) * 1000000.0;
    // An offset made only of blanks is skipped as well, because it is trimmed before the test.
    if (!trim(offset_mhz).empty()) {
        hertz += parse_mhz(offset_mhz) * 1000000.0;
    }
    if (!std::isfinite(hertz)) {
        throw std::invalid_argument("frecuencia fuera de rango: '" + std::string(mhz) + "'");
    }
    // Adding 0.0 turns -0 into 0.
    std::string digits = fmt::format("{:.0f}", std::trunc(hertz) + 0.0);
    // std::trunc drops the fraction, so nothing rounds up. A tenth digit appears from 1000 MHz on,
    // and the leading nine are kept: "1300.0" becomes "130000000".
    if (digits.size() > 9) {
        digits.resize(9);
    }
    return digits;
}

Packet station_info_packet(std::string_view callsign, std::string_view freq_mhz,
                           std::string_view offset_mhz, std::string_view grid_locator,
                           std::string_view dmr_id) {
    // The receive frequency ignores the offset; only the transmit one adds it. "144.0" with
    // "+000.600000" gives "144000000" and "144600000". Both are computed before the packet is
    // built, so a bad number throws before any bytes are appended.
    const std::string rx_hertz = hertz_text(freq_mhz);
    const std::string tx_hertz = hertz_text(freq_mhz, offset_mhz);
    Packet packet = tagged("YSFI", callsign);
    append(packet, fixed_field(rx_hertz, 9));
    append(packet, fixed_field(tx_hertz, 9));
    // Field widths after the tag and callsign: 9+9+6+20+12+10 = 66 bytes.
    append(packet, fixed_field(grid_locator, 6));
    append(packet, fixed_field(STATION_WEB, 20));
    append(packet, fixed_field(PRODUCT_NAME, 12));
    append(packet, fixed_field(dmr_id, 10));
    return packet;
}

Packet bm_login_packet(std::string_view callsign) {
    return tagged("YSFL", callsign);
}

Packet bm_auth_packet(std::string_view callsign, std::span<const std::uint8_t> key,
                      std::string_view password) {
    // The material is the key bytes followed by the password. It is wiped after hashing because
    // the vector's own destructor frees the memory without clearing the password copy.
    Packet material(key.begin(), key.end());
    append(material, password);
    const auto digest = sha256(material);
    OPENSSL_cleanse(material.data(), material.size());
    Packet packet = tagged("YSFK", callsign);
    packet.insert(packet.end(), digest.begin(), digest.end());
    return packet;
}

Packet bm_options_packet(std::string_view callsign, std::string_view group) {
    Packet packet = tagged("YSFO", callsign);
    // Unlike the other text fields, the group follows "group=" with no fixed width or padding.
    append(packet, "group=");
    append(packet, group);
    return packet;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // EVP_Digest returns 1 on success. The length is also checked so the 32-byte array is known to
    // be fully written.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 no disponible");
    }
    return digest;
}

std::string xlx_callsign(std::string_view configured) {
    // The cut at the first '-' comes before trimming. With no '-', find returns npos and substr
    // keeps the whole text.
    std::string_view plain = configured.substr(0, configured.find('-'));
    std::string callsign(trim(plain));
    std::transform(callsign.begin(), callsign.end(), callsign.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return callsign;
}

std::optional<unsigned> xlx_module_dg_id(std::string_view room) {
    if (room.empty()) {
        return std::nullopt;
    }
    // front() is safe because the empty room returned above. The letter is upper-cased before the
    // range test, so "c" gives 12 and "AB" fails on its size.
    const auto letter = static_cast<char>(std::toupper(static_cast<unsigned char>(room.front())));
    if (room.size() != 1 || letter < 'A' || letter > 'J') {
        throw std::invalid_argument("módulo XLX no válido: '" + text::escape(room) +
                                    "' (una letra de la A a la J)");
    }
    return 10u + static_cast<unsigned>(letter - 'A');
}

}  // namespace ysf_packets
