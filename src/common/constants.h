#pragma once

// Protocol constants shared by the radio side and the network side.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace constants {

// ---- Serial side: frames to and from the radio ----
inline constexpr std::uint8_t SOH = 1;
inline constexpr std::uint8_t EOT = 4;
// First payload characters of every voice frame sent to the radio, and the default code.
inline constexpr std::string_view AMBE_PREFIX = "00892";
inline constexpr std::string_view AMBE_CODE = "00F7";

// Room link frame, 259 bytes with its checksum: node "YSFLINK-ND"/"YSFLINK-N2", room 00000 and
// the room description as hexadecimal digits (offsets 82 to 255).
inline constexpr std::string_view F00FA_TEMPLATE_HEX =
    "01463030464132303031313030302A2A2A2A2A2A2A2A2A2A5953464C494E4B2D4E445953464C494E4B2D4E32"
    "2020202020202020202030303030302020202020202020202030303030303831354434313546333333353338"
    "3331333233373531354133373534353234433244344534343333343137413735364332303230323032303230"
    "3230323032303230333033353330333633313333333034373532343134453434324435303431353234393533"
    "3230323032303230323032303330333033343230323032303230323032303230323032303535324535343437"
    "333935333230323032303230323032303230323032303330333033303330333030334641043239";

// Callsign display frame, 91 bytes: remote callsign at 24 ("QX4B" when none) and 44, sysop at
// 34, room number at 54, EOT at 88, checksum at 89.
inline constexpr std::string_view F0052_TEMPLATE_HEX =
    "01463030353232303031363030302A2A2A2A2A2A2A2A2A2A51583442202020202020202020202020202020"
    "2020202020202020202020303030303031313633363231363336473067424A303132323631354632423033"
    "3131044442";

// ---- Network side: YSFD packets ----
inline constexpr std::string_view YSF_MAGIC = "YSFD";
inline constexpr std::size_t YSF_PKT_LEN = 155;
// (coding owner: add the remaining YSF network constants here)

}  // namespace constants
