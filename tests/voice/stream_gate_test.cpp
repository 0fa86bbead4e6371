// The incoming-stream gate, fed packets as the reflector client receives them.

#include "voice/stream_gate.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_sim.h"
#include "voice/ysfd_builder.h"

using namespace std::chrono_literals;

namespace {

using Verdict = StreamGate::Verdict;
using Packet = std::vector<std::uint8_t>;

// One far station's over, built as our own builder builds it, with the FICH's DT as given.
class Talker {
public:
    // Every packet of one Talker comes from the same builder with the same callsign and gateway,
    // so all of them belong to one stream.
    Talker(const std::string& callsign, const std::string& gateway = "FARGW")
        : _callsign(callsign), _builder(gateway, callsign) {}

    Packet header() { return bytes(_builder.build_header(_callsign, "")); }
    // Voice carries 64 bytes of 0x5A and code 0xF7; a DT other than 2 is written over the
    // builder's FICH afterwards.
    Packet voice(unsigned dt = 2) {
        Packet p =
            bytes(_builder.build_voice(std::vector<std::uint8_t>(64, 0x5A), 0xF7, _callsign));
        if (dt != 2) {
            server_sim::set_data_type(p, dt, 0);
        }
        return p;
    }
    Packet terminator() { return bytes(_builder.build_terminator()); }

private:
    static Packet bytes(const YSFDBuilder::Packet& p) { return Packet(p.begin(), p.end()); }
    std::string _callsign;
    YSFDBuilder _builder;
};

// Flips every other byte from 40 to 64, the same damage the bridge tests show the FICH decoder
// cannot repair.
Packet break_fich(Packet p) {
    for (std::size_t i = 40; i < 65; i += 2)
        p[i] ^= 0xFF;
    return p;
}

class StreamGateTest : public ::testing::Test {
protected:
    // Every packet is stamped t0 + at, so each test sets the time itself instead of waiting.
    StreamGate::Result feed(const Packet& p, std::chrono::milliseconds at) {
        return gate.feed(p, t0 + at);
    }
    StreamGate gate;
    const StreamGate::Clock::time_point t0 = StreamGate::Clock::now();
};

TEST_F(StreamGateTest, InterleavedTalkersFirstPlaysWholeSecondNotAtAllUntilItEnds) {
    Talker a("EA1AAA");
    Talker b("EA2BBB");
    Talker c("EA3CCC");
    struct Step {
        Packet packet;
        Verdict verdict;
        bool started = false;
        bool first_drop = false;
    };
    // A holds the radio from its header to its terminator; B, kept out while A played, stays
    // refused after A ends, terminator included; C then starts on a voice packet with no header.
    const std::vector<Step> steps = {
        {a.header(), Verdict::header, true},
        {b.header(), Verdict::other, false, true},
        {a.voice(), Verdict::voice},
        {b.voice(), Verdict::other},
        {a.voice(), Verdict::voice},
        {b.voice(), Verdict::other},
        // Terminators carry the callsign fields swapped: still the same stream.
        {a.terminator(), Verdict::end},
        // The radio is free, but B was cut: none of its tail plays.
        {b.voice(), Verdict::other},
        {b.voice(), Verdict::other},
        {b.terminator(), Verdict::other},
        {c.voice(), Verdict::voice, true},
        {c.terminator(), Verdict::end},
    };
    auto at = 0ms;
    for (std::size_t i = 0; i < steps.size(); ++i, at += 50ms) {
        const auto r = feed(steps[i].packet, at);
        EXPECT_EQ(r.verdict, steps[i].verdict) << "step " << i;
        EXPECT_EQ(r.started, steps[i].started) << "step " << i;
        EXPECT_EQ(r.first_drop, steps[i].first_drop) << "step " << i;
        EXPECT_FALSE(r.took_over) << "step " << i;
    }
    EXPECT_EQ(gate.other_dropped(), 5u);
    EXPECT_FALSE(gate.busy());
}

TEST_F(StreamGateTest, EndBitEndsTheStreamEvenWhenTheFichIsBroken) {
    Talker a("EA1AAA");
    Talker b("EA2BBB");
    ASSERT_EQ(feed(a.voice(), 0ms).verdict, Verdict::voice);
    // A broken FICH without the end bit tells nothing.
    EXPECT_EQ(feed(break_fich(a.voice()), 100ms).verdict, Verdict::ignored);
    auto end = a.terminator();
    ASSERT_TRUE(StreamGate::end_bit(end));
    // Another stream's end is not ours.
    auto other_end = break_fich(b.terminator());
    EXPECT_EQ(feed(other_end, 150ms).verdict, Verdict::ignored);
    EXPECT_TRUE(gate.busy());
    const auto r = feed(break_fich(end), 200ms);
    EXPECT_FALSE(r.fich_ok);
    EXPECT_EQ(r.verdict, Verdict::end);
    EXPECT_FALSE(gate.busy());

    // The end bit on a voice packet whose FICH decodes ends the stream too.
    ASSERT_TRUE(feed(b.voice(), 300ms).started);
    auto last = b.voice();
    // Sets bit 0 of byte 34 by hand on an ordinary voice packet whose FICH still decodes.
    last[34] |= 0x01;
    EXPECT_EQ(feed(last, 400ms).verdict, Verdict::end);
    EXPECT_FALSE(gate.busy());
}

TEST_F(StreamGateTest, OnlyVdMode2VoicePlays) {
    struct Case {
        unsigned dt;
        Verdict verdict;
    };
    const Case cases[] = {{0, Verdict::other_mode},
                          {1, Verdict::other_mode},
                          {3, Verdict::other_mode},
                          {2, Verdict::voice}};
    Talker a("EA1AAA");
    auto at = 0ms;
    // Packets come 100 ms apart from one talker, so all four fall in one stream and only DT
    // decides the verdict.
    for (const auto& c : cases) {
        const auto r = feed(a.voice(c.dt), at += 100ms);
        EXPECT_EQ(r.dt, c.dt) << "DT " << c.dt;
        EXPECT_EQ(r.verdict, c.verdict) << "DT " << c.dt;
    }
}

TEST_F(StreamGateTest, SilenceLetsGoOfTheStreamAndOfTheOnesItKeptOut) {
    Talker a("EA1AAA");
    Talker b("EA2BBB");
    ASSERT_TRUE(feed(a.voice(), 0ms).started);
    ASSERT_EQ(feed(b.voice(), 50ms).verdict, Verdict::other);
    // The timeout is inclusive: 1 ms short keeps the stream, exactly SILENCE_TIMEOUT lets it go.
    EXPECT_FALSE(gate.expire(t0 + StreamGate::SILENCE_TIMEOUT - 1ms));
    EXPECT_TRUE(gate.expire(t0 + StreamGate::SILENCE_TIMEOUT));
    EXPECT_FALSE(gate.busy());
    // B's wait is over as well once it has been silent as long.
    EXPECT_FALSE(gate.expire(t0 + 50ms + StreamGate::SILENCE_TIMEOUT));
    // At 2000 ms B starts afresh, so it is no longer held out.
    const auto r = feed(b.voice(), 2000ms);
    EXPECT_EQ(r.verdict, Verdict::voice);
    EXPECT_TRUE(r.started);
}

TEST_F(StreamGateTest, AStreamQuietWhileANewOneStartsHasLostItsEnd) {
    Talker a("EA1AAA");
    Talker b("EA2BBB");
    ASSERT_TRUE(feed(a.header(), 0ms).started);
    ASSERT_EQ(feed(a.voice(), 100ms).verdict, Verdict::voice);
    // Within the gap A still holds the radio.
    EXPECT_EQ(feed(b.voice(), 100ms + StreamGate::QUIET_GAP - 1ms).verdict, Verdict::other);
    Talker c("EA3CCC");
    // A has been quiet longer than QUIET_GAP when C's packet comes, so C takes the radio, reported
    // as took_over.
    const auto r = feed(c.voice(), 100ms + StreamGate::QUIET_GAP + 50ms);
    EXPECT_TRUE(r.took_over);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.verdict, Verdict::voice);
    // A's late packets are dropped like any other stream's.
    EXPECT_EQ(feed(a.voice(), 500ms).verdict, Verdict::other);
    EXPECT_EQ(feed(a.terminator(), 550ms).verdict, Verdict::other);
    EXPECT_EQ(feed(c.voice(), 600ms).verdict, Verdict::voice);
}

