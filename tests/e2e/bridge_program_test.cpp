// The headless program as a user runs it: the real tarnvale-bridge process between the radio
// simulator on a pseudo-terminal and the server simulator on loopback.

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coding/ysffich.h"
#include "common/constants.h"
#include "common/text.h"
#include "e2e/e2e_support.h"
#include "net/utils_ysf.h"
#include "radio/radio_test_support.h"
#include "radio_sim.h"
#include "server_sim.h"
#include "voice/ysfd_builder.h"

using namespace std::chrono_literals;
using e2e::eventually;

namespace {

// Returns the FI field of a packet's FICH. It returns nothing when the packet is shorter than a
// full YSF packet or its FICH does not decode. expect_radio_over_at_server expects 0 for the
// header, 1 for each voice frame and 2 for the terminator.
std::optional<unsigned> fi_of(const std::vector<std::uint8_t>& packet) {
    ysffich::YSFFICH fich;
    // The size check comes first, so subspan is never taken past the end of a short packet.
    if (packet.size() < constants::YSF_PKT_LEN ||
        !fich.decode(std::span(packet).subspan(constants::YSF_FICH_OFFSET))) {
        return std::nullopt;
    }
    return fich.getFI();
}

std::vector<std::uint8_t> bytes_of(const YSFDBuilder::Packet& p) {
    return {p.begin(), p.end()};
}

// Builds a YSF_VCH_LEN-byte voice channel whose bytes depend on n, so each frame of a network over
// can be matched at the radio. Byte i is (n*13 + i*7) mod 256; for n = 2 the bytes run 26, 33, 40,
// and so on.
std::vector<std::uint8_t> vch_of(unsigned n) {
    std::vector<std::uint8_t> vch(constants::YSF_VCH_LEN);
    for (std::size_t i = 0; i < vch.size(); ++i)
        vch[i] = static_cast<std::uint8_t>(n * 13 + i * 7);
    return vch;
}

// Fixture for one run of the bridge program. It holds a temporary directory for the configuration
// and log, a radio simulator whose device goes into the configuration, and a server simulator on
// loopback. It also holds the process once start has run.
class BridgeProgram : public ::testing::Test {
protected:
    BridgeProgram() = default;
    // Against a server simulator of another kind; `linked_line` is the log line of its login.
    BridgeProgram(server_sim::Options options, std::string linked_line)
        : linked(std::move(linked_line)), server(std::move(options)) {}

