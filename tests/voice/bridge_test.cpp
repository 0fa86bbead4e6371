// The voice bridge between a real radio link (radio simulator on a pseudo-terminal) and a real
// reflector client (server simulator on loopback).

#include "voice/bridge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coding/ysffich.h"
#include "coding/ysfpayload.h"
#include "common/constants.h"
#include "net/utils_ysf.h"
#include "net/ysf_client.h"
#include "radio/radio_serial.h"
#include "radio/radio_test_support.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "voice/ysfd_builder.h"

using namespace std::chrono_literals;

namespace {

// Polls `condition` every 5 ms until it holds or `timeout` passes; at the deadline it checks once
// more, so a condition that turned true during the last sleep still counts.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The three FICH values the tests compare, copied from the decoder's getFI, getDT and getFN.
struct Fich {
    unsigned fi = 0;
    unsigned dt = 0;
    unsigned fn = 0;
};

// Empty when the packet is shorter than YSF_PKT_LEN or its FICH at YSF_FICH_OFFSET does not
// decode; the damage tests rely on the empty result to show their damage cannot be repaired.
std::optional<Fich> fich_of(std::span<const std::uint8_t> packet) {
    ysffich::YSFFICH fich;
    if (packet.size() < constants::YSF_PKT_LEN ||
        !fich.decode(packet.subspan(constants::YSF_FICH_OFFSET))) {
        return std::nullopt;
    }
    return Fich{fich.getFI(), fich.getDT(), fich.getFN()};
}

// Ten bytes from `offset` as text, padding spaces included, so a field reads back as "QZ7TRL-1  ";
// the caller must keep offset + 10 within the packet.
std::string field(std::span<const std::uint8_t> packet, std::size_t offset) {
    return std::string(packet.begin() + offset, packet.begin() + offset + 10);
}

// A voice channel that differs for each n: byte i is (n * 31 + i) cut to eight bits, so n = 2
// gives 62, 63, 64 and so on, letting each frame on the radio side be matched to the packet it
// came from.
std::vector<std::uint8_t> vch_of(unsigned n) {
    std::vector<std::uint8_t> vch(constants::YSF_VCH_LEN);
    for (std::size_t i = 0; i < vch.size(); ++i)
        vch[i] = static_cast<std::uint8_t>(n * 31 + i);
    return vch;
}

std::vector<std::uint8_t> to_vector(const YSFDBuilder::Packet& p) {
    return {p.begin(), p.end()};
}

// A voice packet with the given FICH fields and voice channel, as another station would send;
// its stream is known by the talker and gateway (those of `YSFDBuilder far("FARGW", "EA9XYZ")`
// unless told otherwise).
std::vector<std::uint8_t> network_voice(unsigned fi, unsigned dt,
                                        const std::vector<std::uint8_t>& vch,
                                        const std::string& talker = "EA9XYZ",
                                        const std::string& gateway = "FARGW") {
    // The builder fills the rest of the packet; its voice channel is then overwritten, and the
    // FICH is reset and written afresh, so only FI and DT vary between calls while CS, CM and FT
    // stay fixed.
    YSFDBuilder builder(gateway, talker);
    auto packet = builder.build_voice(std::vector<std::uint8_t>(64, 0), 0, talker, "");
    utils_ysf::insert_ambe_into_ysfd(packet, vch);
    ysffich::YSFFICH fich;
    fich.reset();
    fich.setFI(fi);
    fich.setCS(2);
    fich.setCM(1);
    fich.setDT(dt);
    fich.setFT(6);
    fich.encode(packet);
    return to_vector(packet);
}

// Each test runs a real RadioSerial on the simulator's device and a real YSFClient against the
// server simulator, joined by a Bridge; the bridge's callbacks may run on other threads, so what
// they record sits behind talkers_lock.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Order matters: the radio is opened and joined to its room, and the client connected,
        // before the Bridge is built on both; a failed connection stops SetUp at the ASSERT,
        // before any bridge exists.
        radio = std::make_unique<RadioSerial>(RadioSettings{
            .port = sim.device(), .sysop = "QZ7TRL", .timing = radio_test::fast_timing()});
        radio->open();
        radio->connect_room();
        client = std::make_unique<YSFClient>(YSFClient::Settings{
            .host = "127.0.0.1", .port = server.port(), .callsign = "QZ7TRL-1"});
        client->connect();
        ASSERT_TRUE(client->is_connected());
        bridge = std::make_unique<Bridge>(*radio, *client, "QZ7TRL-1", "QZ7TRL");
        // Recorded as "callsign|serial", so a network talker with an empty serial shows as
        // "EA9XYZ|".
        bridge->set_on_callsign_update([this](const std::string& cs, const std::string& serial) {
            std::lock_guard lock(talkers_lock);
            talkers.push_back(cs + "|" + serial);
        });
        bridge->set_on_over_start([this](const OverRecord& over) {
            std::lock_guard lock(talkers_lock);
            overs.push_back({true, over});
        });
        bridge->set_on_over_end([this](const OverRecord& over) {
            std::lock_guard lock(talkers_lock);
            overs.push_back({false, over});
        });
        // Forgets the frames exchanged while opening and joining the room, so each test sees only
        // what it causes.
        sim.clear_received();
    }
    void TearDown() override {
        // Destroys in reverse order of construction, so the bridge goes before the radio and
        // client it was given.
        bridge.reset();
        client.reset();
        radio.reset();
    }

    // Payloads of every packet the server simulator got under the YSFD tag, in arrival order.
    std::vector<std::vector<std::uint8_t>> ysfd_at_server() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& r : server.received("YSFD"))
            out.push_back(r.data);
        return out;
    }
    void send_from_server(const std::vector<std::uint8_t>& packet) {
        // Packets go to the first client the server knows; with none, the test fails here.
        ASSERT_FALSE(server.clients().empty());
        server.send_to(server.clients().front(), packet);
    }
    // Frames starting with E00892, in arrival order; the tests read 4 characters of code text at
    // offset 10 and 128 characters of voice text at offset 14 of each.
    std::vector<std::string> e_frames() const {
        std::vector<std::string> out;
        for (const auto& f : sim.received()) {
            if (f.text.starts_with("E00892"))
                out.push_back(f.text);
        }
        return out;
    }

    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    std::unique_ptr<RadioSerial> radio;
    std::unique_ptr<YSFClient> client;
    std::unique_ptr<Bridge> bridge;
    struct OverReport {
        bool start;
        OverRecord over;
    };
    // Returns a copy taken under the lock, so callers can inspect it while the bridge keeps
    // reporting.
    std::vector<OverReport> over_reports() {
        std::lock_guard lock(talkers_lock);
        return overs;
    }
    bool wait_over_reports(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
        return eventually([&] { return over_reports().size() >= n; }, timeout);
    }

    // Guards both talkers and overs, which the bridge's callbacks append to.
    std::mutex talkers_lock;
    std::vector<std::string> talkers;
    std::vector<OverReport> overs;
};

