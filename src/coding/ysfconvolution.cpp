#include "coding/ysfconvolution.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The eight branch metrics of a step for each received pair (index 2*s0 + s1): the Hamming distance
// between the pair and the bits on the branches i -> 2i and i+8 -> 2i+1.
constexpr std::array<std::array<std::uint16_t, NUM_OF_STATES_D2>, 4> make_branch_metrics() {
    std::array<std::array<std::uint16_t, NUM_OF_STATES_D2>, 4> table{};
    for (unsigned pair = 0; pair < 4; ++pair) {
        const unsigned s0 = pair >> 1;
        const unsigned s1 = pair & 1U;
        for (unsigned i = 0; i < NUM_OF_STATES_D2; ++i) {
            table[pair][i] =
                static_cast<std::uint16_t>((BRANCH_TABLE1[i] ^ s0) + (BRANCH_TABLE2[i] ^ s1));
        }
    }
    return table;
}

constexpr auto BRANCH_METRICS = make_branch_metrics();

}  // namespace

// Metrics start at 0 and grow by at most M a step over at most MAX_STEPS steps, so they stay far
// below 32768 and neither wrap nor turn negative as signed 16-bit lanes. A tie goes to the
// predecessor i + 8 (decision 1); both metrics are then equal, so the survivor's metric is the
// smaller value either way. The choices follow the received noise, so they are computed, not
// branched on.
bool YSFConvolution::convolution_decode(unsigned s0, unsigned s1) {
    if (m_dp_i >= MAX_STEPS) {
        return false;
    }
    const auto& metric = BRANCH_METRICS[(s0 != 0 ? 2U : 0U) + (s1 != 0 ? 1U : 0U)];
#if defined(__SSE2__)
    // All eight butterflies at once: lanes i of `upper` and `lower` hold states i and i + 8.
    const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_oldMetrics.data()));
    const __m128i lower =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_oldMetrics.data() + NUM_OF_STATES_D2));
    const __m128i same = _mm_loadu_si128(reinterpret_cast<const __m128i*>(metric.data()));
    const __m128i other = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(M)), same);
    const __m128i ones = _mm_set1_epi16(-1);

    __m128i m0 = _mm_add_epi16(upper, same);
    __m128i m1 = _mm_add_epi16(lower, other);
    const __m128i even = _mm_min_epi16(m0, m1);                             // successors 2i
    const __m128i even_dec = _mm_xor_si128(_mm_cmpgt_epi16(m1, m0), ones);  // m0 >= m1
    m0 = _mm_add_epi16(upper, other);
    m1 = _mm_add_epi16(lower, same);
    const __m128i odd = _mm_min_epi16(m0, m1);  // successors 2i + 1
    const __m128i odd_dec = _mm_xor_si128(_mm_cmpgt_epi16(m1, m0), ones);

    // The new metrics become the old ones for the next step straight from the registers.
    const __m128i low_states = _mm_unpacklo_epi16(even, odd);
    const __m128i high_states = _mm_unpackhi_epi16(even, odd);
    for (std::uint16_t* metrics : {m_newMetrics.data(), m_oldMetrics.data()}) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(metrics), low_states);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(metrics + NUM_OF_STATES_D2), high_states);
    }
    // Decision lanes in state order, narrowed to bytes: bit j of the mask is state j's decision.
    const __m128i decided = _mm_packs_epi16(_mm_unpacklo_epi16(even_dec, odd_dec),
                                            _mm_unpackhi_epi16(even_dec, odd_dec));
    m_dp[m_dp_i] = static_cast<std::uint16_t>(_mm_movemask_epi8(decided));
#else
    unsigned decisions = 0;
    for (unsigned i = 0; i < NUM_OF_STATES_D2; ++i) {
        const unsigned j = i * 2;
        const unsigned same = metric[i];
        const unsigned upper = m_oldMetrics[i];
        const unsigned lower = m_oldMetrics[i + NUM_OF_STATES_D2];

        unsigned m0 = upper + same;
        unsigned m1 = lower + (M - same);
        decisions |= static_cast<unsigned>(m0 >= m1) << j;
        m_newMetrics[j] = static_cast<std::uint16_t>(std::min(m0, m1));

        m0 = upper + (M - same);
        m1 = lower + same;
        decisions |= static_cast<unsigned>(m0 >= m1) << (j + 1);
        m_newMetrics[j + 1] = static_cast<std::uint16_t>(std::min(m0, m1));
    }
    m_dp[m_dp_i] = static_cast<std::uint16_t>(decisions);
    // Every new metric was written above, so the old ones simply take their values.
    m_oldMetrics = m_newMetrics;
#endif
    ++m_dp_i;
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
