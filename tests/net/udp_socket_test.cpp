/*
 * Exercises UdpSocket and UdpEndpoint over loopback: name lookup to an IPv4 endpoint, sending and
 * receiving with the sender's address, the receive timeout, cutting a datagram at a size limit,
 * and shutdown waking a blocked receive in another thread. BoundSocket binds port 0 and reads back
 * the port the system picked, so tests can address it.
 */
#include "net/udp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

struct BoundSocket {
    BoundSocket() {
        socket.bind(UdpEndpoint::loopback(0));
        endpoint = socket.local_endpoint();
    }
    UdpSocket socket;
    UdpEndpoint endpoint;
};

TEST(UdpSocket, ResolvesLoopbackNamesToIpv4) {
    struct Case {
        const char* host;
    };
    const Case cases[] = {{"127.0.0.1"}, {"localhost"}};
    for (const auto& c : cases) {
        const UdpEndpoint found = UdpSocket::resolve(c.host, 42000);
        // "localhost" must give the IPv4 loopback and not an IPv6 address, so both names compare
        // equal to loopback(42000).
        EXPECT_EQ(found, UdpEndpoint::loopback(42000)) << c.host;
        EXPECT_EQ(found.to_string(), "127.0.0.1:42000") << c.host;
    }
}

TEST(UdpSocket, ReceivesDatagramWithSenderAddress) {
    BoundSocket server;
    UdpSocket client;  // not bound: the system picks its port at the first send
    client.send_to(bytes("YSFPTEST"), server.endpoint);

    std::vector<std::uint8_t> data;
    UdpEndpoint from;
    ASSERT_EQ(server.socket.receive(data, from, 2000ms), UdpSocket::ReceiveStatus::datagram);
    EXPECT_EQ(data, bytes("YSFPTEST"));
    // local_endpoint of the unbound client can be read after the first send, which gave it a port;
    // the server must see exactly that port.
    EXPECT_EQ(from, UdpEndpoint::loopback(client.local_endpoint().port));

    // And back to the address the server saw.
    server.socket.send_to(bytes("YSFPREFLECTOR "), from);
    UdpEndpoint reply_from;
    ASSERT_EQ(client.receive(data, reply_from, 2000ms), UdpSocket::ReceiveStatus::datagram);
    EXPECT_EQ(data, bytes("YSFPREFLECTOR "));
    EXPECT_EQ(reply_from, server.endpoint);
}

TEST(UdpSocket, ReceiveTimesOut) {
    BoundSocket server;
    std::vector<std::uint8_t> data;
    UdpEndpoint from;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.socket.receive(data, from, 50ms), UdpSocket::ReceiveStatus::timeout);
    // The call must wait the full 50 ms and not return early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(UdpSocket, LongDatagramIsCutToTheLimit) {
    BoundSocket server;
    UdpSocket client;
    const std::vector<std::uint8_t> big(3000, 0x41);
    client.send_to(big, server.endpoint);
    std::vector<std::uint8_t> data;
    UdpEndpoint from;
    // A 3000-byte datagram read with a 2048-byte limit yields exactly 2048 bytes, and the status
    // is still datagram; the rest is lost.
    ASSERT_EQ(server.socket.receive(data, from, 2000ms, 2048), UdpSocket::ReceiveStatus::datagram);
    EXPECT_EQ(data.size(), 2048u);
}

TEST(UdpSocket, ShutdownWakesReceiveBlockedInAnotherThread) {
    BoundSocket server;
    auto waiting = std::async(std::launch::async, [&] {
        std::vector<std::uint8_t> data;
        UdpEndpoint from;
        const auto start = std::chrono::steady_clock::now();
        const auto status = server.socket.receive(data, from, 60s);
        return std::make_pair(status, std::chrono::steady_clock::now() - start);
    });
    // Gives the other thread time to block inside receive. If shutdown lands first, the result is
    // the same, because a later receive also returns shut_down.
    std::this_thread::sleep_for(100ms);
    server.socket.shutdown();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    const auto [status, waited] = waiting.get();
    EXPECT_EQ(status, UdpSocket::ReceiveStatus::shut_down);
    // With a 60 s timeout, returning in under 10 s shows that shutdown woke the call.
    EXPECT_LT(waited, 10s);

    // Later receives return at once; sends fail.
    std::vector<std::uint8_t> data;
    UdpEndpoint from;
    EXPECT_EQ(server.socket.receive(data, from, 60s), UdpSocket::ReceiveStatus::shut_down);
    // After shutdown, send_to reports failure by throwing std::system_error.
    EXPECT_THROW(server.socket.send_to(bytes("YSFU"), server.endpoint), std::system_error);
}

}  // namespace