TEST_F(BridgeTest, RadioOverBecomesHeaderVoiceAndTerminator) {
    radio_test::LogCapture log;
    sim.send_voice(1, "00F7", radio_sim::voice_hex(99));  // before PTT: dropped
    sim.send_callsign("EA1ABC", "E0001");
    sim.key_up();
    const char* codes[] = {"00F7", "01F7", "0023"};
    for (unsigned i = 0; i < 3; ++i)
        sim.send_voice(i, codes[i], radio_sim::voice_hex(i));
    sim.key_down();

    // Five packets are expected: header, three voice, terminator; once the count is reached, the
    // 100 ms pause gives any stray sixth packet time to arrive, so the exact count below would
    // catch it.
    ASSERT_TRUE(eventually([&] { return ysfd_at_server().size() >= 5; }));
    std::this_thread::sleep_for(100ms);
    const auto packets = ysfd_at_server();
    ASSERT_EQ(packets.size(), 5u);

    const auto header = fich_of(packets[0]);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->fi, 0u);
    // The gateway field at 4 carries the client's callsign, and the talker field at 14 the
    // callsign the radio announced.
    EXPECT_EQ(field(packets[0], 4), "QZ7TRL-1  ");
    EXPECT_EQ(field(packets[0], 14), "EA1ABC    ");
    ysfpayload::YSFPayload reader;
    // The header's payload starts at byte 35; its dest is the serial sent with the callsign, and
    // its source the sysop the Bridge was given.
    EXPECT_TRUE(reader.processheaderdata(std::span(packets[0]).subspan(35)));
    EXPECT_EQ(reader.dest(), "E0001     ");
    EXPECT_EQ(reader.source(), "QZ7TRL    ");

    // Each code text's last byte becomes the first voice-channel byte: "00F7" gives 0xF7, "0023"
    // gives 0x23.
    const std::uint8_t first_vch[] = {0xF7, 0xF7, 0x23};
    for (unsigned i = 0; i < 3; ++i) {
        const auto& p = packets[1 + i];
        const auto fich = fich_of(p);
        ASSERT_TRUE(fich) << "voice " << i;
        EXPECT_EQ(fich->fi, 1u) << "voice " << i;
        EXPECT_EQ(fich->fn, i) << "voice " << i;
        // Byte 34 runs 2, 4, 6 over the three voice packets.
        EXPECT_EQ(p[34], 2 * (i + 1)) << "sequence byte of voice " << i;
        const auto vch = utils_ysf::extract_ambe_from_ysfd(p);
        EXPECT_EQ(vch[0], first_vch[i]) << "code byte of voice " << i;
        EXPECT_EQ(radio_test::voice_text(vch), radio_sim::voice_hex(i))
            << "vocoder bytes of voice " << i;
    }
    const auto term = fich_of(packets[4]);
    ASSERT_TRUE(term);
    EXPECT_EQ(term->fi, 2u);
    EXPECT_TRUE(log.wait_for(" PTT OFF — 3 frames enviados a YSF", 2000ms));
}

