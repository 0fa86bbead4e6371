/*
 * Builds and reads the frame's data channels with one pair of templates shared by the VD mode 2
 * channel and both Data FR mode channels; only the message length, pair count, interleave table
 * and first frame byte differ. Writing whitens, adds the CRC, codes, interleaves and copies one
 * equal share into each block, and reading undoes these steps in reverse order. The templates rely
 * on the public functions' length checks, and the readers restart the object's shared Viterbi
 * decoder for every channel.
 */
#include "coding/ysfpayload.h"

#include <algorithm>

#include "coding/crc.h"
#include "coding/ysfutils.h"

namespace ysfpayload {

namespace {

// Whitens MsgBytes message bytes, adds the CRC-16, codes (with a 4-bit zero tail), interleaves
// and spreads the result over the five blocks from frame byte first_byte + 18r. The caller has
// checked the lengths.
template <std::size_t MsgBytes, std::size_t Pairs>
void write_channel(std::span<const std::uint8_t> dt, std::span<std::uint8_t> data,
                   std::size_t first_byte, const std::array<std::uint16_t, Pairs>& table) {
    // There are two coded bits per pair: 100 pairs give 25 bytes, 5 per block, and 180 pairs give
    // 45 bytes, 9 per block.
    constexpr std::size_t coded_bytes = Pairs * 2 / 8;
    constexpr std::size_t per_block = coded_bytes / BLOCK_COUNT;

    // Message, two check bytes, then zero bytes whose first four bits are the encoder's tail.
    std::array<std::uint8_t, (Pairs + 7) / 8> message{};
    // message holds 13 bytes for VD mode 2 (10 message, 2 CRC, 1 zero) or 23 for Data FR mode; the
    // Pairs input bits end four bits into the zero byte, for example 180 = 22 * 8 + 4.
    for (std::size_t i = 0; i < MsgBytes; ++i) {
        message[i] = static_cast<std::uint8_t>(dt[i] ^ WHITENING_DATA[i]);
    }
    // The CRC covers the whitened bytes, which is why read_channel checks it before de-whitening.
    crc::addCCITT162(message, MsgBytes + 2);

    std::array<std::uint8_t, coded_bytes> coded{};
    ysfconvolution::convolution_encode(message, coded, Pairs);

    std::array<std::uint8_t, coded_bytes> interleaved{};
    // Each table entry is a distinct even bit, and pair i's two bits land there and on the bit
    // after it; for example, FR pair 10 is row 1, position 1, so n = 42.
    for (std::size_t i = 0; i < Pairs; ++i) {
        const std::size_t n = table[i];
        WRITE_BIT1(interleaved, n, READ_BIT1(coded, 2 * i) != 0);
        WRITE_BIT1(interleaved, n + 1, READ_BIT1(coded, 2 * i + 1) != 0);
    }

    // Share r goes to frame byte first_byte + BLOCK_LENGTH * r and the other block bytes stay
    // untouched, so both FR channels and the voice bytes share the blocks.
    for (std::size_t r = 0; r < BLOCK_COUNT; ++r) {
        std::copy_n(interleaved.begin() + static_cast<std::ptrdiff_t>(per_block * r), per_block,
                    data.begin() + static_cast<std::ptrdiff_t>(first_byte + BLOCK_LENGTH * r));
    }
}

// The inverse of write_channel: gathers, de-interleaves, decodes and checks one channel. On
// success the de-whitened message is in out[0..MsgBytes-1]. The caller has checked the lengths.
template <std::size_t MsgBytes, std::size_t Pairs>
bool read_channel(ysfconvolution::YSFConvolution& viterbi, std::span<const std::uint8_t> data,
                  std::size_t first_byte, const std::array<std::uint16_t, Pairs>& table,
                  std::span<std::uint8_t, MsgBytes> out) {
    constexpr std::size_t coded_bytes = Pairs * 2 / 8;
    constexpr std::size_t per_block = coded_bytes / BLOCK_COUNT;

    std::array<std::uint8_t, coded_bytes> gathered{};
    for (std::size_t r = 0; r < BLOCK_COUNT; ++r) {
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(first_byte + BLOCK_LENGTH * r),
                    per_block, gathered.begin() + static_cast<std::ptrdiff_t>(per_block * r));
    }

    // Restarting clears the previous channel's steps: Data FR mode feeds exactly MAX_STEPS pairs,
    // so without it convolution_decode would refuse steps.
    viterbi.convolution_start();
    for (const std::uint16_t n : table) {
        viterbi.convolution_decode(READ_BIT1(gathered, n), READ_BIT1(gathered, n + 1U));
    }
    std::array<std::uint8_t, (Pairs + 7) / 8> message{};
    // Dropping the four tail bits leaves 96 or 176 bits, exactly the message plus its CRC.
    viterbi.convolution_chainback(message, Pairs - 4);

    if (!crc::checkCCITT162(message, MsgBytes + 2)) {
        return false;
    }
    // out is touched only after the CRC holds, so a failed read leaves it as it was.
    for (std::size_t i = 0; i < MsgBytes; ++i) {
        out[i] = static_cast<std::uint8_t>(message[i] ^ WHITENING_DATA[i]);
    }
    return true;
}

constexpr std::size_t FR1_FIRST_BYTE = PAYLOAD_START;
// Channel 2 starts FR_DCH_BYTES_PER_BLOCK bytes into each block, just after channel 1's share.
constexpr std::size_t FR2_FIRST_BYTE = PAYLOAD_START + FR_DCH_BYTES_PER_BLOCK;

}  // namespace

