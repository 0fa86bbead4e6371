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
// The one description of the packet's geometry; the coding modules take theirs from here.
inline constexpr std::string_view YSF_MAGIC = "YSFD";
// Packet layout: a 35-byte network header, then one 120-byte air frame (sync, FICH, five blocks).
inline constexpr std::size_t YSF_CALLSIGN_LEN = 10;
inline constexpr std::size_t YSF_CALLSIGN1_OFFSET = 4;   // gateway (source in a terminator)
inline constexpr std::size_t YSF_CALLSIGN2_OFFSET = 14;  // talker (gateway in a terminator)
inline constexpr std::size_t YSF_DEST_OFFSET = 24;
inline constexpr std::size_t YSF_SEQ_OFFSET = 34;
inline constexpr std::size_t YSF_FRAME_OFFSET = 35;  // the air frame starts with its sync
// The air frame: sync, FICH, then five blocks of 18 bytes; in a voice packet each block is 5
// bytes of data channel (DCH) and then 13 bytes of voice channel (VCH).
inline constexpr std::array<std::uint8_t, 5> YSF_SYNC = {0xD4, 0x71, 0xC9, 0x63, 0x4D};
inline constexpr std::size_t YSF_SYNC_LEN = YSF_SYNC.size();
inline constexpr std::size_t YSF_FICH_LEN = 25;
inline constexpr std::size_t YSF_BLOCK_COUNT = 5;
inline constexpr std::size_t YSF_BLOCK_LEN = 18;
inline constexpr std::size_t YSF_DCH_BLOCK_BYTES = 5;
inline constexpr std::size_t YSF_VCH_BLOCK_BYTES = 13;
inline constexpr std::size_t YSF_FRAME_LEN =
    YSF_SYNC_LEN + YSF_FICH_LEN + YSF_BLOCK_COUNT * YSF_BLOCK_LEN;
// Offsets in the packet.
inline constexpr std::size_t YSF_FICH_OFFSET = YSF_FRAME_OFFSET + YSF_SYNC_LEN;    // 40
inline constexpr std::size_t YSF_PAYLOAD_OFFSET = YSF_FICH_OFFSET + YSF_FICH_LEN;  // 65
inline constexpr std::size_t YSF_PKT_LEN = YSF_FRAME_OFFSET + YSF_FRAME_LEN;       // 155
static_assert(YSF_PKT_LEN == 155 && YSF_PAYLOAD_OFFSET == 65 && YSF_FRAME_LEN == 120);
// One frame's voice: the low byte of the radio's code, then the radio's 64 AMBE bytes.
inline constexpr std::size_t YSF_VCH_LEN = YSF_BLOCK_COUNT * YSF_VCH_BLOCK_BYTES;
inline constexpr std::size_t AMBE_FT5D_BYTES = 64;

}  // namespace constants
