// Network voice as real reflectors deliver it, through the real tarnvale-bridge process between
// the radio simulator on a pseudo-terminal and the server simulator on loopback.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coding/ysffich.h"
#include "common/constants.h"
#include "common/text.h"
#include "e2e/e2e_support.h"
#include "radio_sim.h"
#include "server_sim.h"

using namespace std::chrono_literals;
using e2e::eventually;
using server_sim::FarOver;

namespace {

// What the radio should play for frame `frame` of the far over with `seed`: code and voice text.
std::string played_text(unsigned seed, unsigned frame) {
    // Builds the exact text the radio is expected to play: "00" followed by the upper-case hex of
    // the far voice channel. For example, a channel of bytes {0xAB, 0x01} gives "00AB01".
    const auto vch = server_sim::far_voice_channel(seed, frame);
    return "00" + text::hex_encode_upper(vch);
}

// One radio transmission as the simulator received it.
struct Transmission {
    std::string talker;              // from the display frame
    std::vector<std::string> voice;  // code and voice text of each E frame, silence left out
    std::size_t silence = 0;         // silence frames
    bool closed = false;             // ended by S00010
    radio_sim::Clock::time_point last_voice{};
    radio_sim::Clock::time_point closed_at{};
    std::string closing_frame_before;  // the E frame right before S00010: "voice" or "silence"
};

// Walks the received frames as a small state machine. A display frame "F0052" opens a new
// Transmission, "E00892" frames are counted only while one is open, and "S00010" closes it. Frames
// that come before any display frame or after a close are ignored.
std::vector<Transmission> transmissions(const std::vector<radio_sim::SimFrame>& frames) {
    std::vector<Transmission> out;
    bool open = false;
    for (const auto& f : frames) {
        if (f.text.starts_with("F0052")) {
            // The talker is the 10 characters starting at offset 23 of the display frame, padding
            // included, which is why expect_exactly pads the expected callsign.
            out.emplace_back().talker = f.text.substr(23, 10);
            open = true;
        } else if (open && f.text.starts_with("E00892")) {
            const std::string body = f.text.substr(10);
            // Frames whose body starts with this fixed prefix are counted as silence and not
            // stored, so `voice` holds only real audio in arrival order.
            if (body.starts_with("0023978493368337BB28")) {
                ++out.back().silence;
                // This is overwritten on every E frame, so at the close it names the kind of frame
                // played last.
                out.back().closing_frame_before = "silence";
            } else {
                out.back().voice.push_back(body);
                out.back().last_voice = f.time;
                out.back().closing_frame_before = "voice";
            }
        } else if (open && f.text == "S00010") {
            out.back().closed = true;
            out.back().closed_at = f.time;
            open = false;
        }
    }
    return out;
}

class VoiceStreams : public ::testing::Test {
protected:
    void SetUp() override {
        // The ini points the bridge at the pseudo-terminal of the radio simulator and makes it log
        // to the temporary directory, where log() reads it back.
        const auto ini = dir.path() / "tarnvale.ini";
        std::ofstream(ini) << "[general]\nlog_file = " << (dir.path() / "bridge.log").string()
                           << "\n[ft5d]\nport = " << sim.device()
                           << "\nsysop = QZ7TRL\nmodel = FT5D\n[ysf]\ncallsign = QZ7TRL-7\n";
        program = std::make_unique<e2e::Process>(
            std::vector<std::string>{e2e::bridge_program().string(), ini.string(), "--protocol",
                                     "YSF", "--host", "127.0.0.1", "--port",
                                     std::to_string(server.port())},
            dir.path());
        // An ASSERT in SetUp aborts the test body. The wait allows up to 15 s for the bridge to
        // report its connection, and prints its stderr on failure.
        ASSERT_TRUE(eventually([&] { return log().find("YSF: conectado a") != std::string::npos; },
                               15000ms))
            << program->err();
        ASSERT_TRUE(eventually([&] { return !server.clients().empty(); }));
        // Every test sends its network voice to this first client seen by the server simulator.
        client = server.clients().front();
        // Drops whatever the radio received during bring-up, so transmissions() sees only what the
        // test itself causes.
        sim.clear_received();
    }
    void TearDown() override {
        // A bridge still running must exit with status 0 within 15 s of SIGTERM; a crash or a hang
        // fails the test here.
        if (program && program->running()) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->wait(15000ms), 0) << program->err();
        }
    }

    std::string log() const { return e2e::read_text(dir.path() / "bridge.log"); }
    // A compact trace for failure messages: the first 18 characters of each received frame, with
    // the "C0000" frames left out.
    std::string radio_dump() const {
        std::string all;
        for (const auto& f : sim.received()) {
            if (f.text != "C0000")
                all += f.text.substr(0, 18) + "\n";
        }
        return all;
    }
    // Waits until the radio has closed `n` transmissions and then stays quiet for a while.
    std::vector<Transmission> settled(std::size_t n, std::chrono::milliseconds timeout = 20000ms) {
        // The 1.5 s sleep after the n-th close lets any later frames arrive, so an extra, unwanted
        // transmission shows up in the size checks of the caller.
        EXPECT_TRUE(sim.wait_for("S00010", n, timeout)) << radio_dump();
        std::this_thread::sleep_for(1500ms);
        return transmissions(sim.received());
    }
    // Checks that a transmission played exactly the frames of the over with `seed`.
    static void expect_exactly(const Transmission& t, const char* talker, unsigned seed,
                               unsigned frames) {
        // Pads the expected talker to the 10 characters the display frame carries, e.g. "EA1AAA"
        // becomes "EA1AAA" plus four spaces.
        EXPECT_EQ(t.talker, (std::string(talker) + "          ").substr(0, 10));
        // ASSERT rather than EXPECT, so the loop below never indexes past the end of `voice`.
        ASSERT_EQ(t.voice.size(), frames) << talker;
        for (unsigned i = 0; i < frames; ++i)
            EXPECT_EQ(t.voice[i], played_text(seed, i)) << talker << " frame " << i;
        EXPECT_TRUE(t.closed) << talker;
    }

    e2e::TempDir dir;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    std::unique_ptr<e2e::Process> program;
    UdpEndpoint client;
};

