#pragma once

// The control packets of the reflector protocols, as the client sends them: poll, unlink, FCS
// room options, station information, and the three packets of the BrandMeister login. Each
// callsign argument is the station's callsign; it is written as the 10-byte callsign field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace ysf_packets {

using Packet = std::vector<std::uint8_t>;

// Fixed text of the station-information packet: the project's web address and product name.
inline constexpr std::string_view STATION_WEB = "tarnvale.example.org";
inline constexpr std::string_view PRODUCT_NAME = "Tarnvale";

// The packets' fixed-width text fields (see text::fixed_field).
using text::fixed_field;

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

// The callsign as an XLX reflector reads it in the poll and in the gateway field of voice packets:
// only letters and digits, so the configured callsign up to its first "-", without blanks,
// upper-cased ("ea3ccc-7" gives "EA3CCC"). A reflector silently ignores any other form.
std::string xlx_callsign(std::string_view configured);

// An XLX reflector's module ("A" to "J", either case) as the DG-ID that chooses it, sent in the
// FICH's SQ field: 10 for A up to 19 for J. Nothing for an empty room (the reflector's default
// module). Throws std::invalid_argument for any other room text.
std::optional<unsigned> xlx_module_dg_id(std::string_view room);

}  // namespace ysf_packets
