#pragma once

// Rate-1/2, constraint-length-5 convolutional code (G1 = 1 + D^3 + D^4, G2 = 1 + D + D^2 + D^4, the
// G1 bit first in every pair) with a hard-decision Viterbi decoder, and the bit access shared by
// the coding modules: bit i of a byte array is in byte i / 8 under the mask 0x80 >> (i % 8).
//
// The encoder keeps no state. The decoder's working state lives in a YSFConvolution object: each
// user owns one, so decodes on different threads never meet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ysfconvolution {

inline constexpr std::array<std::uint8_t, 8> BIT_MASK_TABLE = {0x80, 0x40, 0x20, 0x10,
                                                               0x08, 0x04, 0x02, 0x01};

inline constexpr unsigned K = 5;
inline constexpr unsigned NUM_OF_STATES = 16;
inline constexpr unsigned NUM_OF_STATES_D2 = 8;
inline constexpr unsigned M = 2;
inline constexpr std::array<std::uint8_t, 8> BRANCH_TABLE1 = {0, 0, 0, 0, 1, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 8> BRANCH_TABLE2 = {0, 1, 1, 0, 0, 1, 1, 0};
// The longest decode: the Data FR mode channels' 180 pairs.
inline constexpr std::size_t MAX_STEPS = 180;

// Sets bit i of p when b is true, clears it otherwise. A bit beyond p is left alone.
inline void WRITE_BIT1(std::span<std::uint8_t> p, std::size_t i, bool b) {
    if ((i >> 3) >= p.size()) {
        return;
    }
    if (b) {
        p[i >> 3] = static_cast<std::uint8_t>(p[i >> 3] | BIT_MASK_TABLE[i & 7U]);
    } else {
        p[i >> 3] = static_cast<std::uint8_t>(p[i >> 3] & ~BIT_MASK_TABLE[i & 7U]);
    }
}

// Non-zero (the bit's mask) exactly when bit i of p is set. A bit beyond p reads as 0.
inline std::uint8_t READ_BIT1(std::span<const std::uint8_t> p, std::size_t i) {
    if ((i >> 3) >= p.size()) {
        return 0;
    }
    return static_cast<std::uint8_t>(p[i >> 3] & BIT_MASK_TABLE[i & 7U]);
}

// Reads input bits 0 to nBits-1 and writes coded bits 0 to 2*nBits-1 of o, leaving the other bits
// of o as they are. Users end their input with four zero bits (counted in nBits) so the encoder
// returns to state 0. False, and nothing written, when inp or o is too short.
bool convolution_encode(std::span<const std::uint8_t> inp, std::span<std::uint8_t> o,
                        std::size_t nBits);

// A Viterbi decoder. One decode is: convolution_start, one convolution_decode per received pair
// (at most MAX_STEPS), then convolution_chainback with nBits = pairs - 4.
class YSFConvolution {
public:
    YSFConvolution() { convolution_start(); }

    void convolution_start();
    // One trellis step with the two received coded bits (0 or 1; any non-zero value counts as 1).
    // False, and nothing done, when MAX_STEPS steps have already been fed since the start.
    bool convolution_decode(unsigned s0, unsigned s1);
    // Writes decoded bits nBits-1 down to 0 of out, tracing back from state 0; other bits of out
    // are left as they are. False, and nothing written, when nBits exceeds the steps fed or out
    // holds fewer than nBits bits.
    bool convolution_chainback(std::span<std::uint8_t> out, std::size_t nBits);

private:
    std::array<std::uint16_t, NUM_OF_STATES> m_oldMetrics{};
    std::array<std::uint16_t, NUM_OF_STATES> m_newMetrics{};
    std::array<std::uint16_t, MAX_STEPS> m_dp{};
    std::size_t m_dp_i = 0;
};

}  // namespace ysfconvolution
