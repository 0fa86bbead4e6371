// The server simulator seen from raw UDP sockets: what it answers, relays, forgets and records.

#include "server_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "coding/ysffich.h"
#include "common/constants.h"
#include "net/net_test_support.h"
#include "net/ysf_client.h"

namespace {

using namespace std::chrono_literals;
using net_test::eventually;
using server_sim::BmStep;
using server_sim::Kind;
using server_sim::ServerSim;

// Copies the characters as they are, with no terminating zero, so the result compares equal to a
// received datagram.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Fills the whole packet with the mark and then writes the magic at the front, so copies relayed
// by the simulator can be told apart by their mark.
std::vector<std::uint8_t> voice(std::uint8_t mark) {
    std::vector<std::uint8_t> packet(constants::YSF_PKT_LEN, mark);
    std::copy(constants::YSF_MAGIC.begin(), constants::YSF_MAGIC.end(), packet.begin());
    return packet;
}

// A client socket on 127.0.0.1 that keeps what it receives.
struct Peer {
    // Binding port 0 lets the system pick a free port; endpoint keeps that port, and it is the
    // sender the simulator records and lists.
    Peer() {
        socket.bind(UdpEndpoint::loopback(0));
        endpoint = socket.local_endpoint();
    }
    // Any status other than a datagram, a timeout included, gives nullopt; last_from changes only
    // on a datagram, so tests can check which of the simulator's ports answered.
    std::optional<std::vector<std::uint8_t>> next(std::chrono::milliseconds timeout = 2000ms) {
        std::vector<std::uint8_t> data;
        UdpEndpoint from;
        if (socket.receive(data, from, timeout) != UdpSocket::ReceiveStatus::datagram) {
            return std::nullopt;
        }
        last_from = from;
        return data;
    }
    UdpSocket socket;
    UdpEndpoint endpoint;
    UdpEndpoint last_from;
};

TEST(ServerSim, ReflectorAnswersPollsAndRecordsEverything) {
    ServerSim sim;
    EXPECT_EQ(sim.endpoint().to_string(), "127.0.0.1:" + std::to_string(sim.port()));
    Peer peer;
    const auto before = std::chrono::steady_clock::now();
    // The reply must come from the main port, and the record must carry this peer's endpoint and a
    // time no earlier than before.
    peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
    const auto reply = peer.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, bytes("YSFPREFLECTOR "));
    EXPECT_EQ(peer.last_from, sim.endpoint());

    const auto records = sim.received();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].from, peer.endpoint);
    EXPECT_GE(records[0].at, before);
    EXPECT_EQ(sim.clients(), std::vector<UdpEndpoint>{peer.endpoint});

    // The unlink removes the peer from the client list, and the record is awaited first because
    // the simulator handles datagrams on its own thread.
    peer.socket.send_to(bytes("YSFU"), sim.endpoint());
    ASSERT_TRUE(sim.wait_for("YSFU", 1, 2s));
    EXPECT_TRUE(sim.clients().empty());
}

TEST(ServerSim, SilentReflectorRecordsButDoesNotAnswer) {
    ServerSim sim;
    sim.set_silent(true);
    Peer peer;
    peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
    // No reply within 200 ms is taken as silence; the record is still made.
    EXPECT_FALSE(peer.next(200ms));
    // The simulator records from its own thread: wait for the record, then count it.
    ASSERT_TRUE(sim.wait_for("YSFP", 1, 5s));
    EXPECT_EQ(sim.received("YSFP").size(), 1u);
    // Once silence is lifted, the same poll is answered again.
    sim.set_silent(false);
    peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
    EXPECT_TRUE(peer.next());
}

TEST(ServerSim, RelaysVoiceToOtherClientsNeverBackToTheSender) {
    ServerSim sim;
    Peer a;
    Peer b;
    // The stranger sends voice without having polled, so the simulator must not treat it as a
    // client.
    Peer stranger;  // never polled: not linked
    for (Peer* peer : {&a, &b}) {
        peer->socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
        ASSERT_TRUE(peer->next());
    }
    a.socket.send_to(voice(1), sim.endpoint());
    const auto relayed = b.next();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(*relayed, voice(1));
    // The sender gets no echo of its own packet within 200 ms.
    EXPECT_FALSE(a.next(200ms));

    stranger.socket.send_to(voice(2), sim.endpoint());
    // Voice from an endpoint that never polled is not relayed to linked peers.
    EXPECT_FALSE(b.next(200ms));
}

