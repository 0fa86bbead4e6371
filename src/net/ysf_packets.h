#pragma once

// The control packets of the reflector protocols, as the client sends them: poll, unlink, FCS
// room options, station information, and the three packets of the BrandMeister login. Each
// callsign argument is the station's callsign; it is written as the 10-byte callsign field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ysf_packets {

using Packet = std::vector<std::uint8_t>;

// Fixed text of the station-information packet: the project's web address and product name.
inline constexpr std::string_view STATION_WEB = "tarnvale.example.org";
inline constexpr std::string_view PRODUCT_NAME = "Tarnvale";

// `text` left-aligned, blank-padded and cut to `width` bytes (never inside a UTF-8 sequence).
std::string fixed_field(std::string_view text, std::size_t width);

Packet poll_packet(std::string_view callsign);
Packet unlink_packet();
Packet room_options_packet(std::string_view callsign, std::string_view room);
// Throws std::invalid_argument when the frequency or the offset is not a number.
Packet station_info_packet(std::string_view callsign, std::string_view freq_mhz,
                           std::string_view offset_mhz, std::string_view grid_locator,
                           std::string_view dmr_id);
Packet bm_login_packet(std::string_view callsign);
// The key bytes of the master's first acknowledgement, then the password, hashed with SHA-256.
Packet bm_auth_packet(std::string_view callsign, std::span<const std::uint8_t> key,
                      std::string_view password);
Packet bm_options_packet(std::string_view callsign, std::string_view group);

// A MHz text in hertz, fraction dropped, as decimal digits cut to nine characters.
// Throws std::invalid_argument when a text is not a number; an empty offset counts as 0.
std::string hertz_text(std::string_view mhz, std::string_view offset_mhz = "");

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

}  // namespace ysf_packets