    // Writes the configuration and starts the program; waits until it is linked on both sides.
    // `protocol` is the protocol and room arguments.
    void start(const std::string& extra_config = "", bool wait_linked = true,
               std::vector<std::string> protocol = {"--protocol", "YSF"}) {
        // The log file is placed in the temporary directory, where log() reads it. extra_config is
        // appended after the [ysf] section, so it can add whole sections.
        const auto ini = dir.path() / "tarnvale.ini";
        std::ofstream(ini) << "[general]\nlog_file = " << (dir.path() / "bridge.log").string()
                           << "\n[ft5d]\nport = " << sim.device()
                           << "\nsysop = QZ7TRL\nmodel = FT5D\n"
                           << "[ysf]\ncallsign = QZ7TRL-7\n"
                           << extra_config;
        // The arguments are the program path, the configuration file, the protocol arguments, and
        // then the simulator's host and port.
        std::vector<std::string> args{e2e::bridge_program().string(), ini.string()};
        args.insert(args.end(), protocol.begin(), protocol.end());
        args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(server.port())});
        program = std::make_unique<e2e::Process>(args, dir.path());
        // Linked means both the login line in the log and a C0000 text at the radio. A caller
        // passing false must wait for its own condition.
        if (wait_linked) {
            ASSERT_TRUE(
                eventually([&] { return log().find(linked) != std::string::npos; }, 15000ms))
                << program->err();
            ASSERT_TRUE(sim.wait_for("C0000", 1, 5000ms)) << program->err();
        }
    }
    std::string log() const { return e2e::read_text(dir.path() / "bridge.log"); }
    std::vector<std::vector<std::uint8_t>> ysfd() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& r : server.received("YSFD"))
            out.push_back(r.data);
        return out;
    }
    // Sends to the first client the simulator registered, which is the bridge. The test fails if
    // no client has logged in yet.
    void from_server(const std::vector<std::uint8_t>& data) {
        ASSERT_FALSE(server.clients().empty());
        server.send_to(server.clients().front(), data);
    }
    // Leaves out every C0000 text, so the checks do not depend on how many of those arrive.
    std::vector<std::string> radio_texts() const {
        std::vector<std::string> out;
        for (const auto& f : sim.received()) {
            if (f.text != "C0000")
                out.push_back(f.text);
        }
        return out;
    }

    // A radio over of n frames; returns the frames' vocoder texts.
    std::vector<std::string> radio_over(const char* callsign, unsigned n) {
        std::vector<std::string> sent;
        sim.send_callsign(callsign, "E0001");
        sim.key_up();
        for (unsigned i = 0; i < n; ++i) {
            sent.push_back(radio_sim::voice_hex(i + 40));
            sim.send_voice(i, "00F7", sent.back());
            std::this_thread::sleep_for(20ms);
        }
        sim.key_down();
        return sent;
    }

    // Checks that the server got exactly header, the frames, terminator since `first`.
    void expect_radio_over_at_server(std::size_t first, const std::vector<std::string>& frames,
                                     const char* talker) {
        // The wait only shows that enough packets arrived. The 200 ms pause and the exact-size
        // check then catch any extra packet. For 5 frames from first = 0 there are exactly 7
        // packets: header at 0, frames at 1 to 5, terminator at 6.
        ASSERT_TRUE(eventually([&] { return ysfd().size() >= first + frames.size() + 2; }));
        std::this_thread::sleep_for(200ms);
        const auto packets = ysfd();
        ASSERT_EQ(packets.size(), first + frames.size() + 2);
        EXPECT_EQ(fi_of(packets[first]), 0u);
        // Bytes 14 to 23 of the header hold the talker padded with spaces to 10, so EA1ABC becomes
        // "EA1ABC    ". The talker must be at most 10 characters, or 10 - strlen wraps around.
        EXPECT_EQ(std::string(packets[first].begin() + 14, packets[first].begin() + 24),
                  std::string(talker) + std::string(10 - std::strlen(talker), ' '));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& p = packets[first + 1 + i];
            EXPECT_EQ(fi_of(p), 1u) << "frame " << i;
            const auto vch = utils_ysf::extract_ambe_from_ysfd(p);
            // Each voice channel starts with 0xF7, matching the "00F7" code that radio_over sends
            // with each frame.
            EXPECT_EQ(vch[0], 0xF7) << "frame " << i;
            EXPECT_EQ(radio_test::voice_text(vch), frames[i]) << "frame " << i;
        }
        EXPECT_EQ(fi_of(packets.back()), 2u);
    }

    // A network over of n voice frames from `talker`; checks what the radio got.
    void network_over_reaches_radio(const std::string& talker, unsigned n) {
        sim.clear_received();
        // Packets are built as from another gateway. Each voice packet starts with a zero payload,
        // and its voice channel is then replaced by vch_of(i).
        YSFDBuilder far("FARGW", talker);
        from_server(bytes_of(far.build_header(talker, "")));
        for (unsigned i = 0; i < n; ++i) {
            auto p = far.build_voice(std::vector<std::uint8_t>(64, 0));
            utils_ysf::insert_ambe_into_ysfd(p, vch_of(i));
            from_server(bytes_of(p));
        }
        from_server(bytes_of(far.build_terminator()));
        // S00010 is the last text of the over, so once it arrives the whole over is recorded.
        ASSERT_TRUE(sim.wait_for("S00010", 1, 10000ms));
        const auto texts = radio_texts();
        std::string all;
        for (const auto& t : texts)
            all += t.substr(0, 16) + "\n";
        // F0052, the first voice frame with S00011 right behind it, the other frames, S00010.
        ASSERT_EQ(texts.size(), n + 3) << all;
        EXPECT_TRUE(texts[0].starts_with("F0052")) << all;
        // Characters 23 to 32 of the F0052 text hold the talker, padded or cut to 10.
        EXPECT_EQ(texts[0].substr(23, 10), (talker + "          ").substr(0, 10));
        EXPECT_EQ(texts[2], "S00011") << all;
        for (unsigned i = 0; i < n; ++i) {
            const std::string& e = texts[i == 0 ? 1 : 2 + i];
            const auto vch = vch_of(i);
            EXPECT_TRUE(e.starts_with("E00892")) << "frame " << i << "\n" << all;
            // Characters 10 to 13 carry the code text of the voice channel, and the 128 after them
            // its voice text.
            EXPECT_EQ(e.substr(10, 4), radio_test::code_text(vch)) << "frame " << i;
            EXPECT_EQ(e.substr(14, 128), radio_test::voice_text(vch)) << "frame " << i;
        }
        EXPECT_EQ(texts.back(), "S00010");
    }

    // The default login line. BridgeProgramServers passes its own through the second constructor.
    const std::string linked = "YSF: conectado a";
    e2e::TempDir dir;
    radio_sim::RadioSim sim;
    server_sim::ServerSim server;
    std::unique_ptr<e2e::Process> program;
};

