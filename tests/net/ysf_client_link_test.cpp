// The reflector client against the server simulator on 127.0.0.1: logins, upkeep, loss and
// re-link, traffic, the sender filter and stopping.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/constants.h"
#include "net/net_test_support.h"
#include "net/ysf_client.h"
#include "server_sim.h"
#include "voice/ysfd_builder.h"

// How many voice packets wait for "ysf-tx", as the tests that drop queued packets need.
struct YSFClientTestAccess {
    // Takes _tx_mutex so the size is read consistently while "ysf-tx" takes packets off the queue.
    static std::size_t queued(YSFClient& client) {
        std::lock_guard lock(client._tx_mutex);
        return client._tx_queue.size();
    }
};

namespace {

using namespace std::chrono_literals;
using net_test::eventually;
using net_test::LogCapture;
using net_test::quiet;
using server_sim::BmStep;
using server_sim::Kind;
using server_sim::ServerSim;

// Shared by the simulator and the client; tests search the whole log for it to check that it is
// never written out.
constexpr const char* PASSWORD = "s3cr3t-Pw";

// Link times shortened so that loss and re-link take about a second.
YSFClient::Tuning fast() {
    // With a silent server, the link is seen as lost about 1000 ms after the last acknowledgement,
    // and each re-link attempt follows a 200 ms pause.
    YSFClient::Tuning tuning;
    tuning.keepalive_period = 200ms;
    tuning.ack_timeout = 1000ms;
    tuning.socket_timeout = 1000ms;
    tuning.relink_pause = 200ms;
    return tuning;
}

// Tests override fields with designated initializers, which must follow this declaration order, so
// .tuning comes before .host and .callsign.
struct ClientArgs {
    std::string protocol = "YSF";  // a protocol word, in any case
    std::string room{};
    std::string password = PASSWORD;
    std::string freq = "145.525";
    std::string offset = "-000.600000";
    YSFClient::Tuning tuning = fast();
    std::string host = "127.0.0.1";
    std::string callsign = "EA1ABC";
};

std::unique_ptr<YSFClient> make_client(const ServerSim& sim, ClientArgs args = {}) {
    // protocol_from_word(...).value() throws std::bad_optional_access for an unknown word, so a
    // misspelt protocol fails the test at construction.
    return std::make_unique<YSFClient>(
        YSFClient::Settings{.host = args.host,
                            .port = sim.port(),
                            .callsign = args.callsign,
                            .protocol = ysf_client::protocol_from_word(args.protocol).value(),
                            .room = args.room,
                            .password = args.password,
                            .freq_mhz = args.freq,
                            .offset_mhz = args.offset,
                            .grid_locator = "IN80DO",
                            .dmr_id = "2141234",
                            .tuning = args.tuning});
}

// Tests use lengths of 154, 155 and 200 bytes to probe short, full and long packets.
std::vector<std::uint8_t> voice(std::size_t length, std::uint8_t mark) {
    std::vector<std::uint8_t> packet(length, mark);
    std::copy(constants::YSF_MAGIC.begin(), constants::YSF_MAGIC.end(), packet.begin());
    return packet;
}

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The first four characters are the packet tag, such as YSFP, YSFI or YSFU, so whole packet
// sequences can be compared as tag lists.
std::vector<std::string> tags(const std::vector<server_sim::Record>& records) {
    std::vector<std::string> found;
    for (const auto& record : records) {
        found.push_back(record.text().substr(0, 4));
    }
    return found;
}

// Names of this process's threads that belong to a reflector client.
std::vector<std::string> ysf_threads() {
    // Linux only: every thread of the process has a comm file under /proc/self/task. The names are
    // sorted so the list compares equal to a sorted expectation.
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("ysf-", 0) == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool has_line_at_or_above_warning(const LogCapture& log) {
    return log.contains("[WARNING]") || log.contains("[ERROR]") || log.contains("[CRITICAL]");
}

// ---- YSF and XLX login ----

TEST(YsfLink, LoginAcceptsAcknowledgements) {
    struct Case {
        const char* name;
        Kind kind;
        const char* protocol;
        const char* reply;
    };
    // Accepted replies include one or two trailing blanks, an XLX name and a bare "YSFP"; the
    // "ysf" case also shows that the protocol word is case-insensitive.
    const Case cases[] = {
        {"YSF, one blank", Kind::ysf, "YSF", "YSFPREFLECTOR "},
        {"YSF, two blanks", Kind::ysf, "ysf", "YSFPREFLECTOR  "},
        {"XLX", Kind::xlx, "XLX", "YSFPXLX123    "},
        {"bare tag", Kind::ysf, "YSF", "YSFP"},
    };
    for (const auto& c : cases) {
        // A fresh log and simulator for each case, so lines and records from an earlier case
        // cannot satisfy later checks.
        LogCapture log;
        ServerSim sim({.kind = c.kind, .poll_reply = c.reply});
        auto client = make_client(sim, {.protocol = c.protocol, .tuning = quiet()});
        client->connect();
        EXPECT_TRUE(client->is_connected()) << c.name;
        const std::string where = "127.0.0.1:" + std::to_string(sim.port());
        EXPECT_TRUE(log.contains("[INFO] YSF: conectando a " + where + " como EA1ABC ..."))
            << c.name;
        EXPECT_TRUE(log.contains("[INFO] YSF: conectado a " + where)) << c.name;
        // The station information can arrive after connect returns, so the test waits for it. The
        // poll carries the callsign padded to ten characters, and YSFI carries the settings given
        // in make_client.
        ASSERT_TRUE(sim.wait_for("YSFI", 1, 5s)) << c.name;
        const auto records = sim.received();
        ASSERT_GE(records.size(), 2u) << c.name;
        EXPECT_EQ(records[0].text(), "YSFPEA1ABC    ") << c.name;
        EXPECT_EQ(records[1].text().substr(0, 4), "YSFI") << c.name;
        EXPECT_EQ(records[1].data, ysf_packets::station_info_packet(
                                       "EA1ABC", "145.525", "-000.600000", "IN80DO", "2141234"))
            << c.name;
        client->disconnect();
    }
}

TEST(YsfLink, UnexpectedReplyLeavesLinkDownUntilAPollIsAnswered) {
    LogCapture log;
    // "YSFU" is not an acknowledgement, so connect returns with the link down, logs the reply
    // escaped as bytes, and sends no station information.
    ServerSim sim({.poll_reply = "YSFU"});
    auto client = make_client(sim);
    client->connect();
    EXPECT_FALSE(client->is_connected());
    EXPECT_TRUE(log.contains("[WARNING] YSF: respuesta inesperada: b'YSFU'"));
    EXPECT_TRUE(sim.received("YSFI").empty());

    // The threads run: once the server has been silent past the limit the timer polls again, and
    // the first answered poll brings the link up with the station information that the login never
    // sent.
    sim.set_poll_reply("YSFPREFLECTOR ");
    // Allows 10 s: the 1000 ms ack time-out must expire before the timer polls again.
    ASSERT_TRUE(eventually([&] { return client->is_connected(); }, 10s));
    EXPECT_TRUE(log.contains("[WARNING] YSF: timeout ACK — reconectando ..."));
    EXPECT_TRUE(eventually([&] { return log.contains("[INFO] YSF: reconectado"); }));
    EXPECT_TRUE(sim.wait_for("YSFI", 1, 5s));
}

TEST(YsfLink, SilentServerAtLoginIsLinkedWhenItAnswersLater) {
    struct Case {
        const char* name;
        Kind kind;
        const char* protocol;
        std::vector<std::string> after_relink;  // what the first re-link sends after the ack
    };
    // after_relink lists the tags that end the first answered re-link; for FCS the room options
    // come before the station information.
    const Case cases[] = {
        {"YSF", Kind::ysf, "YSF", {"YSFI"}},
        {"FCS", Kind::fcs, "FCS", {"YSFO", "YSFI"}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        ServerSim sim({.kind = c.kind});
        sim.set_silent(true);
        // No keepalive after the first turn, so that only the re-link sends what follows it.
        YSFClient::Tuning tuning = fast();
        tuning.keepalive_period = 60s;
        // The 500 ms socket time-out bounds how long connect waits for the silent server; the
        // check below allows 450 ms for clock slack.
        tuning.ack_timeout = 500ms;
        tuning.socket_timeout = 500ms;
        tuning.relink_pause = 100ms;
        auto client = make_client(sim, {.protocol = c.protocol, .room = "05", .tuning = tuning});
        const auto start = std::chrono::steady_clock::now();
        client->connect();
        EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms) << c.name;  // socket time-out
        EXPECT_FALSE(client->is_connected()) << c.name;
        EXPECT_TRUE(log.contains("[ERROR] YSF: error de conexión: ")) << c.name;

        // Still silent: the timer keeps trying and logs each failed attempt.
        ASSERT_TRUE(
            eventually([&] { return log.contains("[ERROR] YSF: error reconexión: "); }, 10s))
            << c.name;
        EXPECT_FALSE(client->is_connected()) << c.name;

        sim.set_silent(false);
        ASSERT_TRUE(eventually([&] { return client->is_connected(); }, 10s)) << c.name;
        EXPECT_TRUE(eventually([&] { return log.contains("[INFO] YSF: reconectado"); })) << c.name;
        ASSERT_TRUE(sim.wait_for("YSFI", 1, 5s)) << c.name;
        client->disconnect();

        // The answered poll, then the packets the failed login never sent.
        const auto seen = tags(sim.received());
        // With the FCS case as an example, seen holds ..., YSFP, YSFO, YSFI, so first points at
        // YSFO, one place before the YSFI, and the record before it must be the poll.
        const auto answered = std::find(seen.begin(), seen.end(), "YSFI");
        ASSERT_NE(answered, seen.end()) << c.name;
        const auto first = answered - static_cast<std::ptrdiff_t>(c.after_relink.size()) + 1;
        EXPECT_EQ(std::vector<std::string>(first, answered + 1), c.after_relink) << c.name;
        EXPECT_EQ(*(first - 1), "YSFP") << c.name;
    }
}

TEST(YsfLink, HostNameThatFailsToResolveAtFirstIsLinkedLater) {
    LogCapture log;
    ServerSim sim;
    std::atomic<int> lookups{0};
    ClientArgs args;
    args.host = "reflector.tarnvale.test";
    // The hook replaces name lookup. The first two calls fail, one at connect and one at the first
    // re-link, and the third succeeds.
    args.tuning.resolve = [&](const std::string& host, std::uint16_t port) {
        EXPECT_EQ(host, "reflector.tarnvale.test");
        if (++lookups <= 2) {
            throw ResolveError("Name or service not known");
        }
        return UdpEndpoint::loopback(port);
    };
    auto client = make_client(sim, args);
    client->connect();
    EXPECT_FALSE(client->is_connected());
    EXPECT_TRUE(log.contains("[ERROR] YSF: error de conexión: Name or service not known"));

    ASSERT_TRUE(eventually([&] { return client->is_connected(); }, 10s));
    EXPECT_TRUE(log.contains("[ERROR] YSF: error reconexión: Name or service not known"));
    // Three lookups in all show that the name is not looked up between re-links.
    EXPECT_EQ(lookups.load(), 3);  // looked up again only at a re-link
    EXPECT_TRUE(sim.wait_for("YSFI", 1, 5s));
}

TEST(YsfLink, ReLinkLooksTheNameUpAgain) {
    // A reflector on a dynamic address: the name points elsewhere after the old address fell
    // silent, and the re-link finds the server at its new address.
    LogCapture log;
    ServerSim first;
    ServerSim second;
    // Atomic because the resolve hook runs on the client's threads while the test changes the
    // port.
    std::atomic<std::uint16_t> port{first.port()};
    std::atomic<int> lookups{0};
    ClientArgs args;
    args.host = "reflector.tarnvale.test";
    args.tuning.resolve = [&](const std::string&, std::uint16_t) {
        ++lookups;
        return UdpEndpoint::loopback(port.load());
    };
    auto client = make_client(first, args);
    client->connect();
    ASSERT_TRUE(client->is_connected());
    EXPECT_EQ(lookups.load(), 1);

    // The port changes before the first server falls silent, so the lookup made by the re-link
    // already finds the second server.
    port = second.port();
    first.set_silent(true);
    ASSERT_TRUE(eventually([&] { return log.contains("[INFO] YSF: reconectado"); }, 10s));
    EXPECT_TRUE(client->is_connected());
    EXPECT_GE(lookups.load(), 2);
    EXPECT_FALSE(second.received("YSFP").empty());
    client->send_ysfd(voice(155, 0xE0));
    ASSERT_TRUE(second.wait_for("YSFD", 1, 5s));
    // After the re-link, voice goes only to the new address.
    EXPECT_TRUE(first.received("YSFD").empty());
}

TEST(YsfLink, BadFrequencySkipsStationInformationButLoginSucceeds) {
    LogCapture log;
    ServerSim sim;
    // The comma in "145,525" makes sending YSFI fail with an error log, yet the acknowledged poll
    // still brings the link up.
    auto client = make_client(sim, {.freq = "145,525", .tuning = quiet()});
    client->connect();
    EXPECT_TRUE(client->is_connected());
    EXPECT_TRUE(log.contains("[ERROR] YSF: error al enviar YSFI: "));
    EXPECT_TRUE(log.contains("[INFO] YSF: conectado a "));
    client->disconnect();
    // Waiting for the unlink ensures that every packet sent before it has been recorded before the
    // check for YSFI.
    ASSERT_TRUE(sim.wait_for("YSFU", 1, 5s));
    EXPECT_TRUE(sim.received("YSFI").empty());
}

// ---- XLX ----

TEST(XlxLink, PlainCallsignInThePollAndTheGatewayFieldAndTheModuleAsDgId) {
    // An XLX reflector ignores "ea3ccc-7": the client sends "EA3CCC" in the poll, and the
    // packets built for this link carry it in the gateway field and module B as DG-ID 11.
    ServerSim sim({.kind = Kind::xlx});
    // Room "B" and a lower-case callsign with a suffix, to check both the module mapping and the
    // plain callsign.
    auto client = make_client(
        sim, {.protocol = "XLX", .room = "B", .tuning = quiet(), .callsign = "ea3ccc-7"});
    client->connect();
    ASSERT_TRUE(client->is_connected());
    ASSERT_FALSE(sim.received("YSFP").empty());
    EXPECT_EQ(sim.received("YSFP")[0].text(), "YSFPEA3CCC    ");

    // A second XLX client on the same simulator acts as a listener: the simulator relays the first
    // client's packets to it.
    auto peer = make_client(sim, {.protocol = "XLX", .tuning = quiet(), .callsign = "EA1PEER"});
    std::atomic<int> heard{0};
    peer->on_ysfd_frame = [&](std::span<const std::uint8_t>) { ++heard; };
    peer->connect();
    ASSERT_TRUE(peer->is_connected());

    // The gateway callsign as configured; the builder makes it plain for XLX, as the bridge's.
    YSFDBuilder builder("ea3ccc-7", "EA3CCC", client->protocol(), client->room());
    // Copies the builder's packet into the byte vector that send_ysfd takes.
    const auto send = [&](const YSFDBuilder::Packet& packet) {
        client->send_ysfd(YSFClient::Packet(packet.begin(), packet.end()));
    };
    send(builder.build_header("EA3CCC", ""));
    const std::vector<std::uint8_t> vch(constants::YSF_VCH_LEN, 0x5A);
    for (int i = 0; i < 3; ++i) {
        send(builder.build_voice(vch));
    }
    send(builder.build_terminator());
    // Five packets: header, three voice packets and terminator.
    ASSERT_TRUE(sim.wait_for("YSFD", 5, 5s));
    for (const auto& record : sim.received("YSFD")) {
        ASSERT_TRUE(record.fich.has_value());
        // fich is decoded by the simulator; header and terminator must carry the DG-ID as well as
        // voice.
        EXPECT_EQ(record.fich->sq, 11u) << "FI " << record.fich->fi;
    }
    // The listener's handler must see all five packets relayed.
    EXPECT_TRUE(eventually([&] { return heard.load() == 5; }));
}

TEST(XlxLink, RoomThatIsNoModuleLetterIsRefused) {
    ServerSim sim({.kind = Kind::xlx});
    // A letter beyond the allowed module range, digits, and two letters are all refused by the
    // YSFClient constructor, before any packet is sent.
    for (const char* room : {"K", "17", "AB"}) {
        EXPECT_THROW(make_client(sim, {.protocol = "XLX", .room = room}), std::invalid_argument)
            << room;
    }
}

// ---- FCS ----

TEST(YsfLink, FcsSendsRoomOptionsAfterTheAckAndWithEveryKeepalive) {
    LogCapture log;
    ServerSim sim({.kind = Kind::fcs});
    // fast() tuning gives a keepalive every 200 ms, so several keepalive pairs arrive within the 5
    // s wait.
    auto client = make_client(sim, {.protocol = "FCS", .room = "05"});
    client->connect();
    ASSERT_TRUE(client->is_connected());
    EXPECT_TRUE(log.contains("[DEBUG] FCS: enviado YSFO sala 05"));
    // Four YSFO: one after the login acknowledgement and three more with keepalives.
    ASSERT_TRUE(sim.wait_for("YSFO", 4, 5s));
    client->disconnect();

    const auto records = sim.received();
    // The login poll is followed by the room options and only then the station information; two
    // keepalive pairs come after that.
    const std::vector<std::string> first = {"YSFP", "YSFO", "YSFI", "YSFP", "YSFO", "YSFP", "YSFO"};
    const auto seen = tags(records);
    ASSERT_GE(seen.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 7), first);
    const auto options = ysf_packets::room_options_packet("EA1ABC", "05");
    for (const auto& record : sim.received("YSFO")) {
        EXPECT_EQ(record.data, options);
    }
    // Keepalives come in pairs: every poll after the login is followed by the room options
    // (the last poll may have been the one that the unlink cut short).
    for (std::size_t i = 3; i + 1 < seen.size() && seen[i + 1] != "YSFU"; ++i) {
        if (seen[i] == "YSFP") {
            EXPECT_EQ(seen[i + 1], "YSFO") << "record " << i;
        }
    }
}

// ---- BrandMeister ----

TEST(BmLink, LoginWithKeyDigestAndTalkGroup) {
    LogCapture log;
    ServerSim sim({.kind = Kind::bm, .bm_password = PASSWORD});
    // The "BM YSF Direct" protocol word with room 214 as the talk group.
    auto client = make_client(sim, {.protocol = "BM YSF Direct", .room = "214", .tuning = quiet()});
    client->connect();
    ASSERT_TRUE(client->is_connected());
    EXPECT_TRUE(log.contains("[DEBUG] BM YSF Direct: enviando YSFP para conectar a TG 214 ..."));
    EXPECT_TRUE(log.contains("[INFO] BM YSF Direct: conectado a TG 214 en 127.0.0.1:" +
                             std::to_string(sim.port())));
    const auto records = sim.received();
    // The authentication record must match a digest built from the simulator's key and the shared
    // password.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].data, ysf_packets::bm_login_packet("EA1ABC"));
    EXPECT_EQ(records[1].data,
              ysf_packets::bm_auth_packet("EA1ABC", sim.options().bm_key, PASSWORD));
    EXPECT_EQ(records[2].data, ysf_packets::bm_options_packet("EA1ABC", "214"));
    ASSERT_EQ(sim.clients().size(), 1u);
    EXPECT_EQ(sim.group_of(sim.clients()[0]), "214");

    client->disconnect();
    ASSERT_TRUE(sim.wait_for("YSFU", 1, 5s));
    // A BrandMeister link sends no station information; disconnect still sends the unlink.
    EXPECT_TRUE(sim.received("YSFI").empty());
    // LogCapture raises the level to DEBUG, so this also checks that the password is absent from
    // debug lines.
    EXPECT_EQ(log.all().find(PASSWORD), std::string::npos);
}

TEST(BmLink, RefusalAtEachStepLeavesLinkDownSilentlyThenFullLoginRelinks) {
    struct Case {
        const char* name;
        BmStep step;
    };
    // Each case refuses one step of the three-step login.
    const Case cases[] = {
        {"login", BmStep::login}, {"authentication", BmStep::auth}, {"options", BmStep::options}};
    for (const auto& c : cases) {
        LogCapture log;
        ServerSim sim({.kind = Kind::bm, .bm_password = PASSWORD});
        sim.refuse_bm_step(c.step);
        auto client = make_client(sim, {.protocol = "BM YSF Direct", .room = "214"});
        client->connect();
        EXPECT_FALSE(client->is_connected()) << c.name;
        // A refusal at any step leaves the link down without logging a warning or an error.
        EXPECT_FALSE(has_line_at_or_above_warning(log)) << c.name;

        sim.refuse_bm_step(std::nullopt);
        ASSERT_TRUE(eventually([&] { return client->is_connected(); }, 10s)) << c.name;
        EXPECT_TRUE(eventually([&] { return log.contains("[INFO] YSF: reconectado"); })) << c.name;
        // At least two YSFL records: the refused one and the one from the full login that the
        // re-link runs again.
        EXPECT_GE(sim.received("YSFL").size(), 2u) << c.name;
        ASSERT_EQ(sim.clients().size(), 1u) << c.name;
        EXPECT_EQ(sim.group_of(sim.clients()[0]), "214") << c.name;
        EXPECT_EQ(log.all().find(PASSWORD), std::string::npos) << c.name;
    }
}

TEST(BmLink, WrongPasswordIsRefusedAtAuthentication) {
    LogCapture log;
    ServerSim sim({.kind = Kind::bm, .bm_password = "another"});
    auto client = make_client(sim, {.protocol = "BM YSF Direct", .room = "214", .tuning = quiet()});
    client->connect();
    EXPECT_FALSE(client->is_connected());
    // Exactly two packets: after the refused authentication no options packet follows.
    EXPECT_EQ(tags(sim.received()), (std::vector<std::string>{"YSFL", "YSFK"}));
    EXPECT_FALSE(has_line_at_or_above_warning(log));
    EXPECT_EQ(log.all().find(PASSWORD), std::string::npos);
}

TEST(BmLink, SilentMasterLogsTheLoginError) {
    LogCapture log;
    ServerSim sim({.kind = Kind::bm});
    sim.set_silent(true);
    auto client = make_client(sim, {.protocol = "BM YSF Direct", .room = "214", .tuning = quiet()});
    client->connect();
    EXPECT_FALSE(client->is_connected());
    // A silent master is reported as an error under the "conn" prefix, not the YSF one.
    EXPECT_TRUE(log.contains("[ERROR] conn: Error conectando con BM YSF Direct: "));
    EXPECT_EQ(log.all().find(PASSWORD), std::string::npos);
}

TEST(BmLink, UndecodableAckTextReachesTheCaller) {
    // The acknowledgement text contains bytes that are not valid UTF-8.
    ServerSim sim({.kind = Kind::bm, .bm_ack_text = "BM\xff\xfe      "});
    auto client = make_client(sim, {.protocol = "BM YSF Direct", .room = "214", .tuning = quiet()});
    // connect throws BmAckTextError to the caller; it is not only logged.
    EXPECT_THROW(client->connect(), BmAckTextError);
    EXPECT_FALSE(client->is_connected());
}

TEST(BmLink, MasterThatDroppedTheClientTakesItBackThroughTheWholeLogin) {
    LogCapture log;
    ServerSim sim({.kind = Kind::bm, .bm_password = PASSWORD});
    auto client = make_client(sim, {.protocol = "BM YSF Direct", .room = "214"});
    client->connect();
    ASSERT_TRUE(client->is_connected());

    // A dropped client's polls go unanswered: the link is lost and the login runs again.
    sim.forget_clients();
    ASSERT_TRUE(
        eventually([&] { return log.contains("YSF: timeout ACK — reconectando ..."); }, 10s));
    ASSERT_TRUE(eventually([&] { return log.contains("[INFO] YSF: reconectado"); }, 10s));
    EXPECT_TRUE(client->is_connected());
    // The login and the authentication each appear at least twice, once for connect and once for
    // each re-link.
    EXPECT_GE(sim.received("YSFL").size(), 2u);
    EXPECT_GE(sim.received("YSFK").size(), 2u);
    ASSERT_EQ(sim.clients().size(), 1u);
    EXPECT_EQ(sim.group_of(sim.clients()[0]), "214");
    EXPECT_EQ(log.all().find(PASSWORD), std::string::npos);
}

// ---- Upkeep, traffic and the sender filter ----

TEST(YsfLink, AckTimerResetsOnlyOnAcksAndFullVoicePackets) {
    LogCapture log;
    ServerSim sim;
    // With quiet() the keepalive period is 60 s, so after the login the test's own packets are the
    // only acknowledgements the client receives.
    auto client = make_client(sim, {.tuning = quiet()});
    std::mutex seen_mutex;
    std::vector<std::pair<std::size_t, double>> seen;  // length, timer during the call
    client->on_ysfd_frame = [&](std::span<const std::uint8_t> packet) {
        std::lock_guard lock(seen_mutex);
        // The ack timer, in seconds, is read inside the handler, before any reset that follows the
        // call.
        seen.emplace_back(packet.size(), client->ack_timer());
    };
    const auto calls = [&] {
        std::lock_guard lock(seen_mutex);
        return seen;
    };
    client->connect();
    ASSERT_TRUE(client->is_connected());
    ASSERT_TRUE(eventually([&] { return sim.clients().size() == 1; }));
    // The client's own address as the simulator sees it, needed to send it packets directly.
    const UdpEndpoint me = sim.clients()[0];

    // Nothing of this resets the timer: a short voice packet, an unlink, a packet from another
    // port of the server's host (an ack and a full voice packet).
    ASSERT_TRUE(eventually([&] { return client->ack_timer() > 0.5; }));
    // 154 bytes is one short of a full packet: neither it, the unlink nor the two junk datagrams
    // from another port may reach the handler.
    sim.send_to(me, voice(154, 0x11));
    sim.send_text(me, "YSFU");
    sim.send_junk(me, bytes("YSFPREFLECTOR "));
    sim.send_junk(me, voice(155, 0x22));
    sim.send_to(me, voice(155, 0x33));
    ASSERT_TRUE(eventually([&] { return calls().size() == 1; }));
    EXPECT_EQ(calls()[0].first, 155u);
    EXPECT_GT(calls()[0].second, 0.5);  // still running when the full packet arrived
    // The timer is reset only after the handler returns.
    ASSERT_TRUE(eventually([&] { return client->ack_timer() < 0.5; }));  // reset after the call

    // An acknowledgement resets it; a long voice packet is passed whole.
    ASSERT_TRUE(eventually([&] { return client->ack_timer() > 0.5; }));
    // The acknowledgement arrives before the 200-byte packet, so the handler already sees the
    // timer near zero.
    sim.send_text(me, "YSFPREFLECTOR ");
    sim.send_to(me, voice(200, 0x44));
    ASSERT_TRUE(eventually([&] { return calls().size() == 2; }));
    EXPECT_EQ(calls()[1].first, 200u);
    EXPECT_LT(calls()[1].second, 0.5);
    EXPECT_TRUE(client->is_connected());

    // A handler that throws: logged, the timer is not reset.
    client->on_ysfd_frame = [](std::span<const std::uint8_t>) {
        // The exception is caught in the receive thread and logged at DEBUG with its message.
        throw std::runtime_error("handler roto");
    };
    ASSERT_TRUE(eventually([&] { return client->ack_timer() > 0.5; }));
    sim.send_to(me, voice(155, 0x55));
    ASSERT_TRUE(eventually([&] { return log.contains("[DEBUG] YSF rx_loop: handler roto"); }));
    // The timer stays above 0.5 s because a reset follows only a handler call that returned
    // normally.
    EXPECT_GT(client->ack_timer(), 0.5);
    client->disconnect();
}

TEST(YsfLink, SpoofedPortDatagramsNeverReachTheHandler) {
    ServerSim sim;
    auto client = make_client(sim, {.tuning = quiet()});
    std::atomic<int> marks{0};
    // Byte 10 holds the mark, so each junk packet would add 100 and the real one adds 1; a total
    // of exactly 1 means no junk reached the handler.
    client->on_ysfd_frame = [&](std::span<const std::uint8_t> packet) { marks += packet[10]; };
    client->connect();
    ASSERT_TRUE(eventually([&] { return sim.clients().size() == 1; }));
    const UdpEndpoint me = sim.clients()[0];
    ASSERT_NE(sim.junk_endpoint(), sim.endpoint());
    for (int i = 0; i < 5; ++i) {
        sim.send_junk(me, voice(155, 100));
    }
    sim.send_to(me, voice(155, 1));
    ASSERT_TRUE(eventually([&] { return marks.load() >= 1; }));
    // A grace period so that any late junk would still show in the total.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(marks.load(), 1);
}

TEST(YsfLink, UnlinkFromServerIsIgnored) {
    ServerSim sim;
    auto client = make_client(sim);
    client->connect();
    ASSERT_TRUE(eventually([&] { return sim.clients().size() == 1; }));
    // An unlink sent by the server must not take the link down.
    sim.send_text(sim.clients()[0], "YSFU");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(client->is_connected());
}

TEST(YsfLink, QueuedVoiceLeavesInOrder) {
    ServerSim sim;
    auto client = make_client(sim, {.tuning = quiet()});
    client->connect();
    ASSERT_TRUE(client->is_connected());
    for (std::uint8_t i = 1; i <= 5; ++i) {
        // Five packets queued back to back, each with its own mark.
        client->send_ysfd(voice(155, i));
    }
    ASSERT_TRUE(sim.wait_for("YSFD", 5, 5s));
    const auto sent = sim.received("YSFD");
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Packet i carries mark i + 1, so any reordering shows up here.
        EXPECT_EQ(sent[i].data, voice(155, static_cast<std::uint8_t>(i + 1))) << "packet " << i;
    }
}

