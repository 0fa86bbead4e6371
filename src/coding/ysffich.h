#pragma once

// The Frame Information Channel: a six-byte record (four bytes of fields and their CRC-16), coded
// with four Golay (24,12) words and the rate-1/2 convolutional code and interleaved over the 25
// bytes that follow a frame's sync.
//
// Each YSFFICH object holds its own record and Viterbi decoder, so a sender and a receiver on
// different threads each use their own and need no lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "coding/ysfconvolution.h"
#include "common/constants.h"

namespace ysffich {

inline constexpr std::array<std::uint8_t, 8> BIT_MASK_TABLE = ysfconvolution::BIT_MASK_TABLE;

inline constexpr std::size_t FICH_RECORD_BYTES = 6;
inline constexpr std::size_t FICH_AREA_BYTES = constants::YSF_FICH_LEN;
// encode() takes a whole packet: the FICH area is its bytes 40 to 64.
inline constexpr std::size_t FICH_PACKET_OFFSET = constants::YSF_FICH_OFFSET;
inline constexpr std::size_t FICH_PACKET_MIN_BYTES = FICH_PACKET_OFFSET + FICH_AREA_BYTES;

namespace detail {
constexpr std::array<std::uint8_t, 100> make_interleave_table() {
    std::array<std::uint8_t, 100> table{};
    for (unsigned i = 0; i < 100; ++i) {
        table[i] = static_cast<std::uint8_t>(40 * (i % 5) + 2 * (i / 5));
    }
    return table;
}
}  // namespace detail

// Coded pair i goes to row i % 5 (of five rows of 40 bits), pair position i / 5.
inline constexpr std::array<std::uint8_t, 100> INTERLEAVE_TABLE = detail::make_interleave_table();

using Record = std::array<std::uint8_t, FICH_RECORD_BYTES>;

inline void WRITE_BIT1(std::span<std::uint8_t> p, std::size_t i, bool b) {
    ysfconvolution::WRITE_BIT1(p, i, b);
}
inline std::uint8_t READ_BIT1(std::span<const std::uint8_t> p, std::size_t i) {
    return ysfconvolution::READ_BIT1(p, i);
}

class YSFFICH {
public:
    // Decodes a FICH area (byt[0] is its first byte, at least 25 bytes). The record is replaced by
    // the six decoded bytes whether or not their CRC holds; returns them when it does, nullopt when
    // it does not. A short input is refused with nullopt and leaves the record as it was.
    std::optional<Record> decode(std::span<const std::uint8_t> byt);

    // Adds the CRC to the record and writes the coded FICH into bytes 40 to 64 of a packet (at
    // least 65 bytes); no other bit of the packet changes. False, and nothing written, when the
    // packet is shorter.
    bool encode(std::span<std::uint8_t> byt);

    // Sets all six bytes of the record to zero (the starting point of every outgoing packet).
    void reset() { m_fich.fill(0); }
    const Record& record() const { return m_fich; }
    void set_record(const Record& record) { m_fich = record; }

    unsigned getFI() const { return (m_fich[0] >> 6) & 0x03U; }
    unsigned getCS() const { return (m_fich[0] >> 4) & 0x03U; }
    unsigned getCM() const { return (m_fich[0] >> 2) & 0x03U; }
    unsigned getBN() const { return m_fich[0] & 0x03U; }
    unsigned getBT() const { return (m_fich[1] >> 6) & 0x03U; }
    unsigned getFN() const { return (m_fich[1] >> 3) & 0x07U; }
    unsigned getFT() const { return m_fich[1] & 0x07U; }
    bool getDev() const { return (m_fich[2] & 0x40U) != 0; }
    // Only bits 4-3 are read back, although setMR writes bits 5-3.
    unsigned getMR() const { return (m_fich[2] >> 3) & 0x03U; }
    bool getVoIP() const { return (m_fich[2] & 0x04U) != 0; }
    unsigned getDT() const { return m_fich[2] & 0x03U; }
    bool getSQL() const { return (m_fich[3] & 0x80U) != 0; }
    unsigned getSQ() const { return m_fich[3] & 0x7FU; }

    // A value wider than its field is cut to the field; the byte's other bits are kept.
    void setFI(unsigned fi) { set_field(0, 0x3F, 0xC0, fi << 6); }
    void setCS(unsigned cs) { set_field(0, 0xCF, 0x30, cs << 4); }
    void setCM(unsigned cm) { set_field(0, 0xF3, 0x0C, cm << 2); }
    void setBN(unsigned bn) { set_field(0, 0xFC, 0x03, bn); }
    void setBT(unsigned bt) { set_field(1, 0x3F, 0xC0, bt << 6); }
    void setFN(unsigned fn) { set_field(1, 0xC7, 0x38, fn << 3); }
    void setFT(unsigned ft) { set_field(1, 0xF8, 0x07, ft); }
    void setDev(bool on) { set_field(2, 0xBF, 0x40, on ? 0x40U : 0U); }
    void setMR(unsigned mr) { set_field(2, 0xC7, 0x38, mr << 3); }
    void setVoIP(bool on) { set_field(2, 0xFB, 0x04, on ? 0x04U : 0U); }
    void setDT(unsigned dt) { set_field(2, 0xFC, 0x03, dt); }
    void setSQL(bool on) { set_field(3, 0x7F, 0x80, on ? 0x80U : 0U); }
    void setSQ(unsigned sq) { set_field(3, 0x80, 0x7F, sq); }

private:
    void set_field(std::size_t byte, unsigned clear_mask, unsigned value_mask, unsigned value) {
        m_fich[byte] =
            static_cast<std::uint8_t>((m_fich[byte] & clear_mask) | (value & value_mask));
    }

    Record m_fich{};
    ysfconvolution::YSFConvolution _viterbi;
};

}  // namespace ysffich