TEST(ServerSim, ForgetsClientsThatStopPollingAndSendsUnpromptedPolls) {
    // The client is kept long enough for a busy simulator thread to reach its first own poll.
    ServerSim sim({.unprompted_poll_period = 50ms, .client_timeout = 1000ms});
    Peer peer;
    peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
    ASSERT_TRUE(peer.next());             // the answer
    const auto unprompted = peer.next();  // then the server's own polls
    ASSERT_TRUE(unprompted);
    EXPECT_EQ(*unprompted, bytes("YSFPREFLECTOR "));
    EXPECT_TRUE(eventually([&] { return sim.clients().empty(); }, 5s));
}

TEST(ServerSim, SendsJunkFromAnotherPort) {
    ServerSim sim;
    Peer peer;
    // send_junk sends from a second socket, so the datagram arrives from junk_endpoint and not
    // from the main port; the client tests use this to check the sender filter.
    sim.send_junk(peer.endpoint, bytes("YSFPREFLECTOR "));
    ASSERT_TRUE(peer.next());
    EXPECT_EQ(peer.last_from, sim.junk_endpoint());
    EXPECT_NE(peer.last_from.port, sim.port());
}

TEST(ServerSim, BrandMeisterLoginChecksTheDigest) {
    struct Case {
        const char* name;
        const char* password;
        std::optional<BmStep> refused;
        bool linked;
    };
    // A refused step is answered with YSFNAK. A wrong password fails at authentication, and
    // refusing the options step leaves the client unlinked after a successful authentication.
    const Case cases[] = {
        {"right password", "passw0rd", std::nullopt, true},
        {"wrong password", "wrong", std::nullopt, false},
        {"login refused", "passw0rd", BmStep::login, false},
        {"options refused", "passw0rd", BmStep::options, false},
    };
    for (const auto& c : cases) {
        // A new simulator for each case, so that clients and refusals from one case do not carry
        // into the next.
        ServerSim sim({.kind = Kind::bm, .bm_password = "passw0rd"});
        sim.refuse_bm_step(c.refused);
        Peer peer;
        // The acknowledgement text comes from the simulator's options, so the test does not depend
        // on its default value.
        const std::string ack = "YSFACK" + sim.options().bm_ack_text;
        // The login is answered with YSFNAK when refused, and otherwise with a 20-byte reply.
        peer.socket.send_to(ysf_packets::bm_login_packet("EA1ABC"), sim.endpoint());
        auto reply = peer.next();
        ASSERT_TRUE(reply) << c.name;
        if (c.refused == BmStep::login) {
            EXPECT_EQ(*reply, bytes("YSFNAK")) << c.name;
            continue;
        }
        ASSERT_EQ(reply->size(), 20u) << c.name;
        // Bytes 16 to 19 of the 20-byte reply, four bytes, are the key that the authentication
        // digest is built from.
        const std::vector<std::uint8_t> key(reply->begin() + 16, reply->end());
        peer.socket.send_to(ysf_packets::bm_auth_packet("EA1ABC", key, c.password), sim.endpoint());
        reply = peer.next();
        ASSERT_TRUE(reply) << c.name;
        // Only the simulator's own password passes the digest check.
        if (std::string(c.password) != "passw0rd") {
            EXPECT_EQ(*reply, bytes("YSFNAK")) << c.name;
            continue;
        }
        EXPECT_EQ(*reply, bytes(ack)) << c.name;
        peer.socket.send_to(ysf_packets::bm_options_packet("EA1ABC", "214"), sim.endpoint());
        reply = peer.next();
        ASSERT_TRUE(reply) << c.name;
        // The options step is acknowledged with the same text as authentication unless it is
        // refused, and only then is the client listed.
        EXPECT_EQ(*reply, bytes(c.linked ? ack : "YSFNAK")) << c.name;
        EXPECT_EQ(sim.clients().size(), c.linked ? 1u : 0u) << c.name;
        if (c.linked) {
            // group_of returns the talk group named in the options packet.
            EXPECT_EQ(sim.group_of(peer.endpoint), "214") << c.name;
            // A linked client's poll is answered.
            peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
            EXPECT_TRUE(peer.next()) << c.name;
        }
    }
}