TEST_F(VoiceStreams, TwoTalkersAtOnceFirstPlaysWholeAndAloneSecondNotAtAll) {
    FarOver first{.talker = "EA1AAA", .frames = 20, .seed = 1};
    // The second over starts 50 ms after the first, so both streams overlap on the network.
    FarOver second{.talker = "EA2BBB", .frames = 25, .start = 50ms, .seed = 2};
    server.play(client, {first, second});
    // The next over lost its header: the radio shows its own talker, from its voice packets.
    FarOver third{.talker = "EA3CCC", .frames = 5, .header = false, .seed = 3};
    // The third over is sent while the first is still playing; it must come out as the second
    // transmission.
    std::this_thread::sleep_for(200ms);
    server.play(client, {third});

    const auto tx = settled(2);
    ASSERT_EQ(tx.size(), 2u) << radio_dump();
    expect_exactly(tx[0], "EA1AAA", 1, 20);
    expect_exactly(tx[1], "EA3CCC", 3, 5);
    const std::string text = log();
    EXPECT_NE(text.find("BRIDGE: audio de EA2BBB descartado — la radio está con EA1AAA"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("BRIDGE: fin de pasada de EA1AAA (red → radio) — "), std::string::npos);
    // The discarded talker never gets an end-of-over line, since it never owned the radio.
    EXPECT_EQ(text.find("fin de pasada de EA2BBB"), std::string::npos);
}

TEST_F(VoiceStreams, LostTerminatorThenAnotherTalkerMakesTwoTransmissions) {
    FarOver first{.talker = "EA1AAA", .frames = 10, .terminator = false, .seed = 4};
    // The second talker's header comes 300 ms after the first's last voice packet.
    FarOver second{.talker = "EA2BBB", .frames = 10, .start = 1000ms + 300ms, .seed = 5};
    server.play(client, {first, second});

    const auto tx = settled(2);
    ASSERT_EQ(tx.size(), 2u) << radio_dump();
    expect_exactly(tx[0], "EA1AAA", 4, 10);
    expect_exactly(tx[1], "EA2BBB", 5, 10);
    EXPECT_NE(log().find("EA1AAA (red → radio) — "), std::string::npos);
    // The log must explain why the first over ended.
    EXPECT_NE(log().find("otra estación"), std::string::npos) << log();
}

TEST_F(VoiceStreams, OnlyVdMode2IsPlayed) {
    std::vector<FarOver> overs;
    for (unsigned dt : {0u, 1u, 3u}) {
        // Three overs of 5 frames each with dt 0, 1 and 3, starting at 0, 800 and 2400 ms; none of
        // them may reach the radio.
        overs.push_back(FarOver{.talker = "EA4DT" + std::to_string(dt),
                                .frames = 5,
                                .dt = dt,
                                .start = std::chrono::milliseconds(800 * dt),
                                .seed = 10 + dt});
    }
    // V/D mode 2 right after the last of them.
    overs.push_back(FarOver{.talker = "EA4VD2", .frames = 8, .start = 3100ms, .seed = 20});
    server.play(client, overs);

    const auto tx = settled(1);
    ASSERT_EQ(tx.size(), 1u) << radio_dump();
    expect_exactly(tx[0], "EA4VD2", 20, 8);
    // The over with dt 3 is still logged as ended, with 0 frames played and all 5 discarded.
    EXPECT_NE(log().find("BRIDGE: fin de pasada de EA4DT3 (red → radio) — 0,"), std::string::npos);
    EXPECT_NE(log().find(", 0 frames, 5 descartados, fin"), std::string::npos) << log();
}

TEST_F(VoiceStreams, TerminatorWithBrokenFichAndTheEndBitClosesTheRadioInTheNextSlot) {
    FarOver over{.talker = "EA5END", .frames = 6, .terminator = false, .seed = 30};
    server.play(client, {over});
    // The terminator right behind the last voice packet, its FICH beyond repair.
    FarOver whole = over;
    whole.terminator = true;
    whole.broken_terminator_fich = true;
    const auto terminator = server_sim::far_over_packets(whole).back();
    ysffich::YSFFICH fich;
    // These preconditions make sure the test covers the intended case: the FICH must not decode,
    // and bit 0 of byte 34 (the end bit) must still be set.
    ASSERT_FALSE(fich.decode(std::span(terminator).subspan(constants::YSF_FICH_OFFSET)));
    ASSERT_EQ(terminator[34] & 1, 1);
    server.send_to(client, terminator);

    const auto tx = settled(1);
    ASSERT_EQ(tx.size(), 1u) << radio_dump();
    expect_exactly(tx[0], "EA5END", 30, 6);
    // Without the end, the radio would play five silence frames and close 600 ms later.
    EXPECT_EQ(tx[0].silence, 0u) << radio_dump();
    EXPECT_EQ(tx[0].closing_frame_before, "voice");
    // Closing within 300 ms of the last voice frame shows the end bit alone ended the over.
    EXPECT_LT(tx[0].closed_at - tx[0].last_voice, 300ms);
}

TEST_F(VoiceStreams, OurTerminatorAloneCarriesTheEndBit) {
    // The radio sends a callsign, keys up, sends four voice frames 20 ms apart and keys down. The
    // server must receive six YSFD packets: header, four voice frames, terminator.
    sim.send_callsign("EA1ABC", "E0001");
    sim.key_up();
    for (unsigned i = 0; i < 4; ++i) {
        sim.send_voice(i, "00F7", radio_sim::voice_hex(i));
        std::this_thread::sleep_for(20ms);
    }
    sim.key_down();
    ASSERT_TRUE(server.wait_for("YSFD", 6, 10000ms));
    const auto packets = server.received("YSFD");
    ASSERT_EQ(packets.size(), 6u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const bool last = i + 1 == packets.size();
        ysffich::YSFFICH fich;
        ASSERT_TRUE(fich.decode(std::span(packets[i].data).subspan(constants::YSF_FICH_OFFSET)));
        // FI must be 0 on the header, 2 on the terminator and 1 on every voice packet.
        EXPECT_EQ(fich.getFI(), i == 0 ? 0u : last ? 2u : 1u) << "packet " << i;
        EXPECT_EQ(packets[i].data[34] & 1, last ? 1 : 0) << "packet " << i;
        // The upper bits of byte 34 carry the packet index. The terminator, index 5, must
        // therefore hold (5 << 1) | 1 = 11.
        EXPECT_EQ(packets[i].data[34] >> 1, i) << "sequence of packet " << i;
    }
}

}  // namespace