TEST_F(StreamGateTest, AStreamCutByTheRadioStaysCutUntilItEnds) {
    Talker a("EA1AAA");
    Talker b("EA2BBB");
    ASSERT_TRUE(feed(a.voice(), 0ms).started);
    // Cuts A at 50 ms; A keeps sending every 100 ms, so it never falls silent and stays refused.
    gate.refuse_current(t0 + 50ms);
    EXPECT_FALSE(gate.busy());
    for (auto at = 100ms; at < 3000ms; at += 100ms)
        EXPECT_EQ(feed(a.voice(), at).verdict, Verdict::refused) << at.count();
    // Another talker may have the radio meanwhile.
    EXPECT_TRUE(feed(b.voice(), 3000ms).started);
    EXPECT_EQ(feed(b.terminator(), 3050ms).verdict, Verdict::end);
    // A's terminator is still refused, but it ends the cut: A's next header at 4000 ms starts a
    // new over.
    EXPECT_EQ(feed(a.terminator(), 3100ms).verdict, Verdict::refused);
    // A's next over plays.
    const auto r = feed(a.header(), 4000ms);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.verdict, Verdict::header);
    // Refused packets do not count among the other streams' drops.
    EXPECT_EQ(gate.other_dropped(), 0u);
}

TEST_F(StreamGateTest, ACutStreamsSilenceCountsFromTheCut) {
    Talker a("EA1AAA");
    ASSERT_TRUE(feed(a.voice(), 0ms).started);
    // The cut at 600 ms restarts A's silence, so at SILENCE_TIMEOUT + 100 ms it has lasted 500 ms
    // less than the timeout and A stays refused.
    gate.refuse_current(t0 + 600ms);
    gate.expire(t0 + StreamGate::SILENCE_TIMEOUT + 100ms);
    EXPECT_EQ(feed(a.voice(), StreamGate::SILENCE_TIMEOUT + 200ms).verdict, Verdict::refused);
}