TEST_F(BridgeProgram, XlxModuleAndPlainCallsignReachTheServer) {
    start("", true, {"--protocol", "XLX", "--room", "B"});
    ASSERT_FALSE(server.received("YSFP").empty());
    // The login packet carries the sysop callsign after the YSFP tag, padded to 10, and not the -7
    // callsign of [ysf].
    EXPECT_EQ(server.received("YSFP").front().text(), "YSFPQZ7TRL    ");

    const auto frames = radio_over("EA1ABC", 3);
    ASSERT_TRUE(eventually([&] { return ysfd().size() >= frames.size() + 2; }));
    std::this_thread::sleep_for(200ms);
    const auto packets = server.received("YSFD");
    ASSERT_EQ(packets.size(), frames.size() + 2);
    for (const auto& packet : packets) {
        ASSERT_TRUE(packet.fich.has_value());
        // Every packet of the over carries the same sq value, including header and terminator.
        EXPECT_EQ(packet.fich->sq, 11u) << "FI " << packet.fich->fi;  // module B
        // The gateway callsign sits at byte 14 of the terminator and at byte 4 of the other
        // packets. In both it is the plain callsign padded to 10.
        const std::size_t gateway = packet.fich->fi == 2 ? 14 : 4;
        EXPECT_EQ(packet.text().substr(gateway, 10), "QZ7TRL    ") << "FI " << packet.fich->fi;
    }
    program->signal(SIGTERM);
    ASSERT_TRUE(program->wait(15000ms).has_value());
}

TEST_F(BridgeProgram, OversBothWaysThenCleanStopOnSigterm) {
    start("[radio]\nfreq = 145.5 MHz\n");
    // A frequency that is not a number falls back to 144.0 MHz.
    const auto received = sim.received();
    // Exactly one M0045 text reaches the radio, and the log shows the fallback value.
    const auto m_frames = std::count_if(received.begin(), received.end(),
                                        [](const auto& f) { return f.text.starts_with("M0045"); });
    EXPECT_EQ(m_frames, 1);
    EXPECT_NE(log().find("freq=144.0MHz"), std::string::npos) << log();

    const auto frames = radio_over("EA1ABC", 5);
    expect_radio_over_at_server(0, frames, "EA1ABC");
    network_over_reaches_radio("EA9XYZ", 4);
    EXPECT_NE(log().find("BRIDGE: YSF audio entrante → FT5D  (de EA9XYZ)"), std::string::npos);

    // Both records are cleared, so the checks below see only what the stop sends.
    sim.clear_received();
    server.clear_received();
    program->signal(SIGTERM);
    const auto status = program->wait(15000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << program->err();
    // The server hears the unlink, then the radio is unlinked and closed (the simulators may
    // record the last of it just after the program has ended).
    EXPECT_TRUE(server.wait_for("YSFU", 1, 5000ms));
    EXPECT_TRUE(sim.wait_for("P010010", 1, 5000ms));
    EXPECT_EQ(server.received("YSFU").size(), 1u);
    const auto texts = radio_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "P010010");
    // An F00FA text must also reach the radio during the close.
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.starts_with("F00FA"); }),
              texts.end());
    // Every record is one line, the same on standard error and in the file.
    const std::regex line(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d \[(INFO|WARNING|ERROR)\] .*)");
    std::istringstream in(log());
    std::size_t lines = 0;
    // The test requires more than 10 lines, so an empty or nearly empty log cannot pass the
    // per-line check.
    for (std::string l; std::getline(in, l); ++lines) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
    EXPECT_GT(lines, 10u);
    EXPECT_EQ(program->err(), log());
}