TEST(YsfLink, LossIsDetectedAndPollBringsTheLinkBackDespiteRelayedVoice) {
    LogCapture log;
    ServerSim sim;
    auto client = make_client(sim);
    std::atomic<int> calls{0};
    client->on_ysfd_frame = [&](std::span<const std::uint8_t>) { ++calls; };
    client->connect();
    ASSERT_TRUE(client->is_connected());
    ASSERT_TRUE(eventually([&] { return sim.clients().size() == 1; }));
    const UdpEndpoint me = sim.clients()[0];

    // Silence stops acknowledgements; with fast() the link drops after about 1000 ms.
    sim.set_silent(true);
    ASSERT_TRUE(eventually([&] { return !client->is_connected(); }, 10s));
    EXPECT_TRUE(log.contains("[WARNING] YSF: timeout ACK — reconectando ..."));

    // While the link is down a reflector still relays voice: it reaches no handler, and it does
    // not make the next re-link fail.
    std::atomic<bool> relaying{true};
    // Relayed voice every 20 ms from the main port to the client's old address while the link is
    // down.
    std::thread relay([&] {
        while (relaying) {
            sim.send_to(me, voice(155, 7));
            std::this_thread::sleep_for(20ms);
        }
    });
    // A packet queued while the link is down is dropped: "ysf-tx" takes it off the queue before
    // the link comes back.
    client->send_ysfd(voice(155, 0xD0));
    // The queue must empty within 5 s although the link is down.
    EXPECT_TRUE(eventually([&] { return YSFClientTestAccess::queued(*client) == 0; }, 5s));
    // Gives relayed voice 400 ms to reach the handler if it were going to; none may.
    std::this_thread::sleep_for(400ms);
    const int calls_while_down = calls.load();

    sim.set_silent(false);
    const bool relinked = eventually([&] { return client->is_connected(); }, 10s);
    // The relay is stopped and joined before the assert, because returning early with a joinable
    // std::thread would call std::terminate.
    relaying = false;
    relay.join();
    ASSERT_TRUE(relinked);
    EXPECT_EQ(calls_while_down, 0);
    EXPECT_TRUE(eventually([&] { return log.contains("[INFO] YSF: reconectado"); }));
    // Exactly one YSFI in all: the station information is sent at login only, not at each re-link.
    EXPECT_EQ(sim.received("YSFI").size(), 1u);  // not sent again on a re-link

    client->send_ysfd(voice(155, 0xE0));
    ASSERT_TRUE(sim.wait_for("YSFD", 1, 5s));
    // A late copy of the dropped 0xD0 packet would show up within this wait; the only YSFD must be
    // the new one.
    std::this_thread::sleep_for(100ms);
    const auto sent = sim.received("YSFD");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, voice(155, 0xE0));
}

