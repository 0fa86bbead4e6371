// The server simulator seen from raw UDP sockets: what it answers, relays, forgets and records.

#include "server_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/constants.h"
#include "net/net_test_support.h"
#include "net/ysf_client.h"

namespace {

using namespace std::chrono_literals;
using net_test::eventually;
using server_sim::BmStep;
using server_sim::Kind;
using server_sim::ServerSim;

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> voice(std::uint8_t mark) {
    std::vector<std::uint8_t> packet(constants::YSF_PKT_LEN, mark);
    std::copy(constants::YSF_MAGIC.begin(), constants::YSF_MAGIC.end(), packet.begin());
    return packet;
}

// A client socket on 127.0.0.1 that keeps what it receives.
struct Peer {
    Peer() {
        socket.bind(UdpEndpoint::loopback(0));
        endpoint = socket.local_endpoint();
    }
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

    peer.socket.send_to(bytes("YSFU"), sim.endpoint());
    ASSERT_TRUE(sim.wait_for("YSFU", 1, 2s));
    EXPECT_TRUE(sim.clients().empty());
}

TEST(ServerSim, SilentReflectorRecordsButDoesNotAnswer) {
    ServerSim sim;
    sim.set_silent(true);
    Peer peer;
    peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
    EXPECT_FALSE(peer.next(200ms));
    // The simulator records from its own thread: wait for the record, then count it.
    ASSERT_TRUE(sim.wait_for("YSFP", 1, 5s));
    EXPECT_EQ(sim.received("YSFP").size(), 1u);
    sim.set_silent(false);
    peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
    EXPECT_TRUE(peer.next());
}

TEST(ServerSim, RelaysVoiceToOtherClientsNeverBackToTheSender) {
    ServerSim sim;
    Peer a;
    Peer b;
    Peer stranger;  // never polled: not linked
    for (Peer* peer : {&a, &b}) {
        peer->socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
        ASSERT_TRUE(peer->next());
    }
    a.socket.send_to(voice(1), sim.endpoint());
    const auto relayed = b.next();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(*relayed, voice(1));
    EXPECT_FALSE(a.next(200ms));

    stranger.socket.send_to(voice(2), sim.endpoint());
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
    const Case cases[] = {
        {"right password", "passw0rd", std::nullopt, true},
        {"wrong password", "wrong", std::nullopt, false},
        {"login refused", "passw0rd", BmStep::login, false},
        {"options refused", "passw0rd", BmStep::options, false},
    };
    for (const auto& c : cases) {
        ServerSim sim({.kind = Kind::bm, .bm_password = "passw0rd"});
        sim.refuse_bm_step(c.refused);
        Peer peer;
        const std::string ack = "YSFACK" + sim.options().bm_ack_text;
        peer.socket.send_to(ysf_packets::bm_login_packet("EA1ABC"), sim.endpoint());
        auto reply = peer.next();
        ASSERT_TRUE(reply) << c.name;
        if (c.refused == BmStep::login) {
            EXPECT_EQ(*reply, bytes("YSFNAK")) << c.name;
            continue;
        }
        ASSERT_EQ(reply->size(), 20u) << c.name;
        const std::vector<std::uint8_t> key(reply->begin() + 16, reply->end());
        peer.socket.send_to(ysf_packets::bm_auth_packet("EA1ABC", key, c.password), sim.endpoint());
        reply = peer.next();
        ASSERT_TRUE(reply) << c.name;
        if (std::string(c.password) != "passw0rd") {
            EXPECT_EQ(*reply, bytes("YSFNAK")) << c.name;
            continue;
        }
        EXPECT_EQ(*reply, bytes(ack)) << c.name;
        peer.socket.send_to(ysf_packets::bm_options_packet("EA1ABC", "214"), sim.endpoint());
        reply = peer.next();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(*reply, bytes(c.linked ? ack : "YSFNAK")) << c.name;
        EXPECT_EQ(sim.clients().size(), c.linked ? 1u : 0u) << c.name;
        if (c.linked) {
            EXPECT_EQ(sim.group_of(peer.endpoint), "214") << c.name;
            // A linked client's poll is answered.
            peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
            EXPECT_TRUE(peer.next()) << c.name;
        }
    }
}

TEST(ServerSim, BrandMeisterIgnoresPollsOfClientsThatAreNotLoggedIn) {
    ServerSim sim({.kind = Kind::bm});
    Peer peer;
    peer.socket.send_to(bytes("YSFPEA1ABC    "), sim.endpoint());
    EXPECT_FALSE(peer.next(200ms));
}

}  // namespace
