/*
 * Checks YSFFICH, which keeps a six-byte Record (four field bytes and two check bytes) and moves
 * it to and from the 25-byte FICH area at packet bytes 40 to 64. encode fills in the check bytes
 * and writes the area; decode either returns the recovered record and loads it for the getters, or
 * fails. Three known records with their areas pin both directions bit for bit. Further checks flip
 * one or two area bits, tie each setter and getter to its bit mask, and make sure short buffers
 * are refused with the record and packet left unchanged.
 */
#include "coding/ysffich.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using ysffich::Record;
using ysffich::YSFFICH;

// Reads whitespace-separated hex tokens, cutting each to a byte, and stops at the first token that
// does not parse.
std::vector<std::uint8_t> hex(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> out;
    unsigned value = 0;
    while (in >> std::hex >> value) {
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

// One known case: the full record with its check bytes, the 25-byte area it encodes to as hex, and
// the FI, FN and FT values decode must report.
struct Vector {
    const char* name;
    Record record;  // fields and the check bytes they get
    const char* area;
    unsigned fi, fn, ft;
};

const Vector vectors[] = {
    {"header",
     {0x24, 0x06, 0x02, 0x00, 0xD6, 0x82},
     "11 6D 38 DC EC 22 01 FF 30 0E D0 72 82 78 EC 60 33 00 86 71 7D 5C 20 A6 6F",
     0,
     0,
     6},
    {"voice FN 2",
     {0x64, 0x16, 0x02, 0x00, 0xFB, 0x7D},
     "20 6D 38 44 68 ED 81 FF E7 98 9B F2 82 E4 54 2F F3 03 FB C8 F9 5C 21 38 3C",
     1,
     2,
     6},
    {"terminator",
     {0xA4, 0x07, 0x02, 0x00, 0x3C, 0x8A},
     "D2 C5 78 3C 03 63 ED BC E6 7D 9C 71 60 72 83 EA 61 E3 01 CC BE 8F D2 9A 5C",
     2,
     0,
     7},
};

// Entries rise by 40 up to 160 and then wrap to the next even offset. Each entry is the area bit
// of a pair of coded bits, and the pair's second bit sits one place after it.
TEST(YsfFich, InterleaveTableEnds) {
    const std::array<unsigned, 8> head = {0, 40, 80, 120, 160, 2, 42, 82};
    for (std::size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(ysffich::INTERLEAVE_TABLE[i], head[i]) << "entry " << i;
    }
    EXPECT_EQ(ysffich::INTERLEAVE_TABLE[97], 118);
    EXPECT_EQ(ysffich::INTERLEAVE_TABLE[98], 158);
    EXPECT_EQ(ysffich::INTERLEAVE_TABLE[99], 198);
}

TEST(YsfFich, EncodesKnownRecordsBitForBit) {
    for (const Vector& v : vectors) {
        YSFFICH fich;
        Record fields = v.record;
        // The check bytes are cleared so that encode must compute them itself.
        fields[4] = fields[5] = 0;
        fich.set_record(fields);
        std::vector<std::uint8_t> packet(155, 0);
        ASSERT_TRUE(fich.encode(packet)) << v.name;
        EXPECT_EQ(fich.record(), v.record) << v.name << ": check bytes";
        // 25 bytes from offset 40 are the 200 area bits that carry 100 coded pairs.
        const std::vector<std::uint8_t> area(packet.begin() + 40, packet.begin() + 65);
        EXPECT_EQ(area, hex(v.area)) << v.name;
    }
}

TEST(YsfFich, DecodesKnownAreasAndEncodesThemBack) {
    for (const Vector& v : vectors) {
        YSFFICH fich;
        const std::vector<std::uint8_t> area = hex(v.area);
        // decode must give back the full record, check bytes included, and load it for the
        // getters.
        const auto decoded = fich.decode(area);
        ASSERT_TRUE(decoded.has_value()) << v.name;
        EXPECT_EQ(*decoded, v.record) << v.name;
        EXPECT_EQ(fich.getFI(), v.fi) << v.name;
        EXPECT_EQ(fich.getFN(), v.fn) << v.name;
        EXPECT_EQ(fich.getFT(), v.ft) << v.name;
        // All three known records share these four field values.
        EXPECT_EQ(fich.getCS(), 2U) << v.name;
        EXPECT_EQ(fich.getCM(), 1U) << v.name;
        EXPECT_EQ(fich.getDT(), 2U) << v.name;
        EXPECT_EQ(fich.getSQ(), 0U) << v.name;

        std::vector<std::uint8_t> packet(155, 0);
        ASSERT_TRUE(fich.encode(packet)) << v.name;
        // The area written back must equal the 25 bytes that were decoded.
        EXPECT_TRUE(std::equal(area.begin(), area.end(), packet.begin() + 40)) << v.name;
    }
}

// The FICH area bit that carries coded bit k (before interleaving).
std::size_t area_bit(std::size_t k) {
    // Coded bit k rides in pair k / 2. For example, k = 11 gives INTERLEAVE_TABLE[5] + 1 = 3.
    return ysffich::INTERLEAVE_TABLE[k / 2] + k % 2;
}

void flip(std::vector<std::uint8_t>& area, std::size_t bit) {
    area[bit / 8] ^= static_cast<std::uint8_t>(0x80U >> (bit % 8));
}

// One YSFFICH object serves every decode, so each decode must stand alone without earlier state.
TEST(YsfFich, EverySingleFlippedBitIsCorrected) {
    YSFFICH fich;
    for (const Vector& v : vectors) {
        const std::vector<std::uint8_t> area = hex(v.area);
        for (std::size_t bit = 0; bit < 200; ++bit) {
            std::vector<std::uint8_t> damaged = area;
            flip(damaged, bit);
            EXPECT_EQ(fich.decode(damaged), v.record) << v.name << ": bit " << bit;
        }
    }
}

// Two errors meet in the decoder when they are close in the coded order, wherever the interleaver
// puts them in the area: every pair up to 16 coded bits apart, and a fixed sample of pairs farther
// apart, each tried on one of the three areas in turn.
TEST(YsfFich, PairsOfFlippedBitsAreCorrected) {
    YSFFICH fich;
    std::mt19937 rng(4);
    std::vector<std::pair<std::size_t, std::size_t>> positions;
    for (std::size_t a = 0; a < 200; ++a) {
        for (std::size_t b = a + 1; b < 200 && b <= a + 16; ++b) {
            positions.emplace_back(a, b);
        }
    }
    for (int k = 0; k < 300; ++k) {
        const std::size_t a = rng() % 200;
        // The offset 17 + [0, 166) mod 200 keeps sampled pairs at least 17 coded bits apart, even
        // counting around the end.
        positions.emplace_back(a, (a + 17 + rng() % 166) % 200);
    }
    std::vector<std::vector<std::uint8_t>> areas;
    for (const Vector& v : vectors) {
        areas.push_back(hex(v.area));
    }
    std::vector<std::uint8_t> damaged;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto [a, b] = positions[i];
        // Pairs rotate through the three known areas in turn.
        const std::size_t k = i % 3;
        damaged = areas[k];
        // Flipping through area_bit places the errors by coded order, so neighbours in the decoder
        // can land far apart in the area.
        flip(damaged, area_bit(a));
        flip(damaged, area_bit(b));
        if (fich.decode(damaged) != vectors[k].record) {
            FAIL() << vectors[k].name << ": coded bits " << a << " and " << b;
        }
    }
}

TEST(YsfFich, AccessorsCutValuesToTheirFields) {
    YSFFICH fich;
    fich.setSQL(true);
    fich.setFN(9);
    // Only three bits are kept: 9 is binary 1001, which becomes 001.
    EXPECT_EQ(fich.getFN(), 1U);
    fich.setSQ(200);
    // Seven bits are kept: 200 is 1100 1000, which becomes 100 1000 = 72, and the top bit, SQL,
    // stays as it was.
    EXPECT_EQ(fich.getSQ(), 72U);
    EXPECT_TRUE(fich.getSQL()) << "setSQ keeps SQL";
    fich.setMR(5);
    // 5 is binary 101 in the three bits under 0x38, giving 0x28, while its low two bits read back
    // as 01.
    EXPECT_EQ(fich.getMR(), 1U) << "getMR reads two bits";
    EXPECT_EQ(fich.record()[2] & 0x38, 0x28) << "setMR writes three bits";
}

// Each setter with an all-ones value on a zero record leaves exactly its field's bits set; with
// zero on an all-ones record it clears exactly those bits.
TEST(YsfFich, SetterMasks) {
    struct Case {
        const char* name;
        void (*set)(YSFFICH&, unsigned);
        std::size_t byte;
        std::uint8_t mask;
    };
    const Case cases[] = {
        {"FI", [](YSFFICH& f, unsigned v) { f.setFI(v); }, 0, 0xC0},
        {"CS", [](YSFFICH& f, unsigned v) { f.setCS(v); }, 0, 0x30},
        {"CM", [](YSFFICH& f, unsigned v) { f.setCM(v); }, 0, 0x0C},
        {"BN", [](YSFFICH& f, unsigned v) { f.setBN(v); }, 0, 0x03},
        {"BT", [](YSFFICH& f, unsigned v) { f.setBT(v); }, 1, 0xC0},
        {"FN", [](YSFFICH& f, unsigned v) { f.setFN(v); }, 1, 0x38},
        {"FT", [](YSFFICH& f, unsigned v) { f.setFT(v); }, 1, 0x07},
        {"Dev", [](YSFFICH& f, unsigned v) { f.setDev(v != 0); }, 2, 0x40},
        {"MR", [](YSFFICH& f, unsigned v) { f.setMR(v); }, 2, 0x38},
        {"VoIP", [](YSFFICH& f, unsigned v) { f.setVoIP(v != 0); }, 2, 0x04},
        {"DT", [](YSFFICH& f, unsigned v) { f.setDT(v); }, 2, 0x03},
        {"SQL", [](YSFFICH& f, unsigned v) { f.setSQL(v != 0); }, 3, 0x80},
        {"SQ", [](YSFFICH& f, unsigned v) { f.setSQ(v); }, 3, 0x7F},
    };
    for (const Case& c : cases) {
        YSFFICH fich;
        // reset is expected to zero all six record bytes.
        fich.reset();
        // An all-ones value shows that each setter masks its input down to the field.
        c.set(fich, 0xFFFFFFFFU);
        Record expected{};
        expected[c.byte] = c.mask;
        EXPECT_EQ(fich.record(), expected) << c.name << " set";

        // The check bytes are set too, and clearing one field must leave them, like every other
        // bit, alone.
        fich.set_record({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        c.set(fich, 0);
        expected.fill(0xFF);
        expected[c.byte] = static_cast<std::uint8_t>(~c.mask);
        EXPECT_EQ(fich.record(), expected) << c.name << " cleared";
    }
    YSFFICH fich;
    // Flags and two-bit fields read from all-ones field bytes; the zero check bytes do not affect
    // them.
    fich.set_record({0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
    EXPECT_TRUE(fich.getDev());
    EXPECT_TRUE(fich.getVoIP());
    EXPECT_EQ(fich.getBN(), 3U);
    EXPECT_EQ(fich.getBT(), 3U);
}

// A failed decode of a full-length area still replaces the record, here with zeros that wipe the
// earlier FI of 3. This differs from a short area, which leaves the record as it was.
TEST(YsfFich, AllZeroAreaFailsAndReplacesTheRecord) {
    YSFFICH fich;
    fich.setFI(3);
    const std::array<std::uint8_t, 25> zeros{};
    EXPECT_FALSE(fich.decode(zeros).has_value());
    EXPECT_EQ(fich.getFI(), 0U);
    EXPECT_EQ(fich.record(), Record{});
}

TEST(YsfFich, EncodeTouchesOnlyTheFichArea) {
    YSFFICH fich;
    fich.set_record({0x24, 0x06, 0x02, 0x00, 0, 0});
    // The same area comes out whatever the packet held, so encode sets every area bit rather than
    // merging with old contents.
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
        std::vector<std::uint8_t> packet(155, fill);
        ASSERT_TRUE(fich.encode(packet));
        for (std::size_t i = 0; i < packet.size(); ++i) {
            if (i < 40 || i > 64) {
                EXPECT_EQ(packet[i], fill) << "byte " << i << " fill " << int{fill};
            }
        }
        EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 40, packet.begin() + 65),
                  hex(vectors[0].area))
            << "fill " << int{fill};
    }
}

TEST(YsfFich, ShortBuffersAreRefused) {
    YSFFICH fich;
    const Record before{0x24, 0x06, 0x02, 0x00, 0x11, 0x22};
    fich.set_record(before);
    const std::vector<std::uint8_t> area = hex(vectors[1].area);
    // Twenty-four bytes are one short of the 200-bit area.
    EXPECT_FALSE(fich.decode(std::span(area).first(24)).has_value());
    EXPECT_EQ(fich.record(), before) << "a refused decode leaves the record";
    std::vector<std::uint8_t> packet(64, 0x33);
    // A 64-byte packet ends before the area's last byte (64), so encode is refused and writes
    // nothing, not even the check bytes.
    EXPECT_FALSE(fich.encode(packet));
    EXPECT_EQ(packet, std::vector<std::uint8_t>(64, 0x33));
    EXPECT_EQ(fich.record(), before);
    std::vector<std::uint8_t> exact(65, 0);
    // 65 bytes, ending exactly at the area, is the shortest packet accepted.
    EXPECT_TRUE(fich.encode(exact));
}

}  // namespace