TEST_F(BridgeProgram, BadInputOnBothSidesThenOversStillBridgeExactly) {
    start();
    // Serial junk: noise, a cut R frame, a frame with a bad checksum, bytes above 0x7F.
    sim.send_raw({0x00, 0xFF, 0x13, 0x37, 0x04, 0x04});
    sim.send_frame('R', "00C02");
    sim.send_raw({0x01, 'C', 0x80, 0x90, 0x04, 'Z', 'Z'});
    // A cut R frame: the parser resynchronises on the frames that follow it.
    sim.send_raw({0x01, 'R', '0', '0', 'C', '0', '2'});
    sim.send_voice(7, "00F7", radio_sim::voice_hex(7));  // before PTT: dropped
    sim.send_voice(8, "00F7", radio_sim::voice_hex(8));
    // Datagrams: junk from another port (spoofed), short, malformed and oversized from the server.
    const UdpEndpoint client_ep = server.clients().front();
    // A well-formed header from another gateway. send_junk sends it from another port, and its
    // talker must never appear in the log.
    const std::vector<std::uint8_t> spoof = [] {
        YSFDBuilder far("SPOOF", "SPOOFER");
        auto p = far.build_header("SPOOFER", "");
        return std::vector<std::uint8_t>(p.begin(), p.end());
    }();
    server.send_junk(client_ep, spoof);
    // A bare tag, 154 bytes without a tag, 155 filler bytes after the tag and a 4000-byte
    // datagram. The overs later in the test must still bridge exactly after all of them.
    server.send_to(client_ep, std::vector<std::uint8_t>{'Y', 'S', 'F', 'D'});
    server.send_to(client_ep, std::vector<std::uint8_t>(154, 'Y'));
    std::vector<std::uint8_t> odd(155, 0xAA);
    std::copy_n("YSFD", 4, odd.begin());
    server.send_to(client_ep, odd);
    std::vector<std::uint8_t> big(4000, 0x55);
    std::copy_n("YSFD", 4, big.begin());
    server.send_to(client_ep, big);
    // A header whose talker holds control characters is logged escaped.
    YSFDBuilder ctl("GW", "X");
    auto header = ctl.build_header("EA\x01XYZ", "");
    // Bytes 14 to 17 are overwritten so the talker starts EA, 0x01, 0x1B. The log must then show
    // them as \x01\x1b.
    header[14] = 'E';
    header[15] = 'A';
    header[16] = 0x01;
    header[17] = 0x1B;
    ctl.build_voice(std::vector<std::uint8_t>(64, 0));
    server.send_to(client_ep, bytes_of(header));
    server.send_to(client_ep, bytes_of(ctl.build_terminator()));
    ASSERT_TRUE(eventually([&] { return log().find("(de EA\\x01\\x1b") != std::string::npos; }))
        << log();
    EXPECT_EQ(log().find("SPOOFER"), std::string::npos) << "a datagram from another port was taken";
    std::this_thread::sleep_for(1500ms);  // let the radio close the short over by silence

    // Cleared so that expect_radio_over_at_server counts this over from 0.
    server.clear_received();
    const auto frames = radio_over("EA1ABC", 4);
    expect_radio_over_at_server(0, frames, "EA1ABC");
    network_over_reaches_radio("EA9XYZ", 3);
    ASSERT_TRUE(program->running());
    // SIGINT must end the program with status 0, as SIGTERM does.
    program->signal(SIGINT);
    EXPECT_EQ(program->wait(15000ms), 0);
}