TEST_F(StreamGateTest, AStreamAlreadyLetGoCanStillBeCut) {
    Talker a("EA1AAA");
    ASSERT_TRUE(feed(a.voice(), 0ms).started);
    // The radio still plays A's backlog when A's silence lets the gate go of it.
    ASSERT_TRUE(gate.expire(t0 + StreamGate::SILENCE_TIMEOUT));
    const auto cut_at = StreamGate::SILENCE_TIMEOUT + 100ms;
    // refuse takes a stream by its id, here one that no longer holds the radio.
    gate.refuse(StreamGate::StreamId::of(a.voice()), t0 + cut_at);
    EXPECT_EQ(feed(a.voice(), cut_at + 100ms).verdict, Verdict::refused);
    EXPECT_FALSE(gate.busy());
    // Refused until silent as long as any stream may be.
    EXPECT_FALSE(gate.expire(t0 + cut_at + 100ms + StreamGate::SILENCE_TIMEOUT));
    EXPECT_TRUE(feed(a.voice(), cut_at + 2000ms).started);
}

TEST_F(StreamGateTest, AFloodOfStreamsKeepsTheStreamOnTheRadioAndBoundedMemory) {
    Talker a("EA1AAA");
    ASSERT_TRUE(feed(a.voice(), 0ms).started);
    YSFDBuilder flood("FLOOD", "X");
    // 20000 streams with distinct talkers from one gateway, all at t0 + 10 ms; each is new to the
    // gate, so each reports first_drop.
    for (unsigned i = 0; i < 20000; ++i) {
        const std::string name = "F" + std::to_string(i);
        auto p = flood.build_voice(std::vector<std::uint8_t>(64, 0), 0, name);
        const auto r = gate.feed(Packet(p.begin(), p.end()), t0 + 10ms);
        ASSERT_EQ(r.verdict, Verdict::other) << i;
        ASSERT_TRUE(r.first_drop) << i;
    }
    // The gate's record of dropped streams stays within MAX_DROPPED_STREAMS while the drop count
    // covers all 20000, and A keeps playing.
    EXPECT_LE(gate.dropped_streams(), StreamGate::MAX_DROPPED_STREAMS);
    EXPECT_EQ(gate.other_dropped(), 20000u);
    EXPECT_EQ(feed(a.voice(), 100ms).verdict, Verdict::voice);
}

}  // namespace