TEST_F(BridgeTest, NetworkOverPlaysToRadioWithTalker) {
    radio_test::LogCapture log;
    YSFDBuilder far("FARGW", "EA9XYZ");
    send_from_server(to_vector(far.build_header("EA9XYZ", "")));
    for (unsigned i = 0; i < 3; ++i)
        send_from_server(network_voice(1, 2, vch_of(i)));
    send_from_server(to_vector(far.build_terminator()));

    // Once an S00010 frame arrives, C0000 frames are set aside; of the rest, the first must be an
    // F0052 frame showing the talker at offset 23, and the last the S00010 frame.
    ASSERT_TRUE(sim.wait_for("S00010", 1, 5000ms));
    const auto frames = sim.received();
    std::vector<std::string> texts;
    for (const auto& f : frames) {
        if (f.text != "C0000")
            texts.push_back(f.text);
    }
    ASSERT_GE(texts.size(), 5u);
    EXPECT_TRUE(texts[0].starts_with("F0052"));
    EXPECT_EQ(texts[0].substr(23, 10), "EA9XYZ    ");
    const auto e = e_frames();
    // One E frame per voice packet, in order, each matching its packet's code and voice text.
    ASSERT_EQ(e.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        const auto vch = vch_of(i);
        EXPECT_EQ(e[i].substr(10, 4), radio_test::code_text(vch)) << "frame " << i;
        EXPECT_EQ(e[i].substr(14, 128), radio_test::voice_text(vch)) << "frame " << i;
    }
    EXPECT_EQ(texts.back(), "S00010");
    EXPECT_TRUE(log.contains("BRIDGE: YSF audio entrante → FT5D  (de EA9XYZ)"));
    EXPECT_TRUE(log.wait_for("BRIDGE: YSF PTT OFF — 3 frames enviados a FT5D", 5000ms));
    // One callsign report for the whole over, with an empty serial.
    std::lock_guard lock(talkers_lock);
    EXPECT_EQ(talkers, (std::vector<std::string>{"EA9XYZ|"}));
}

