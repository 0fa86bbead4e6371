/*
 * Checks the ysfconvolution encoder and Viterbi decoder, which turn each input bit into a pair of
 * coded bits. The checks cover the bit macros, exact encoder output, error-free round trips,
 * correction of one and two flipped bits, agreement with a plainly written decoder step, and
 * refused limits. random_message builds data followed by a four-bit zero tail, and encode turns it
 * into 2 * pairs coded bits. viterbi drives the decoder in its required order: convolution_start,
 * then one convolution_decode per pair, then convolution_chainback. Each test reuses one decoder
 * object, restarting it for every message.
 */
#include "coding/ysfconvolution.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

using ysfconvolution::READ_BIT1;
using ysfconvolution::WRITE_BIT1;
using ysfconvolution::YSFConvolution;

// Decodes 2 * pairs coded bits and returns the pairs - 4 data bits.
std::vector<std::uint8_t> viterbi(YSFConvolution& decoder, const std::vector<std::uint8_t>& coded,
                                  std::size_t pairs) {
    // Starting again is what lets one decoder object serve every round of a test.
    decoder.convolution_start();
    for (std::size_t i = 0; i < pairs; ++i) {
        // READ_BIT1 yields the bit's mask (for example 0x40), not 1, so the decoder is handed zero
        // or a nonzero mask for each coded bit.
        decoder.convolution_decode(READ_BIT1(coded, 2 * i), READ_BIT1(coded, 2 * i + 1));
    }
    // The size matches random_message, so whole vectors compare: 100 pairs give (100 + 7) / 8 = 13
    // bytes, and 96 data bits plus 4 tail bits also give 13.
    std::vector<std::uint8_t> out((pairs + 7) / 8, 0);
    // The last four steps carry the zero tail, so only pairs - 4 data bits come out. The tail
    // positions in out stay zero, as they are in the message.
    EXPECT_TRUE(decoder.convolution_chainback(out, pairs - 4));
    return out;
}

// A message of data_bits random bits followed by four zero tail bits.
std::vector<std::uint8_t> random_message(std::mt19937& rng, std::size_t data_bits) {
    std::vector<std::uint8_t> message((data_bits + 4 + 7) / 8, 0);
    for (std::size_t i = 0; i < data_bits; ++i) {
        // The data bit is the low bit of each generator draw.
        WRITE_BIT1(message, i, (rng() & 1U) != 0);
    }
    return message;
}

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& message, std::size_t pairs) {
    // This assumes 2 * pairs is a multiple of 8: 100 pairs give 25 bytes and 180 give 45.
    std::vector<std::uint8_t> coded(pairs * 2 / 8, 0);
    EXPECT_TRUE(ysfconvolution::convolution_encode(message, coded, pairs));
    return coded;
}

// Bits are numbered from the most significant bit of byte 0 onward.
TEST(YsfConvolution, BitNumbering) {
    std::array<std::uint8_t, 2> bytes{};
    WRITE_BIT1(bytes, 0, true);
    WRITE_BIT1(bytes, 7, true);
    WRITE_BIT1(bytes, 9, true);
    // Bits 0 and 7 are the top and bottom of byte 0 (0x80 | 0x01). Bit 9 is the second bit of byte
    // 1.
    EXPECT_EQ(bytes[0], 0x81);
    EXPECT_EQ(bytes[1], 0x40);
    EXPECT_EQ(READ_BIT1(bytes, 9), 0x40) << "the mask value, not 1";
    EXPECT_EQ(READ_BIT1(bytes, 8), 0);
    WRITE_BIT1(bytes, 7, false);
    EXPECT_EQ(bytes[0], 0x80);
    WRITE_BIT1(bytes, 16, true);
    EXPECT_EQ(READ_BIT1(bytes, 16), 0) << "bits beyond the array are neither written nor read";
}

// Zero input from the zero start state produces only zero pairs. The 13 input bytes cover the 100
// input bits.
TEST(YsfConvolution, ZeroInputCodesToZeros) {
    const std::vector<std::uint8_t> zeros(13, 0);
    const std::vector<std::uint8_t> coded = encode(zeros, 100);
    EXPECT_EQ(coded, std::vector<std::uint8_t>(25, 0));
}

// A lone 1 bit affects five output pairs, so each coded pair depends on the current bit and the
// four before it.
TEST(YsfConvolution, ImpulseResponse) {
    std::vector<std::uint8_t> impulse(13, 0);
    impulse[0] = 0x80;
    // Pairs 11 01 01 10 11 and then zeros.
    std::vector<std::uint8_t> expected(25, 0);
    // Packed most significant bit first, 11 01 01 10 is 1101 0110 (0xD6), and the final 11 is
    // 0xC0.
    expected[0] = 0xD6;
    expected[1] = 0xC0;
    EXPECT_EQ(encode(impulse, 100), expected);
}

