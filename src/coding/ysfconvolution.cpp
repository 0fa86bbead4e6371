#include "coding/ysfconvolution.h"

#include <algorithm>

namespace ysfconvolution {

bool convolution_encode(std::span<const std::uint8_t> inp, std::span<std::uint8_t> o,
                        std::size_t nBits) {
    if (inp.size() * 8 < nBits || o.size() * 8 < 2 * nBits) {
        return false;
    }
    unsigned d1 = 0;
    unsigned d2 = 0;
    unsigned d3 = 0;
    unsigned d4 = 0;
    for (std::size_t i = 0; i < nBits; ++i) {
        const unsigned d = READ_BIT1(inp, i) != 0 ? 1U : 0U;
        const unsigned g1 = (d + d3 + d4) & 1U;
        const unsigned g2 = (d + d1 + d2 + d4) & 1U;
        d4 = d3;
        d3 = d2;
        d2 = d1;
        d1 = d;
        WRITE_BIT1(o, 2 * i, g1 != 0);
        WRITE_BIT1(o, 2 * i + 1, g2 != 0);
    }
    return true;
}

void YSFConvolution::convolution_start() {
    m_oldMetrics.fill(0);
    m_newMetrics.fill(0);
    m_dp.fill(0);
    m_dp_i = 0;
}

bool YSFConvolution::convolution_decode(unsigned s0, unsigned s1) {
    if (m_dp_i >= MAX_STEPS) {
        return false;
    }
    s0 = s0 != 0 ? 1U : 0U;
    s1 = s1 != 0 ? 1U : 0U;
    const std::uint16_t* old_metrics = m_oldMetrics.data();
    std::uint16_t* new_metrics = m_newMetrics.data();
    const std::uint8_t* branch1 = BRANCH_TABLE1.data();
    const std::uint8_t* branch2 = BRANCH_TABLE2.data();
    unsigned decisions = 0;
    for (unsigned i = 0; i < NUM_OF_STATES_D2; ++i) {
        const unsigned j = i * 2;
        const unsigned metric = (branch1[i] ^ s0) + (branch2[i] ^ s1);

        // Metrics wrap modulo 65536; 180 steps add at most 360, so they never do in practice.
        // A tie goes to the predecessor i + 8 (decision 1).
        unsigned m0 = (old_metrics[i] + metric) & 0xFFFFU;
        unsigned m1 = (old_metrics[i + NUM_OF_STATES_D2] + (M - metric)) & 0xFFFFU;
        if (m0 >= m1) {
            decisions |= 1U << j;
            new_metrics[j] = static_cast<std::uint16_t>(m1);
        } else {
            new_metrics[j] = static_cast<std::uint16_t>(m0);
        }

        m0 = (old_metrics[i] + (M - metric)) & 0xFFFFU;
        m1 = (old_metrics[i + NUM_OF_STATES_D2] + metric) & 0xFFFFU;
        if (m0 >= m1) {
            decisions |= 1U << (j + 1);
            new_metrics[j + 1] = static_cast<std::uint16_t>(m1);
        } else {
            new_metrics[j + 1] = static_cast<std::uint16_t>(m0);
        }
    }
    m_dp[m_dp_i] = static_cast<std::uint16_t>(decisions);
    ++m_dp_i;
    std::swap(m_oldMetrics, m_newMetrics);
    return true;
}

bool YSFConvolution::convolution_chainback(std::span<std::uint8_t> out, std::size_t nBits) {
    if (nBits > m_dp_i || out.size() * 8 < nBits) {
        return false;
    }
    // The tail bits leave the encoder in state 0, so the path is traced back from there. The top
    // four bits of the 8-bit register are the current trellis state.
    unsigned state = 0;
    while (nBits > 0) {
        --m_dp_i;
        --nBits;
        const unsigned i = state >> (9 - K);
        const unsigned bit = (m_dp[m_dp_i] >> i) & 1U;
        state = ((bit << 7) | (state >> 1)) & 0xFFU;
        WRITE_BIT1(out, nBits, bit != 0);
    }
    return true;
}

}  // namespace ysfconvolution