TEST_F(BridgeTest, NetworkIgnoredWhileRadioTransmitsThenJoinedWithoutHeader) {
    radio_test::LogCapture log;
    YSFDBuilder far("FARGW", "EA9XYZ");
    // Counts the packets the bridge's handler has been given, so that the radio is keyed down
    // only after both packets below reached the bridge while it transmitted.
    auto handled = std::make_shared<std::atomic<int>>(0);
    client->on_ysfd_frame =
        [handled, inner = client->on_ysfd_frame.get()](std::span<const std::uint8_t> packet) {
            inner(packet);
            ++*handled;
        };
    sim.key_up();
    // The network packets below are sent only once the bridge reports the radio transmitting, so
    // they land during its over.
    ASSERT_TRUE(eventually([&] { return bridge->ft5d_transmitting(); }));
    send_from_server(to_vector(far.build_header("EA9XYZ", "")));
    send_from_server(network_voice(1, 2, vch_of(1)));
    ASSERT_TRUE(eventually([&] { return handled->load() >= 2; }));
    sim.key_down();
    ASSERT_TRUE(eventually([&] { return !bridge->ft5d_transmitting(); }));
    // The radio's over is reported ended on the radio's thread, a moment after it stops
    // transmitting: wait for that report, so the network's over comes after it.
    ASSERT_TRUE(wait_over_reports(2));
    // The rest of the far over plays without its header, under its own talker; voice in
    // modes the radio cannot play (DT 0 and 3) is dropped; the terminator ends it.
    send_from_server(network_voice(1, 2, vch_of(2)));
    send_from_server(network_voice(1, 0, vch_of(3)));
    send_from_server(network_voice(1, 3, vch_of(4)));
    send_from_server(to_vector(far.build_terminator()));

    // Of the three voice packets after the radio's over, only the DT 2 one reaches the radio, so
    // there is one E frame, and the over counts one frame and two dropped.
    ASSERT_TRUE(sim.wait_for("S00010", 1, 5000ms));
    ASSERT_TRUE(wait_over_reports(4));
    const auto e = e_frames();
    ASSERT_EQ(e.size(), 1u);
    const auto vch = vch_of(2);
    EXPECT_EQ(e[0].substr(14, 128), radio_test::voice_text(vch));
    const auto f0052 = sim.received();
    // The talker is displayed even though the header came during the radio's over.
    const auto display = std::find_if(f0052.begin(), f0052.end(),
                                      [](const auto& f) { return f.text.starts_with("F0052"); });
    ASSERT_NE(display, f0052.end());
    EXPECT_EQ(display->text.substr(23, 10), "EA9XYZ    ");
    EXPECT_TRUE(log.contains("BRIDGE: YSF audio entrante → FT5D  (de EA9XYZ)"));
    EXPECT_TRUE(log.wait_for("BRIDGE: YSF PTT OFF — 1 frames enviados a FT5D", 2000ms));
    const auto reports = over_reports();
    // The radio's own over, then the network's.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3].over.direction, OverDirection::net_to_radio);
    EXPECT_EQ(reports[3].over.frames, 1u);
    EXPECT_EQ(reports[3].over.dropped, 2u);
    EXPECT_EQ(reports[3].over.how, OverEnd::end_mark);
    std::lock_guard lock(talkers_lock);
    EXPECT_EQ(talkers, (std::vector<std::string>{"EA9XYZ|"}));
}