// Twelve pairs write exactly 24 bits. The written bytes lose their preset ones, so the encoder
// stores every bit rather than OR-ing, and byte 3 is never reached.
TEST(YsfConvolution, EncoderLeavesOtherOutputBitsAlone) {
    std::vector<std::uint8_t> impulse(2, 0);
    impulse[0] = 0x80;
    std::vector<std::uint8_t> coded(4, 0xFF);
    ASSERT_TRUE(ysfconvolution::convolution_encode(impulse, coded, 12));
    // 24 coded bits written: 11 01 01 10 11 00 00 ...; the last byte stays.
    EXPECT_EQ(coded, (std::vector<std::uint8_t>{0xD6, 0xC0, 0x00, 0xFF}));
}

// Random messages of both lengths must decode to the exact message, tail included.
TEST(YsfConvolution, ErrorFreeRoundTrip) {
    std::mt19937 rng(1);
    YSFConvolution decoder;
    for (const std::size_t pairs : {std::size_t{100}, std::size_t{180}}) {
        for (int round = 0; round < 20; ++round) {
            const std::vector<std::uint8_t> message = random_message(rng, pairs - 4);
            const std::vector<std::uint8_t> decoded =
                viterbi(decoder, encode(message, pairs), pairs);
            EXPECT_EQ(decoded, message) << pairs << " pairs, round " << round;
        }
    }
}

// Each of the 2 * pairs coded bits is flipped on its own, on a fresh copy of the coded message.
TEST(YsfConvolution, EverySingleFlippedBitIsCorrected) {
    std::mt19937 rng(2);
    YSFConvolution decoder;
    for (const std::size_t pairs : {std::size_t{100}, std::size_t{180}}) {
        const std::vector<std::uint8_t> message = random_message(rng, pairs - 4);
        const std::vector<std::uint8_t> coded = encode(message, pairs);
        for (std::size_t bit = 0; bit < 2 * pairs; ++bit) {
            std::vector<std::uint8_t> damaged = coded;
            // 0x80 >> (bit % 8) uses the same most-significant-first order as READ_BIT1.
            damaged[bit / 8] ^= static_cast<std::uint8_t>(0x80U >> (bit % 8));
            EXPECT_EQ(viterbi(decoder, damaged, pairs), message) << pairs << " pairs, bit " << bit;
        }
    }
}

// Two errors are harder than one only where the decoder sees them together: within a few
// constraint lengths of each other. Every pair up to 16 coded bits apart is tried, and a fixed
// sample of pairs farther apart, on a message of the FICH's length. With no starting state
// favoured, a pair at the very start can look like another start, so pairs that both lie among the
// first twelve coded bits are left out.
TEST(YsfConvolution, PairsOfFlippedBitsAreCorrectedPastTheFirstTwelve) {
    std::mt19937 rng(3);
    YSFConvolution decoder;
    {
        const std::size_t pairs = 100;
        const std::size_t n = 2 * pairs;
        const std::vector<std::uint8_t> message = random_message(rng, pairs - 4);
        const std::vector<std::uint8_t> coded = encode(message, pairs);
        std::vector<std::pair<std::size_t, std::size_t>> positions;
        for (std::size_t a = 0; a < n; ++a) {
            // Near pairs are capped at 16 apart and at the end of the message.
            for (std::size_t b = a + 1; b < n && b <= a + 16; ++b) {
                positions.emplace_back(a, b);
            }
        }
        for (int k = 0; k < 200; ++k) {
            const std::size_t a = rng() % n;
            // The offset from a lies between 17 and n - 18 = 182, so each sampled pair is at least
            // 17 apart even counting around the end. For example, a = 190 with a draw of 5 gives b
            // = (190 + 22) % 200 = 12, so b can come before a.
            positions.emplace_back(a, (a + 17 + rng() % (n - 34)) % n);
        }
        std::vector<std::uint8_t> damaged = coded;
        for (const auto& [a, b] : positions) {
            if (a < 12 && b < 12) {
                continue;
            }
            // Each pair starts from the clean coded message, so earlier flips never accumulate.
            damaged = coded;
            damaged[a / 8] ^= static_cast<std::uint8_t>(0x80U >> (a % 8));
            damaged[b / 8] ^= static_cast<std::uint8_t>(0x80U >> (b % 8));
            // FAIL ends the test at the first pair that is not corrected and names its two
            // positions.
            if (viterbi(decoder, damaged, pairs) != message) {
                FAIL() << pairs << " pairs: bits " << a << " and " << b;
            }
        }
    }
}

