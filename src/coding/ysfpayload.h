#pragma once

// The data channel (DCH) of a YSF frame: the callsign blocks of a header frame (Data FR mode
// layout, two channels of 20 bytes) and the 10-byte piece of each VD mode 2 voice frame. Every
// message is whitened, closed by a CRC-16, convolutionally coded, interleaved and spread over the
// five 18-byte blocks of the frame's payload.
//
// All functions take the 120-byte frame as it stands in a YSFD packet from its byte 35: sync at
// bytes 0-4, FICH at 5-29, the blocks from byte 30 on.
//
// The writers keep no state. The readers belong to a YSFPayload object, which owns the Viterbi
// decoder they use and the texts of the last header read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "coding/ysfconvolution.h"
#include "common/constants.h"

namespace ysfpayload {

inline constexpr std::size_t YSF_SYNC_LENGTH_BYTES = constants::YSF_SYNC_LEN;
inline constexpr std::size_t YSF_FICH_LENGTH_BYTES = constants::YSF_FICH_LEN;
inline constexpr std::size_t YSF_CALLSIGN_LENGTH = constants::YSF_CALLSIGN_LEN;

inline constexpr std::size_t YSF_FRAME_LENGTH_BYTES = constants::YSF_FRAME_LEN;
inline constexpr std::size_t PAYLOAD_START = YSF_SYNC_LENGTH_BYTES + YSF_FICH_LENGTH_BYTES;
inline constexpr std::size_t BLOCK_LENGTH = constants::YSF_BLOCK_LEN;
inline constexpr std::size_t BLOCK_COUNT = constants::YSF_BLOCK_COUNT;
inline constexpr std::size_t VD2_DCH_BYTES_PER_BLOCK = constants::YSF_DCH_BLOCK_BYTES;
inline constexpr std::size_t FR_DCH_BYTES_PER_BLOCK = 9;
// Frame length needed by each channel: up to the end of its share of the last block.
inline constexpr std::size_t VD2_MIN_FRAME_BYTES =
    PAYLOAD_START + (BLOCK_COUNT - 1) * BLOCK_LENGTH + VD2_DCH_BYTES_PER_BLOCK;  // 107
inline constexpr std::size_t FR1_MIN_FRAME_BYTES =
    PAYLOAD_START + (BLOCK_COUNT - 1) * BLOCK_LENGTH + FR_DCH_BYTES_PER_BLOCK;  // 111
inline constexpr std::size_t FR2_MIN_FRAME_BYTES = YSF_FRAME_LENGTH_BYTES;      // 120

inline constexpr std::size_t VD2_MESSAGE_BYTES = 10;
inline constexpr std::size_t FR_MESSAGE_BYTES = 20;

namespace detail {

// The sequence s(t) = s(t-9) XOR s(t-5) from the nine bits 1 0 0 1 0 0 1 1 1, packed eight to a
// byte with the earliest bit as the most significant.
constexpr std::array<std::uint8_t, 20> make_whitening() {
    std::array<std::uint8_t, 160> bits{1, 0, 0, 1, 0, 0, 1, 1, 1};
    for (std::size_t t = 9; t < bits.size(); ++t) {
        bits[t] = static_cast<std::uint8_t>(bits[t - 9] ^ bits[t - 5]);
    }
    std::array<std::uint8_t, 20> bytes{};
    for (std::size_t t = 0; t < bits.size(); ++t) {
        bytes[t / 8] = static_cast<std::uint8_t>(bytes[t / 8] | (bits[t] << (7 - t % 8)));
    }
    return bytes;
}

template <std::size_t Rows, std::size_t Pairs>
constexpr std::array<std::uint16_t, Pairs> make_interleave() {
    std::array<std::uint16_t, Pairs> table{};
    for (std::size_t i = 0; i < Pairs; ++i) {
        table[i] = static_cast<std::uint16_t>(40 * (i % Rows) + 2 * (i / Rows));
    }
    return table;
}

}  // namespace detail

inline constexpr std::array<std::uint8_t, 20> WHITENING_DATA = detail::make_whitening();
// Pair i of the coded bits goes to bits n and n+1, n = entry i: read as rows of 20 pairs,
// consecutive pairs fill a column from top to bottom.
inline constexpr std::array<std::uint16_t, 100> INTERLEAVE_TABLE_5_20 =
    detail::make_interleave<5, 100>();
inline constexpr std::array<std::uint16_t, 180> INTERLEAVE_TABLE_9_20 =
    detail::make_interleave<9, 180>();

inline void WRITE_BIT1(std::span<std::uint8_t> p, std::size_t i, bool b) {
    ysfconvolution::WRITE_BIT1(p, i, b);
}
inline std::uint8_t READ_BIT1(std::span<const std::uint8_t> p, std::size_t i) {
    return ysfconvolution::READ_BIT1(p, i);
}

// Writes the VD mode 2 data channel from dt[0..9] into frame bytes 30-34, 48-52, 66-70, 84-88 and
// 102-106; the voice bytes of each block are untouched. False, and nothing written, when data holds
// fewer than 107 bytes or dt fewer than 10.
bool writeVDMmode2Data(std::span<std::uint8_t> data, std::span<const std::uint8_t> dt);

// Writes data channel 1 from dt[0..19] into the first 9 bytes of each block. False, and nothing
// written, when dt holds fewer than 20 bytes or data fewer than 111.
bool writeDataFRModeData1(std::span<const std::uint8_t> dt, std::span<std::uint8_t> data);

// Writes data channel 2 from dt[0..19] into the last 9 bytes of each block. False, and nothing
// written, when dt holds fewer than 20 bytes or data fewer than 120.
bool writeDataFRModeData2(std::span<const std::uint8_t> dt, std::span<std::uint8_t> data);

// Writes the whole 90-byte payload of a header frame: csd1 in channel 1, csd2 in channel 2. False,
// and nothing written, when data holds fewer than 120 bytes or a text fewer than 20.
bool writeHeader(std::span<std::uint8_t> data, std::span<const std::uint8_t> csd1,
                 std::span<const std::uint8_t> csd2);

class YSFPayload {
public:
    // Reads both data channels of a header frame (at least 120 bytes). Returns whether channel 1
    // passed its check. The four texts are cleared first; each channel that passes its check sets
    // its two (ten characters each, nothing trimmed). The frame is only read: the channels are not
    // rebuilt into it.
    bool processheaderdata(std::span<const std::uint8_t> data);