// In BrandMeister mode a poll from an endpoint that never logged in gets no reply at all.
TEST(ServerSim, BrandMeisterIgnoresPollsOfClientsThatAreNotLoggedIn) {
    ServerSim sim({.kind = Kind::bm});
    Peer peer;
    peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
    EXPECT_FALSE(peer.next(200ms));
}

}  // namespace

namespace {

TEST(ServerSimScenarios, PlaysFarOversInterleavedWithLostPartsAndOtherDataTypes) {
    ServerSim sim;
    Peer peer;
    // The first over sends a header and three voice packets but no terminator. The second skips
    // the header, uses DT 0, starts 50 ms later and ends with a terminator.
    server_sim::FarOver first{.talker = "EA1AAA", .frames = 3, .terminator = false, .seed = 1};
    server_sim::FarOver second{
        .talker = "EA2BBB", .frames = 3, .dt = 0, .header = false, .start = 50ms, .seed = 2};
    // play returns one record per packet, in the order they were sent, with the over, the packet
    // index within it and the send time.
    const auto sent = sim.play(peer.endpoint, {first, second});
    // A: header, 3 voice (no terminator); B: 3 voice, terminator.
    ASSERT_EQ(sent.size(), 8u);
    struct Expect {
        std::size_t over;
        std::size_t packet;
        const char* talker_field;  // bytes 14-23
        unsigned fi;
        unsigned dt;
    };
    // Slots: A at 0, 100, 200, 300 ms; B (no header: its first voice in its second slot) at
    // 150, 250, 350 ms and its terminator at 450 ms.
    const Expect expected[] = {
        {0, 0, "EA1AAA    ", 0, 2}, {0, 1, "EA1AAA    ", 1, 2}, {1, 0, "EA2BBB    ", 1, 0},
        {0, 2, "EA1AAA    ", 1, 2}, {1, 1, "EA2BBB    ", 1, 0}, {0, 3, "EA1AAA    ", 1, 2},
        {1, 2, "EA2BBB    ", 1, 0}, {1, 3, "FARGW     ", 2, 2},
    };
    // The datagrams arrive in the order play reports, so record i and the i-th received packet
    // describe the same packet. The FICH is decoded from YSF_FICH_OFFSET: FI is 0 for the header,
    // 1 for voice and 2 for the terminator.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto packet = peer.next();
        ASSERT_TRUE(packet) << "packet " << i;
        EXPECT_EQ(sent[i].over, expected[i].over) << "packet " << i;
        EXPECT_EQ(sent[i].packet, expected[i].packet) << "packet " << i;
        EXPECT_EQ(std::string(packet->begin() + 14, packet->begin() + 24), expected[i].talker_field)
            << "packet " << i;
        ysffich::YSFFICH fich;
        ASSERT_TRUE(fich.decode(std::span(*packet).subspan(constants::YSF_FICH_OFFSET)))
            << "packet " << i;
        EXPECT_EQ(fich.getFI(), expected[i].fi) << "packet " << i;
        EXPECT_EQ(fich.getDT(), expected[i].dt) << "packet " << i;
        if (i > 0) {
            // Send times never go backwards, even where the slots of the two overs interleave.
            EXPECT_GE(sent[i].at, sent[i - 1].at) << "packet " << i;
        }
    }
    // The terminator's slot is 450 ms after the first packet; checking at least 400 ms leaves room
    // for timer slack.
    EXPECT_TRUE(sent.back().at - sent.front().at >= 400ms);
}

TEST(ServerSimScenarios, FloodSendsTheGivenNumberOfVoicePackets) {
    ServerSim sim;
    Peer peer;
    // Exactly 50 packets arrive, each with the talker padded to ten characters, and no 51st packet
    // comes within 200 ms.
    sim.flood(peer.endpoint, server_sim::FarOver{.talker = "EA9FLD"}, 50);
    for (int i = 0; i < 50; ++i) {
        const auto packet = peer.next();
        ASSERT_TRUE(packet) << "packet " << i;
        EXPECT_EQ(std::string(packet->begin() + 14, packet->begin() + 24), "EA9FLD    ");
    }
    EXPECT_FALSE(peer.next(200ms));
}

}  // namespace