// The decoder step written out plainly, one butterfly at a time, with the tie rule: used to check
// the decoder on input that no code word explains (where ties and metric growth matter).
std::vector<std::uint8_t> reference_viterbi(const std::vector<std::uint8_t>& coded,
                                            std::size_t pairs) {
    // All sixteen path metrics start at zero. dp holds one 16-bit decision word per step: bit j is
    // set when state j's path comes from predecessor i + 8 rather than i.
    std::array<unsigned, 16> old_metrics{};
    std::vector<std::uint16_t> dp(pairs, 0);
    for (std::size_t step = 0; step < pairs; ++step) {
        // Both received bits are reduced to 0 or 1, because READ_BIT1 returns the mask.
        const unsigned s0 = READ_BIT1(coded, 2 * step) != 0 ? 1U : 0U;
        const unsigned s1 = READ_BIT1(coded, 2 * step + 1) != 0 ? 1U : 0U;
        std::array<unsigned, 16> new_metrics{};
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned j = 2 * i;
            // The branch metric is the Hamming distance, 0 to 2, between the received pair and the
            // table's output for that branch. The complementary branch is 2 - metric away.
            const unsigned metric =
                (ysfconvolution::BRANCH_TABLE1[i] ^ s0) + (ysfconvolution::BRANCH_TABLE2[i] ^ s1);
            unsigned m0 = old_metrics[i] + metric;
            unsigned m1 = old_metrics[i + 8] + (2 - metric);
            // This is the tie rule: equal metrics pick predecessor i + 8 and record a 1.
            if (m0 >= m1) {
                dp[step] = static_cast<std::uint16_t>(dp[step] | (1U << j));
                new_metrics[j] = m1;
            } else {
                new_metrics[j] = m0;
            }
            m0 = old_metrics[i] + (2 - metric);
            m1 = old_metrics[i + 8] + metric;
            if (m0 >= m1) {
                dp[step] = static_cast<std::uint16_t>(dp[step] | (1U << (j + 1)));
                new_metrics[j + 1] = m1;
            } else {
                new_metrics[j + 1] = m0;
            }
        }
        // Metrics are never normalised. Each grows by at most 2 per step, so 180 steps stay at or
        // below 360.
        old_metrics = new_metrics;
    }
    std::vector<std::uint8_t> out((pairs + 7) / 8, 0);
    // Chainback starts in state 0, where the zero tail leaves the encoder. The state number is
    // kept in the top four bits of an 8-bit value.
    unsigned state = 0;
    std::size_t index = pairs;
    // index runs from pairs - 1 down to 4 while n runs from pairs - 5 down to 0. The decision at
    // step n + 4 recovers data bit n, and the first four decisions are never read.
    for (std::size_t n = pairs - 4; n > 0;) {
        --index;
        --n;
        const unsigned bit = (dp[index] >> (state >> 4)) & 1U;
        // The decision bit goes to the top and the rest shifts right. For example, state 5 (0x50)
        // with bit 1 becomes 0xA8, which is state 10 = 8 + 5 / 2: the i + 8 predecessor the
        // decision named.
        state = ((bit << 7) | (state >> 1)) & 0xFFU;
        WRITE_BIT1(out, n, bit != 0);
    }
    return out;
}

TEST(YsfConvolution, MatchesThePlainStepOnNoise) {
    std::mt19937 rng(5);
    YSFConvolution decoder;
    for (const std::size_t pairs : {std::size_t{100}, std::size_t{180}}) {
        for (int round = 0; round < 50; ++round) {
            // Random bytes form 2 * pairs coded bits that generally match no code word.
            std::vector<std::uint8_t> noise(pairs * 2 / 8);
            for (auto& byte : noise) {
                byte = static_cast<std::uint8_t>(rng());
            }
            EXPECT_EQ(viterbi(decoder, noise, pairs), reference_viterbi(noise, pairs))
                << pairs << " pairs, round " << round;
        }
    }
}

TEST(YsfConvolution, LimitsAreRefused) {
    YSFConvolution decoder;
    std::array<std::uint8_t, 23> out{};
    // Chainback is refused before any step has been decoded.
    EXPECT_FALSE(decoder.convolution_chainback(out, 1)) << "no steps fed";
    // Exactly MAX_STEPS decode calls are accepted, and the next one is refused.
    for (std::size_t i = 0; i < ysfconvolution::MAX_STEPS; ++i) {
        ASSERT_TRUE(decoder.convolution_decode(0, 0)) << "step " << i;
    }
    EXPECT_FALSE(decoder.convolution_decode(0, 0)) << "step beyond the decision store";
    std::array<std::uint8_t, 2> small{0xAA, 0xAA};
    // Two bytes hold 16 bits, so 17 are refused, and the buffer keeps its 0xAA fill.
    EXPECT_FALSE(decoder.convolution_chainback(small, 17)) << "output too short";
    EXPECT_EQ(small[0], 0xAA);
    // After all-zero steps, 176 bits fit in 23 bytes and decode to zeros.
    EXPECT_TRUE(decoder.convolution_chainback(out, 176));
    EXPECT_EQ(out, (std::array<std::uint8_t, 23>{}));

    const std::array<std::uint8_t, 12> input{};
    std::array<std::uint8_t, 25> coded{};
    // Twelve bytes hold 96 bits, fewer than the 100 input bits that 100 pairs read.
    EXPECT_FALSE(ysfconvolution::convolution_encode(input, coded, 100)) << "input too short";
    const std::array<std::uint8_t, 13> message{};
    // Twenty-four bytes hold 192 of the 200 coded bits, so the output is refused even though the
    // input is long enough.
    EXPECT_FALSE(ysfconvolution::convolution_encode(message, std::span(coded).first(24), 100))
        << "output too short";
}

}  // namespace