    // True when the VD mode 2 channel of a frame (at least 107 bytes) passes its check; then
    // dt[0..9] hold the message. On failure, or a short frame or a dt of fewer than 10 bytes, dt is
    // unchanged.
    bool readDataVDModeData2(std::span<const std::uint8_t> data, std::span<std::uint8_t> dt);

    // True when data channel 1 (frame of at least 111 bytes) passes its check; then its 20 message
    // bytes are appended to dt. On failure dt is unchanged.
    bool readDataFRModeData1(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& dt);

    // As readDataFRModeData1, for data channel 2 (frame of at least 120 bytes).
    bool readDataFRModeData2(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& dt);

    const std::string& dest() const { return m_dest; }
    const std::string& source() const { return m_source; }
    const std::string& downlink() const { return m_downlink; }
    const std::string& uplink() const { return m_uplink; }

private:
    // Gathers, decodes and checks one Data FR mode channel; on success out holds the de-whitened
    // message.
    bool read_fr_channel(std::span<const std::uint8_t> data, std::size_t first_byte,
                         std::array<std::uint8_t, FR_MESSAGE_BYTES>& out);

    ysfconvolution::YSFConvolution _viterbi;
    std::string m_dest;
    std::string m_source;
    std::string m_downlink;
    std::string m_uplink;
};

}  // namespace ysfpayload
