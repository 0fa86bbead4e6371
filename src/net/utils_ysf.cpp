/*
 * Recognizes YSF datagrams by their four-byte leading tag and moves the voice-channel bytes into
 * and out of a YSFD packet's payload. The payload is YSF_BLOCK_COUNT blocks of YSF_BLOCK_LEN bytes
 * starting at YSF_PAYLOAD_OFFSET. In each block the data-channel bytes come first and the
 * voice-channel bytes follow, and vch_start marks that split for both directions.
 */
#include "net/utils_ysf.h"

#include <algorithm>

namespace utils_ysf {

// Only the tag's length is required, so a bare four-byte "YSFP" counts as an ack.
bool _is_ysf_ack(std::span<const std::uint8_t> datagram) {
    constexpr std::string_view tag = "YSFP";
    return datagram.size() >= tag.size() &&
           std::equal(tag.begin(), tag.end(), datagram.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool is_ysfd_packet(std::span<const std::uint8_t> datagram) {
    // The length is checked against the full packet, not just the tag, so a packet accepted here
    // is long enough for the extract and insert functions.
    return datagram.size() >= constants::YSF_PKT_LEN &&
           std::equal(constants::YSF_MAGIC.begin(), constants::YSF_MAGIC.end(), datagram.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

namespace {

// Packet offset of the first voice-channel byte of block r.
constexpr std::size_t vch_start(std::size_t r) {
    return constants::YSF_PAYLOAD_OFFSET + constants::YSF_BLOCK_LEN * r +
           constants::YSF_DCH_BLOCK_BYTES;
}

}  // namespace

std::vector<std::uint8_t> extract_ambe_from_ysfd(std::span<const std::uint8_t> packet) {
    if (packet.size() < constants::YSF_PKT_LEN) {
        return {};
    }
    std::vector<std::uint8_t> vch;
    vch.reserve(constants::YSF_VCH_LEN);
    // Block r's voice bytes land at output position r * YSF_VCH_BLOCK_BYTES, so the blocks' voice
    // parts come out joined in order.
    for (std::size_t r = 0; r < constants::YSF_BLOCK_COUNT; ++r) {
        const auto block = packet.subspan(vch_start(r), constants::YSF_VCH_BLOCK_BYTES);
        vch.insert(vch.end(), block.begin(), block.end());
    }
    return vch;
}

bool insert_ambe_into_ysfd(std::span<std::uint8_t> packet, std::span<const std::uint8_t> vch) {
    if (packet.size() < constants::YSF_PKT_LEN) {
        return false;
    }
    const auto payload = packet.subspan(constants::YSF_PAYLOAD_OFFSET,
                                        constants::YSF_BLOCK_COUNT * constants::YSF_BLOCK_LEN);
    // The whole payload, including the data-channel bytes, is zeroed first, so any voice byte the
    // caller does not supply stays 0.
    std::fill(payload.begin(), payload.end(), std::uint8_t{0});
    // Input bytes past YSF_VCH_LEN are ignored.
    const std::size_t n = std::min(vch.size(), constants::YSF_VCH_LEN);
    for (std::size_t i = 0; i < n; ++i) {
        // Input index i = r * YSF_VCH_BLOCK_BYTES + k goes to block r, k bytes past that block's
        // data-channel part; the inverse of the layout extract_ambe_from_ysfd reads.
        const std::size_t r = i / constants::YSF_VCH_BLOCK_BYTES;
        packet[vch_start(r) + i % constants::YSF_VCH_BLOCK_BYTES] = vch[i];
    }
    return true;
}

}  // namespace utils_ysf