namespace {

// Reads the peak resident size (VmHWM, in kB) of the process from /proc. std::stol skips the
// spaces after the tag and stops at " kB". Returns -1 if the line is missing; this works only on
// Linux.
long peak_memory_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(VoiceStreams, FloodKeysTheRadioAFewSecondsAtMostAndTheNextOverIsExact) {
    // A positive peak is required before flooding, so the later difference means something.
    const long peak_before = peak_memory_kb(program->pid());
    ASSERT_GT(peak_before, 0);
    server.flood(client, FarOver{.talker = "EA6FLD", .seed = 40}, 20000);

    // A longer timeout than settled() uses by default, because the flood itself takes a while to
    // arrive.
    const auto tx = settled(1, 30000ms);
    ASSERT_EQ(tx.size(), 1u) << radio_dump();
    // At most the backlog (5 s), the slots of the flood itself and the silence limit.
    const auto frames = sim.received();
    const auto display = std::find_if(frames.begin(), frames.end(),
                                      [](const auto& f) { return f.text.starts_with("F0052"); });
    ASSERT_NE(display, frames.end());
    // Measured from the display frame, the transmission must close within 8 s.
    EXPECT_LT(tx[0].closed_at - display->time, 8s) << radio_dump();
    EXPECT_LE(tx[0].voice.size(), 60u);
    const long peak_after = peak_memory_kb(program->pid());
    // Peak memory may grow by less than 10 MB (10 * 1024 kB) during the flood, so the backlog must
    // be bounded.
    EXPECT_LT(peak_after - peak_before, 10 * 1024) << peak_before << " kB before";
    EXPECT_NE(log().find("BRIDGE: demasiado audio en espera hacia la radio"), std::string::npos);

    // After the flood, a new over must play exactly, so nothing left over from the flood may leak
    // into it.
    sim.clear_received();
    server.play(client, {FarOver{.talker = "EA7NXT", .frames = 12, .seed = 41}});
    const auto next = settled(1);
    ASSERT_EQ(next.size(), 1u) << radio_dump();
    expect_exactly(next[0], "EA7NXT", 41, 12);
}

TEST_F(VoiceStreams, RadioPttDuringABacklogClosesAtOnceAndPlaysNothingMore) {
    // Four seconds of voice arrive at once, then the stream goes on at its pace.
    FarOver over{.talker = "EA8BLG", .seed = 50};
    server.flood(client, over, 40);
    // Waits until five voice frames have played, so the radio keys up while a backlog is still
    // queued.
    ASSERT_TRUE(sim.wait_for("E00892", 5, 5000ms)) << radio_dump();
    sim.key_up();
    const auto keyed = radio_sim::Clock::now();
    ASSERT_TRUE(sim.wait_for("S00010", 1, 3000ms)) << radio_dump();
    // The same stream goes on while the radio transmits: no header and no terminator. The rest,
    // with a terminator, follows after the radio's key-down.
    server.play(
        client,
        {FarOver{
            .talker = "EA8BLG", .frames = 5, .header = false, .terminator = false, .seed = 50}});
    sim.key_down();
    // The rest of the same stream after the radio's over: still nothing.
    server.play(client, {FarOver{.talker = "EA8BLG", .frames = 5, .header = false, .seed = 50}});
    std::this_thread::sleep_for(1500ms);

    const auto frames = sim.received();
    const auto close = std::find_if(frames.begin(), frames.end(),
                                    [](const auto& f) { return f.text == "S00010"; });
    ASSERT_NE(close, frames.end());
    // The close must follow the radio's PTT within 300 ms, not after the backlog drains.
    EXPECT_LT(close->time - keyed, 300ms);
    // No voice frame may follow the close, and the whole exchange must hold a single "S00010".
    EXPECT_EQ(std::count_if(close, frames.end(),
                            [](const auto& f) { return f.text.starts_with("E00892"); }),
              0)
        << radio_dump() << log();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const auto& f) { return f.text == "S00010"; }),
              1);
    EXPECT_NE(log().find("EA8BLG (red → radio) — "), std::string::npos) << log();
    EXPECT_NE(log().find("PTT de la radio"), std::string::npos) << log();

    // Another talker afterwards plays exactly.
    sim.clear_received();
    server.play(client, {FarOver{.talker = "EA9AFT", .frames = 6, .seed = 51}});
    const auto next = settled(1);
    ASSERT_EQ(next.size(), 1u) << radio_dump();
    expect_exactly(next[0], "EA9AFT", 51, 6);
}

}  // namespace