TEST_F(BridgeTest, DamagedFichAndLoneTerminatorAreIgnoredAndTheNextOverStillPlays) {
    radio_test::LogCapture log;
    // Flipping every other byte from 40 to 64 (13 bytes) wrecks the FICH.
    auto damaged = network_voice(1, 2, vch_of(5));
    for (std::size_t i = 40; i < 65; i += 2)
        damaged[i] ^= 0xFF;
    ASSERT_FALSE(fich_of(damaged)) << "the damage must be beyond repair";
    YSFDBuilder far("FARGW", "EA9XYZ");
    send_from_server(damaged);
    send_from_server(to_vector(far.build_terminator()));
    // 300 ms gives the bridge time to act on both packets; neither may play anything or end an
    // over, since no over was begun.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(e_frames().empty());
    EXPECT_FALSE(log.contains("YSF PTT OFF"));

    // A normal over right after shows the junk left the bridge ready: one E frame and a one-frame
    // over.
    send_from_server(to_vector(far.build_header("EA9XYZ", "")));
    send_from_server(network_voice(1, 2, vch_of(6)));
    send_from_server(to_vector(far.build_terminator()));
    ASSERT_TRUE(sim.wait_for("S00010", 1, 5000ms));
    ASSERT_EQ(e_frames().size(), 1u);
    EXPECT_TRUE(log.wait_for("BRIDGE: YSF PTT OFF — 1 frames enviados a FT5D", 5000ms));
}

TEST_F(BridgeTest, PttWhileLinkIsDownSendsNothing) {
    radio_test::LogCapture log;
    // With the link down, the radio side still runs its whole over: PTT on and off are both
    // logged, with zero frames sent.
    client->disconnect();
    ASSERT_FALSE(client->is_connected());
    // Cleared after the disconnect, so packets from SetUp's connection do not count against the
    // empty check below.
    server.clear_received();
    sim.key_up();
    sim.send_voice(1, "00F7", radio_sim::voice_hex(1));
    sim.key_down();
    EXPECT_TRUE(log.wait_for(" PTT OFF — 0 frames enviados a YSF", 3000ms));
    EXPECT_TRUE(log.contains(" PTT ON → iniciando transmisión hacia YSF"));
    EXPECT_TRUE(ysfd_at_server().empty());
}

TEST_F(BridgeTest, EachOverIsReportedAtItsStartAndEndInBothDirections) {
    radio_test::LogCapture log;
    const auto before = std::chrono::system_clock::now();
    sim.send_callsign("EA1ABC", "E0001");
    sim.key_up();
    for (unsigned i = 0; i < 3; ++i)
        sim.send_voice(i, "00F7", radio_sim::voice_hex(i));
    // Keeps the radio's over about 300 ms long before key-down, for the duration bounds below.
    std::this_thread::sleep_for(300ms);
    sim.key_down();
    ASSERT_TRUE(wait_over_reports(2));

    YSFDBuilder far("FARGW", "EA9XYZ");
    send_from_server(to_vector(far.build_header("EA9XYZ", "")));
    for (unsigned i = 0; i < 4; ++i)
        send_from_server(network_voice(1, 2, vch_of(i)));
    std::this_thread::sleep_for(200ms);
    send_from_server(to_vector(far.build_terminator()));
    ASSERT_TRUE(wait_over_reports(4));
    ASSERT_TRUE(sim.wait_for("S00010", 1, 5000ms));

    const auto reports = over_reports();
    ASSERT_EQ(reports.size(), 4u);
    struct Expect {
        bool start;
        OverDirection direction;
        const char* talker;
        const char* gateway;
        unsigned frames;
    };
    // Start reports carry zero frames; end reports carry the frame counts: three from the radio,
    // four from the network.
    const Expect expected[] = {
        {true, OverDirection::radio_to_net, "EA1ABC", "QZ7TRL-1", 0},
        {false, OverDirection::radio_to_net, "EA1ABC", "QZ7TRL-1", 3},
        {true, OverDirection::net_to_radio, "EA9XYZ", "FARGW", 0},
        {false, OverDirection::net_to_radio, "EA9XYZ", "FARGW", 4},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& r = reports[i];
        const auto& e = expected[i];
        EXPECT_EQ(r.start, e.start) << "report " << i;
        EXPECT_EQ(r.over.direction, e.direction) << "report " << i;
        EXPECT_EQ(r.over.talker, e.talker) << "report " << i;
        EXPECT_EQ(r.over.gateway, e.gateway) << "report " << i;
        EXPECT_EQ(r.over.frames, e.frames) << "report " << i;
        EXPECT_EQ(r.over.dropped, 0u) << "report " << i;
        EXPECT_GE(r.over.start, before) << "report " << i;
        if (e.start) {
            // A start report has no length yet, so its end equals its start; its end report keeps
            // that same start.
            EXPECT_EQ(r.over.end, r.over.start) << "report " << i;
        } else {
            EXPECT_EQ(r.over.how, OverEnd::end_mark) << "report " << i;
            EXPECT_EQ(r.over.start, reports[i - 1].over.start) << "report " << i;
            // Both overs lasted about 300 ms; generous margins for a loaded machine.
            EXPECT_GE(r.over.duration(), 150ms) << "report " << i;
            EXPECT_LT(r.over.duration(), 3000ms) << "report " << i;
        }
    }
    // The radio's over ended no later than the network's began, so the two never overlap.
    EXPECT_LE(reports[1].over.end, reports[2].over.start);
    EXPECT_EQ(log.count("BRIDGE: fin de pasada de EA1ABC (radio → red) — "), 1u);
    EXPECT_EQ(log.count("BRIDGE: fin de pasada de EA9XYZ (red → radio) — "), 1u);
    EXPECT_TRUE(log.contains(", 3 frames, 0 descartados, fin"));
    EXPECT_TRUE(log.contains(", 4 frames, 0 descartados, fin"));
}