bool writeVDMmode2Data(std::span<std::uint8_t> data, std::span<const std::uint8_t> dt) {
    if (data.size() < VD2_MIN_FRAME_BYTES || dt.size() < VD2_MESSAGE_BYTES) {
        return false;
    }
    write_channel<VD2_MESSAGE_BYTES>(dt, data, PAYLOAD_START, INTERLEAVE_TABLE_5_20);
    return true;
}

bool writeDataFRModeData1(std::span<const std::uint8_t> dt, std::span<std::uint8_t> data) {
    if (data.size() < FR1_MIN_FRAME_BYTES || dt.size() < FR_MESSAGE_BYTES) {
        return false;
    }
    write_channel<FR_MESSAGE_BYTES>(dt, data, FR1_FIRST_BYTE, INTERLEAVE_TABLE_9_20);
    return true;
}

bool writeDataFRModeData2(std::span<const std::uint8_t> dt, std::span<std::uint8_t> data) {
    if (data.size() < FR2_MIN_FRAME_BYTES || dt.size() < FR_MESSAGE_BYTES) {
        return false;
    }
    write_channel<FR_MESSAGE_BYTES>(dt, data, FR2_FIRST_BYTE, INTERLEAVE_TABLE_9_20);
    return true;
}

bool writeHeader(std::span<std::uint8_t> data, std::span<const std::uint8_t> csd1,
                 std::span<const std::uint8_t> csd2) {
    // Every size is checked up front, so a refusal writes nothing; past this check both writers
    // succeed, and channel 1 is never written alone.
    if (data.size() < YSF_FRAME_LENGTH_BYTES || csd1.size() < FR_MESSAGE_BYTES ||
        csd2.size() < FR_MESSAGE_BYTES) {
        return false;
    }
    return writeDataFRModeData1(csd1, data) && writeDataFRModeData2(csd2, data);
}

bool YSFPayload::read_fr_channel(std::span<const std::uint8_t> data, std::size_t first_byte,
                                 std::array<std::uint8_t, FR_MESSAGE_BYTES>& out) {
    return read_channel<FR_MESSAGE_BYTES>(_viterbi, data, first_byte, INTERLEAVE_TABLE_9_20,
                                          std::span<std::uint8_t, FR_MESSAGE_BYTES>(out));
}

bool YSFPayload::processheaderdata(std::span<const std::uint8_t> data) {
    // The texts are cleared before the size check, so a refused frame also leaves all four of them
    // empty.
    m_dest.clear();
    m_source.clear();
    m_downlink.clear();
    m_uplink.clear();
    if (data.size() < YSF_FRAME_LENGTH_BYTES) {
        return false;
    }

    std::array<std::uint8_t, FR_MESSAGE_BYTES> message{};
    const std::span<const std::uint8_t> text(message);
    // text views message, which both channels reuse; channel 1's strings are copied out before
    // channel 2 overwrites it.
    const bool channel1 = read_fr_channel(data, FR1_FIRST_BYTE, message);
    if (channel1) {
        m_dest = ysfutils::list_to_string(text.first(YSF_CALLSIGN_LENGTH));
        m_source = ysfutils::list_to_string(text.last(YSF_CALLSIGN_LENGTH));
    }
    if (read_fr_channel(data, FR2_FIRST_BYTE, message)) {
        m_downlink = ysfutils::list_to_string(text.first(YSF_CALLSIGN_LENGTH));
        m_uplink = ysfutils::list_to_string(text.last(YSF_CALLSIGN_LENGTH));
    }
    // Only channel 1 sets the result; a failed channel 2 just leaves downlink and uplink empty.
    return channel1;
}

bool YSFPayload::readDataVDModeData2(std::span<const std::uint8_t> data,
                                     std::span<std::uint8_t> dt) {
    if (data.size() < VD2_MIN_FRAME_BYTES || dt.size() < VD2_MESSAGE_BYTES) {
        return false;
    }
    // A fixed ten-byte buffer gives read_channel its fixed-extent span, and it is copied to dt's
    // first ten bytes only on success.
    std::array<std::uint8_t, VD2_MESSAGE_BYTES> message{};
    if (!read_channel<VD2_MESSAGE_BYTES>(_viterbi, data, PAYLOAD_START, INTERLEAVE_TABLE_5_20,
                                         std::span<std::uint8_t, VD2_MESSAGE_BYTES>(message))) {
        return false;
    }
    std::copy(message.begin(), message.end(), dt.begin());
    return true;
}

bool YSFPayload::readDataFRModeData1(std::span<const std::uint8_t> data,
                                     std::vector<std::uint8_t>& dt) {
    if (data.size() < FR1_MIN_FRAME_BYTES) {
        return false;
    }
    std::array<std::uint8_t, FR_MESSAGE_BYTES> message{};
    if (!read_fr_channel(data, FR1_FIRST_BYTE, message)) {
        return false;
    }
    // The bytes are appended, so reading channel 1 then channel 2 into one vector yields 40 bytes
    // in channel order.
    dt.insert(dt.end(), message.begin(), message.end());
    return true;
}

bool YSFPayload::readDataFRModeData2(std::span<const std::uint8_t> data,
                                     std::vector<std::uint8_t>& dt) {
    if (data.size() < FR2_MIN_FRAME_BYTES) {
        return false;
    }
    std::array<std::uint8_t, FR_MESSAGE_BYTES> message{};
    if (!read_fr_channel(data, FR2_FIRST_BYTE, message)) {
        return false;
    }
    dt.insert(dt.end(), message.begin(), message.end());
    return true;
}

}  // namespace ysfpayload