TEST(YsfLink, LinkChangesAreReportedAtLoginLossAndReLink) {
    struct Case {
        const char* name;
        Kind kind;
        const char* protocol;
    };
    const Case cases[] = {{"YSF", Kind::ysf, "YSF"}, {"BM", Kind::bm, "BM YSF Direct"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ServerSim sim({.kind = c.kind, .bm_password = PASSWORD});
        std::mutex changes_mutex;
        std::vector<bool> changes;
        const auto seen = [&] {
            std::lock_guard lock(changes_mutex);
            return changes;
        };
        auto client = make_client(sim, {.protocol = c.protocol, .room = "214"});
        // Set before connect, so the report from the login itself is caught.
        client->on_link_change = [&](bool up) {
            std::lock_guard lock(changes_mutex);
            changes.push_back(up);
        };
        client->connect();
        ASSERT_TRUE(client->is_connected());
        EXPECT_EQ(seen(), std::vector<bool>{true});

        sim.set_silent(true);
        ASSERT_TRUE(eventually([&] { return !client->is_connected(); }, 10s));
        // Loss is reported once, as false, when the ack time-out fires.
        EXPECT_EQ(seen(), (std::vector<bool>{true, false}));
        // Failed re-links report nothing more.
        ASSERT_TRUE(
            eventually([&] { return log.count("[ERROR] YSF: error reconexión: ") >= 2; }, 10s));
        EXPECT_EQ(seen(), (std::vector<bool>{true, false}));

        sim.set_silent(false);
        ASSERT_TRUE(eventually([&] { return client->is_connected(); }, 10s));
        EXPECT_EQ(seen(), (std::vector<bool>{true, false, true}));

        client->disconnect();
        // Destroying the client after disconnect must not report the link going down.
        client.reset();
        EXPECT_EQ(seen(), (std::vector<bool>{true, false, true}));  // not by the unlink
    }
}

TEST(YsfLink, TimerHeartbeatMovesWhileIdleAndWhileAReLinkWaits) {
    LogCapture log;
    ServerSim sim;
    auto tuning = fast();
    // 4000 ms is longer than the 1500 ms measured below, so the heartbeat is checked while the
    // re-link is still waiting for a reply.
    tuning.socket_timeout = 4000ms;  // a re-link waits this long for the silent server
    auto client = make_client(sim, {.tuning = tuning});
    client->connect();
    ASSERT_TRUE(client->is_connected());
    const auto moves_within = [&](std::chrono::milliseconds span) {
        // The counter is read twice, and the difference gives the number of timer turns in the
        // span.
        const auto before = client->timer_heartbeat.count();
        std::this_thread::sleep_for(span);
        return client->timer_heartbeat.count() - before;
    };
    // Idle and linked: at least one turn per keepalive period (200 ms).
    EXPECT_GE(moves_within(1000ms), 3u);

    sim.set_silent(true);
    ASSERT_TRUE(eventually(
        [&] { return log.contains("[WARNING] YSF: timeout ACK — reconectando ..."); }, 5s));
    const auto moved = moves_within(1500ms);
    // Still inside the 4-s wait for the reply to the re-link poll.
    ASSERT_FALSE(log.contains("[ERROR] YSF: error reconexión: "));
    // At least three turns show the timer is not blocked by the re-link's wait for a reply.
    EXPECT_GE(moved, 3u);
    client->disconnect();
}

TEST(YsfLink, UnpromptedServerPollsKeepTheLinkUp) {
    // The simulator polls every 100 ms on its own; the client's 60 s keepalive means it sends none
    // itself.
    ServerSim sim({.unprompted_poll_period = 100ms});
    auto client = make_client(sim, {.tuning = [] {
                                  auto tuning = fast();
                                  tuning.keepalive_period = 60s;
                                  return tuning;
                              }()});
    client->connect();
    ASSERT_TRUE(client->is_connected());
    std::this_thread::sleep_for(1500ms);  // longer than the ack time-out
    EXPECT_TRUE(client->is_connected());
    // The server's own polls count as acknowledgements and keep resetting the ack timer.
    EXPECT_LT(client->ack_timer(), 1.0);
}

// ---- Stopping ----

TEST(YsfLink, DisconnectUnlinksAndStopsEveryThreadPromptly) {
    LogCapture log;
    ServerSim sim;
    auto client = make_client(sim, {.tuning = {}});  // the real times: 40-s receive, 10-s timer
    client->connect();
    ASSERT_TRUE(client->is_connected());
    // Two polls show the timer thread has already made its first turn.
    ASSERT_TRUE(sim.wait_for("YSFP", 2, 5s));  // login poll and first keepalive
    // Each thread names itself once it runs, so the full set may take a moment to show.
    const std::vector<std::string> all{"ysf-rx", "ysf-timer", "ysf-tx"};
    // The thread count is streamed so a failure shows how many threads were found.
    EXPECT_TRUE(eventually([&] { return ysf_threads() == all; }, 5s)) << ysf_threads().size();

    const auto start = std::chrono::steady_clock::now();
    client->disconnect();
    EXPECT_FALSE(client->is_connected());
    client.reset();  // joins the three threads
    // Under 3 s although the default times would block for tens of seconds, so disconnect must
    // wake the waiting threads.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // A joined thread's entry in /proc/self/task can outlive it for a moment.
    EXPECT_TRUE(eventually([&] { return ysf_threads().empty(); }, 2s)) << ysf_threads().size();
    EXPECT_TRUE(log.contains("[INFO] YSF: desconectando ..."));

    ASSERT_TRUE(sim.wait_for("YSFU", 1, 5s));
    std::this_thread::sleep_for(100ms);
    const auto records = sim.received();
    // The unlink is the last record, and it is sent only once.
    EXPECT_EQ(records.back().text(), "YSFU");  // nothing after the unlink
    EXPECT_EQ(sim.received("YSFU").size(), 1u);
}

TEST(YsfLink, DisconnectFromAnotherThreadEndsAWaitingLogin) {
    struct Case {
        const char* name;
        Kind kind;
        const char* protocol;
    };
    const Case cases[] = {{"YSF", Kind::ysf, "YSF"}, {"BM", Kind::bm, "BM YSF Direct"}};
    for (const auto& c : cases) {
        ServerSim sim({.kind = c.kind});
        sim.set_silent(true);
        // Default tuning, so without a disconnect the login would wait for the silent server for
        // the full socket time-out.
        auto client = make_client(sim, {.protocol = c.protocol, .room = "214", .tuning = {}});
        auto login = std::async(std::launch::async, [&] { client->connect(); });
        // Waits for the first login packet so disconnect lands while connect is waiting; a
        // BrandMeister login starts with YSFL.
        ASSERT_TRUE(sim.wait_for(c.kind == Kind::bm ? "YSFL" : "YSFP", 1, 5s)) << c.name;
        const auto start = std::chrono::steady_clock::now();
        client->disconnect();
        ASSERT_EQ(login.wait_for(5s), std::future_status::ready) << c.name;
        // get rethrows any exception from connect, failing the test.
        login.get();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
        EXPECT_FALSE(client->is_connected()) << c.name;
        client.reset();
        // The unlink is sent even though the link never came up.
        EXPECT_TRUE(sim.wait_for("YSFU", 1, 5s)) << c.name;
    }
}

TEST(YsfLink, DisconnectBeforeConnectLeavesNothingRunning) {
    ServerSim sim;
    auto client = make_client(sim);
    client->disconnect();
    // After an early disconnect, connect does nothing.
    client->connect();
    EXPECT_FALSE(client->is_connected());
    client.reset();
    std::this_thread::sleep_for(50ms);
    // 50 ms lets any stray packet reach the simulator before the check that nothing arrived.
    EXPECT_TRUE(sim.received().empty());
}

TEST(YsfLink, HandlerOwnedByTheSlotOutlivesItsOwner) {
    // The slot shares ownership of what the handler captures: an owner that drops its object
    // while voice arrives never leaves a dangling target.
    ServerSim sim;
    auto client = make_client(sim, {.tuning = quiet()});
    auto counter = std::make_shared<std::atomic<int>>(0);
    // The lambda holds its own copy of the shared_ptr; after counter.reset() the handler slot is
    // the only owner.
    client->on_ysfd_frame = [counter](std::span<const std::uint8_t>) { ++*counter; };
    std::weak_ptr<std::atomic<int>> watch = counter;
    counter.reset();
    client->connect();
    ASSERT_TRUE(eventually([&] { return sim.clients().size() == 1; }));
    sim.send_to(sim.clients()[0], voice(155, 1));
    ASSERT_TRUE(eventually([&] {
        auto alive = watch.lock();
        return alive && alive->load() == 1;
    }));
    // Clearing the slot releases the last owner, and the weak_ptr then expires.
    client->on_ysfd_frame = nullptr;
    EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

}  // namespace