TEST_F(BridgeTest, NetworkOverEndsByTimeOutOrByTheRadiosOwnPtt) {
    radio_test::LogCapture log;
    // A talker whose terminator is lost.
    YSFDBuilder far("FARGW", "EA9XYZ");
    send_from_server(to_vector(far.build_header("EA9XYZ", "")));
    for (unsigned i = 0; i < 3; ++i)
        send_from_server(network_voice(1, 2, vch_of(i)));
    // No terminator comes, so the second report arrives only after the bridge's silence timeout;
    // its duration is checked with a 50 ms margin.
    ASSERT_TRUE(wait_over_reports(2, 5000ms));
    auto reports = over_reports();
    EXPECT_EQ(reports[1].over.how, OverEnd::timeout);
    EXPECT_EQ(reports[1].over.frames, 3u);
    EXPECT_GE(reports[1].over.duration(), Bridge::STREAM_SILENCE_TIMEOUT - 50ms);
    EXPECT_TRUE(log.wait_for("BRIDGE: fin de pasada de EA9XYZ (red → radio)", 2000ms));
    EXPECT_TRUE(log.contains(", tiempo agotado"));
    ASSERT_TRUE(sim.wait_for("S00010", 1, 5000ms));

    // A talker cut by the radio keying up: the radio's over starts after the network's ends.
    YSFDBuilder other("FARGW", "EA8QQQ");
    send_from_server(to_vector(other.build_header("EA8QQQ", "")));
    for (unsigned i = 0; i < 2; ++i)
        send_from_server(network_voice(1, 2, vch_of(i), "EA8QQQ"));
    // Three reports means the second talker's over has started; keying up the radio then ends it
    // with local_ptt and starts the radio's over, five reports in all, and key-down brings the
    // sixth.
    ASSERT_TRUE(wait_over_reports(3));
    sim.send_callsign("EA1ABC", "E0001");
    sim.key_up();
    ASSERT_TRUE(wait_over_reports(5));
    sim.key_down();
    ASSERT_TRUE(wait_over_reports(6));
    reports = over_reports();
    EXPECT_TRUE(reports[2].start);
    EXPECT_EQ(reports[2].over.talker, "EA8QQQ");
    EXPECT_FALSE(reports[3].start);
    EXPECT_EQ(reports[3].over.direction, OverDirection::net_to_radio);
    EXPECT_EQ(reports[3].over.how, OverEnd::local_ptt);
    EXPECT_TRUE(reports[4].start);
    EXPECT_EQ(reports[4].over.direction, OverDirection::radio_to_net);
    EXPECT_FALSE(reports[5].start);
    EXPECT_EQ(reports[5].over.how, OverEnd::end_mark);
    EXPECT_TRUE(log.contains(", PTT de la radio"));
}

}  // namespace