TEST_F(BridgeProgram, SignalDuringLoginToSilentServerStopsAtOnce) {
    // The silent server never answers, so the login never completes and start is told not to wait
    // for it.
    server.set_silent(true);
    start("", false);
    ASSERT_TRUE(
        eventually([&] { return log().find("YSF: conectando a") != std::string::npos; }, 15000ms))
        << program->err();
    const auto t0 = std::chrono::steady_clock::now();
    program->signal(SIGTERM);
    // The login would wait 40 s for the server; the signal ends it now.
    const auto status = program->wait(20000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << program->err();
    // The 20 s limit is half the login's wait, so passing means the signal cut the wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    // The radio is still closed, and P010010 is the last text it gets.
    EXPECT_TRUE(sim.wait_for("P010010", 1, 5000ms));
    EXPECT_EQ(radio_texts().back(), "P010010");
}

// An FCS room and a BrandMeister talk group through the real program: each server's own login,
// an over each way, and the unlink and the radio's close on SIGTERM.
struct ServerCase {
    // Used by PrintTo and by the instantiation to name each case.
    const char* name;
    server_sim::Kind kind;
    std::vector<std::string> protocol;  // protocol and room arguments
    std::string config;
    const char* linked_line;
};

// Prints only the case name, so failure output names the parameter readably.
void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

class BridgeProgramServers : public BridgeProgram,
                             public ::testing::WithParamInterface<ServerCase> {
protected:
    // GetParam is already usable here, so the server kind and expected login line are set before
    // the simulator is built.
    BridgeProgramServers()
        : BridgeProgram(server_sim::Options{.kind = GetParam().kind}, GetParam().linked_line) {}
};

TEST_P(BridgeProgramServers, LoginOversBothWaysAndUnlinkOnSigterm) {
    const ServerCase& c = GetParam();
    start(c.config, true, c.protocol);
    // Exactly one client means the login made no second registration.
    ASSERT_EQ(server.clients().size(), 1u);
    if (c.kind == server_sim::Kind::fcs) {
        // The room, in two digits, goes in the options packet once the poll is acknowledged
        // (and again with every keepalive). The server may record it just after the program
        // logs the link.
        EXPECT_TRUE(server.wait_for("YSFO", 1, 5000ms));
        const auto options = server.received("YSFO");
        ASSERT_FALSE(options.empty());
        // After the tag come 10 bytes of the full [ysf] callsign padded with spaces, then the room
        // in two digits: room 5 becomes "05;".
        EXPECT_EQ(options.front().text().substr(4, 10), "QZ7TRL-7  ");
        EXPECT_TRUE(options.front().text().substr(14).starts_with("05;")) << options.front().text();
    } else {
        // For the other kind, the simulator records the client's talk group, which must equal the
        // --room value.
        EXPECT_EQ(server.group_of(server.clients().front()), "214");
    }

    const auto frames = radio_over("EA1ABC", 4);
    expect_radio_over_at_server(0, frames, "EA1ABC");
    network_over_reaches_radio("EA9XYZ", 3);

    sim.clear_received();
    server.clear_received();
    program->signal(SIGTERM);
    const auto status = program->wait(15000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << program->err();
    EXPECT_TRUE(server.wait_for("YSFU", 1, 5000ms));
    EXPECT_TRUE(sim.wait_for("P010010", 1, 5000ms));
    EXPECT_EQ(server.received("YSFU").size(), 1u);
    // After the unlink, the server no longer lists the bridge as a client.
    EXPECT_TRUE(server.clients().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, BridgeProgramServers,
                         ::testing::Values(ServerCase{"FcsRoom",
                                                      server_sim::Kind::fcs,
                                                      {"--protocol", "FCS", "--room", "5"},
                                                      "",
                                                      "YSF: conectado a"},
                                           ServerCase{"BrandMeisterTalkGroup",
                                                      server_sim::Kind::bm,
                                                      {"--protocol", "BM", "--room", "214"},
                                                      "[bm]\npassword = passw0rd\n",
                                                      "BM YSF Direct: conectado a TG 214"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeProgramStart, ArgumentsConfigurationAndRadioErrors) {
    e2e::TempDir dir;
    // This configuration is valid but names a radio device that does not exist.
    const auto good = (dir.path() / "good.ini").string();
    std::ofstream(good) << "[general]\nlog_file = " << (dir.path() / "x.log").string()
                        << "\n[ft5d]\nport = " << (dir.path() / "no-such-tty").string()
                        << "\n[ysf]\ncallsign = QZ7TRL\n";
    const auto bad = (dir.path() / "bad.ini").string();
    std::ofstream(bad) << "port = x\n[ft5d]\n";
    const auto bad_rts = (dir.path() / "rts.ini").string();
    std::ofstream(bad_rts) << "[general]\nlog_file = " << (dir.path() / "x.log").string()
                           << "\n[ft5d]\nrts = yes\n";
    const auto no_pass = (dir.path() / "nopass.ini").string();
    std::ofstream(no_pass) << "[bm]\nserver = bm.example\n";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* err;  // expected in standard error
    };
    const std::string p = e2e::bridge_program().string();
    // Status 2 covers argument and configuration errors, 1 a radio that cannot be opened, and 0
    // --help. The empty err of --help matches any output, since find("") returns 0.
    const Case cases[] = {
        {"no arguments", {p}, 2, "falta el archivo de configuración"},
        {"configuration file that does not exist",
         {p, (dir.path() / "typo.ini").string(), "--protocol", "YSF", "--host", "h", "--port", "1"},
         2,
         "typo.ini"},
        {"unknown protocol",
         {p, good, "--protocol", "DMR", "--host", "h", "--port", "1"},
         2,
         "--protocol"},
        {"port not a number",
         {p, good, "--protocol", "YSF", "--host", "h", "--port", "42000x"},
         2,
         "--port"},
        {"port out of range",
         {p, good, "--protocol", "YSF", "--host", "h", "--port", "70000"},
         2,
         "--port"},
        {"FCS without room",
         {p, good, "--protocol", "FCS", "--host", "h", "--port", "42000"},
         2,
         "--room"},
        {"room with YSF",
         {p, good, "--protocol", "YSF", "--host", "h", "--port", "1", "--room", "5"},
         2,
         "--room"},
        {"XLX module that is no letter A to J",
         {p, good, "--protocol", "XLX", "--host", "h", "--port", "1", "--room", "K"},
         2,
         "--room"},
        {"missing host", {p, good, "--protocol", "YSF", "--port", "1"}, 2, "--host"},
        {"unparseable configuration",
         {p, bad, "--protocol", "YSF", "--host", "h", "--port", "1"},
         2,
         "línea 1"},
        {"rts not an integer",
         {p, bad_rts, "--protocol", "YSF", "--host", "h", "--port", "1"},
         2,
         "rts"},
        {"BM without password",
         {p, no_pass, "--protocol", "BM", "--host", "h", "--port", "1", "--room", "214"},
         2,
         "password"},
        {"radio that cannot be opened",
         {p, good, "--protocol", "YSF", "--host", "127.0.0.1", "--port", "9"},
         1,
         "no-such-tty"},
        {"help", {p, "--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        e2e::TempDir out;
        e2e::Process proc(c.args, out.path());
        const auto status = proc.wait(20000ms);
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_EQ(*status, c.status) << c.name << ": " << proc.err();
        EXPECT_NE(proc.err().find(c.err), std::string::npos) << c.name << ": " << proc.err();
        if (c.status == 2) {
            // One clear line (with the usage where the arguments were wrong).
            const std::string err = proc.err();
            // Exactly one newline in standard error for every status 2 case.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        }
    }
    // --help runs again because its standard output, not its error, must name every option and
    // protocol.
    e2e::TempDir out;
    e2e::Process help({p, "--help"}, out.path());
    ASSERT_EQ(help.wait(5000ms), 0);
    for (const char* option :
         {"--protocol", "--host", "--port", "--room", "YSF", "FCS", "XLX", "BM"}) {
        EXPECT_NE(help.out().find(option), std::string::npos) << option;
    }
}

TEST(BridgeProgramStart, SignalDuringTheRadiosBringUpEndsTheProgramAtOnce) {
    e2e::TempDir dir;
    // A radio that never identifies itself: the bring-up would try for about 25 s.
    radio_sim::RadioSim::Options radio;
    // The simulator never answers the V query, so the bring-up keeps retrying.
    radio.answer_v = false;
    radio_sim::RadioSim sim(radio);
    server_sim::ServerSim server;
    const auto ini = (dir.path() / "tarnvale.ini").string();
    std::ofstream(ini) << "[general]\nlog_file = " << (dir.path() / "bridge.log").string()
                       << "\n[ft5d]\nport = " << sim.device()
                       << "\nsysop = QZ7TRL\nmodel = FT5D\n[ysf]\ncallsign = QZ7TRL\n";
    e2e::Process program({e2e::bridge_program().string(), ini, "--protocol", "YSF", "--host",
                          "127.0.0.1", "--port", std::to_string(server.port())},
                         dir.path());
    // Waiting for the first V0000 makes the signal arrive during the bring-up, after the radio was
    // opened.
    ASSERT_TRUE(sim.wait_for("V0000", 1, 10000ms)) << program.err();
    const auto t0 = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    const auto status = program.wait(20000ms);
    ASSERT_TRUE(status.has_value());
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(*status, 0) << program.err();
    // 10 s is well under the bring-up's retry time, so passing means the retries stopped.
    EXPECT_LT(took, 10s) << "the bring-up went on after the signal";
    EXPECT_EQ(program.err().find("tarnvale-bridge: "), std::string::npos) << program.err();
    // The radio was told goodbye, and nothing of the bring-up came after the signal.
    EXPECT_TRUE(sim.wait_for("P010010", 1, 5000ms));
    EXPECT_EQ(sim.count("M0045"), 0u);
    EXPECT_TRUE(server.received("YSFP").empty());
    const auto log = e2e::read_text(dir.path() / "bridge.log");
    // The log must not report a failed radio connection, and must contain the final line of a
    // normal end.
    EXPECT_EQ(log.find("RADIO no se pudo conectar"), std::string::npos) << log;
    EXPECT_NE(log.find("tarnvale-bridge terminado"), std::string::npos) << log;
}

TEST(BridgeProgramStart, UndecodableServerReplyEndsWithStatusOneAfterClosingTheRadio) {
    e2e::TempDir dir;
    radio_sim::RadioSim sim;
    server_sim::Options options;
    options.kind = server_sim::Kind::bm;
    // The program must fail with status 1 rather than accept this text, and its error must mention
    // UTF-8.
    options.bm_ack_text = std::string("\xFF") + "BM3142   ";  // 10 bytes, not UTF-8
    server_sim::ServerSim server(options);
    const auto ini = (dir.path() / "tarnvale.ini").string();
    std::ofstream(ini) << "[general]\nlog_file = " << (dir.path() / "bridge.log").string()
                       << "\n[ft5d]\nport = " << sim.device()
                       << "\nsysop = QZ7TRL\nmodel = FT5D\n[ysf]\ncallsign = QZ7TRL\n"
                       << "[bm]\nserver = 127.0.0.1\npassword = " << options.bm_password << "\n";
    e2e::Process program({e2e::bridge_program().string(), ini, "--protocol", "BM", "--host",
                          "127.0.0.1", "--port", std::to_string(server.port()), "--room", "214"},
                         dir.path());
    // No signal is sent: the program must end on its own within 30 s.
    const auto status = program.wait(30000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1) << program.err();
    EXPECT_NE(program.err().find("UTF-8"), std::string::npos) << program.err();
    // The radio link was closed the normal way: its room unlinked.
    EXPECT_TRUE(sim.wait_for("P010010", 1, 5000ms));
}

}  // namespace
