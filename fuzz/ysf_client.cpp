// The reflector client's side of the network: the server's replies to each login (YSF poll, BM
// login, BM authentication, BM options), replies to a re-link poll, and every datagram of the
// running link, through the code the receive loop runs (`_handle_datagram`). The server is a
// socket of this program on 127.0.0.1; a second socket plays a stranger whose datagrams the
// client must ignore. The client's threads are not started: each step runs on this thread, so
// every input replays exactly.
//
// Script: protocol choice, then steps. A step's choice byte says what its datagram is: a login
// reply, a stranger's datagram during the login, a datagram of the running link (with the link up
// or down and the re-link waiting for an acknowledgement, a login reply or nothing), or the reply
// to a re-link poll. Checks: the link comes up exactly when the replies say so, voice reaches the
// handler only while the link is up, the time the server was last heard moves only with the
// server's acknowledgements and voice, a waiting re-link gets only the kind of datagram it waits
// for, and the text helpers keep log lines printable.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/text.h"
#include "fuzz_input.h"
#include "net/udp_socket.h"
#include "net/utils_ysf.h"
#include "net/ysf_client.h"

using namespace std::chrono_literals;

// Runs the client's login and link steps one at a time on the caller's thread.
struct YSFClientTestAccess {
    using Packet = YSFClient::Packet;
    enum class Wait { none, ack, login };

    // connect() without the threads, after bind_loopback(). Returns false when the login threw
    // its one error.
    static bool login(YSFClient& c) {
        try {
            if (c._is_bm()) {
                c._connect_bm();
            } else {
                c._connect_ysf();
            }
        } catch (const YSFClient::Stopped&) {
        } catch (const BmAckTextError&) {
            return false;
        }
        return true;
    }
    // The socket connect() would create, bound to 127.0.0.1 so that the server can queue its
    // replies before the client asks.
    static UdpEndpoint bind_loopback(YSFClient& c) {
        std::lock_guard lock(c._link_mutex);
        c._connect_called = true;
        c._socket = std::make_unique<UdpSocket>();
        c._socket->bind(UdpEndpoint::loopback(0));
        return c._socket->local_endpoint();
    }
    static void relink(YSFClient& c) { c._relink(); }
    // Whatever the server queued and the client did not read is dropped with the old socket; the
    // new one has another port.
    static UdpEndpoint fresh_socket(YSFClient& c) { return bind_loopback(c); }

    // One datagram of the running link, as "ysf-rx" hands it over.
    static void datagram(YSFClient& c, Packet data, Wait wait) {
        {
            std::lock_guard lock(c._wait_mutex);
            c._reply_wanted = wait == Wait::ack     ? YSFClient::ReplyKind::ack
                              : wait == Wait::login ? YSFClient::ReplyKind::login
                                                    : YSFClient::ReplyKind::none;
            c._reply.reset();
        }
        c._handle_datagram(data);
    }
    static std::optional<Packet> handed_over(YSFClient& c) {
        std::lock_guard lock(c._wait_mutex);
        auto reply = c._reply;
        c._reply_wanted = YSFClient::ReplyKind::none;
        c._reply.reset();
        return reply;
    }
    static void set_link(YSFClient& c, bool up) { c._connected.store(up); }
    static void set_last_heard(YSFClient& c, std::chrono::steady_clock::time_point when) {
        std::lock_guard lock(c._lock_ack);
        c._last_heard = when;
    }
    static std::optional<std::chrono::steady_clock::time_point> last_heard(YSFClient& c) {
        std::lock_guard lock(c._lock_ack);
        return c._last_heard;
    }
};

namespace {

using Access = YSFClientTestAccess;
using Packet = YSFClient::Packet;

const YSFClient::Protocol PROTOCOLS[] = {YSFClient::Protocol::ysf, YSFClient::Protocol::fcs,
                                         YSFClient::Protocol::xlx,
                                         YSFClient::Protocol::bm_ysf_direct};

// The server and a stranger, new for every input so nothing is left over from the one before.
struct Sockets {
    UdpSocket server;
    UdpSocket stranger;
    UdpEndpoint server_at;
    Sockets() {
        server.bind(UdpEndpoint::loopback(0));
        stranger.bind(UdpEndpoint::loopback(0));
        server_at = server.local_endpoint();
    }
};

bool starts_with(const Packet& p, std::string_view prefix) {
    return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

bool is_voice(const Packet& p) {
    return p.size() >= constants::YSF_PKT_LEN && starts_with(p, constants::YSF_MAGIC);
}

// Whether the BM login goes through with these replies (the replies it reads, in order).
bool bm_accepts(const std::vector<Packet>& replies) {
    if (replies.size() < 3) {
        return false;
    }
    const Packet& first = replies[0];
    if (first.size() < 16 || !starts_with(first, "YSFACK")) {
        return false;
    }
    const std::string ack(first.begin(), first.begin() + 16);
    return starts_with(replies[1], ack) && starts_with(replies[2], ack);
}

void check_printable(const std::string& line) {
    FUZZ_CHECK(text::is_valid_utf8(line));
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK(u >= 0x20 && u != 0x7F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::log_if_asked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    Sockets net;

    const std::uint8_t proto_choice = in.byte();
    const YSFClient::Protocol protocol = PROTOCOLS[proto_choice % 4];
    const bool bm = protocol == YSFClient::Protocol::bm_ysf_direct;
    YSFClient::Tuning tuning;
    // Every reply is queued before the client reads (missing ones are made up below), so the
    // client never waits this long; the limit only guards against a harness fault.
    tuning.socket_timeout = 2000ms;
    YSFClient c({.host = "127.0.0.1",
                 .port = net.server_at.port,
                 .callsign = "N0CALL-7",
                 .protocol = protocol,
                 .room = bm                                     ? "2140"
                         : protocol == YSFClient::Protocol::xlx ? "B"
                                                                : "05",
                 .password = "s3cret",
                 .tuning = tuning});

    std::size_t handled = 0;
    c.on_ysfd_frame = [&](std::span<const std::uint8_t> packet) {
        FUZZ_CHECK(packet.size() >= constants::YSF_PKT_LEN && packet.size() <= 2048);
        FUZZ_CHECK(starts_with(Packet(packet.begin(), packet.begin() + 4), "YSFD"));
        FUZZ_CHECK(c.is_connected());
        ++handled;
    };

    // Login: the script's leading login replies and stranger datagrams, queued in order.
    UdpEndpoint client_at = Access::bind_loopback(c);
    std::vector<Packet> replies;
    while (!in.empty() && (in.peek() & 0x03) < 2) {
        if ((in.byte() & 0x03) == 0) {
            Packet reply = in.piece(true);
            net.server.send_to(reply, client_at);
            replies.push_back(std::move(reply));
        } else {
            net.stranger.send_to(in.piece(), client_at);
        }
    }
    // A login that reads more replies than the script gave gets empty datagrams.
    while (replies.size() < (bm ? 3u : 1u)) {
        net.server.send_to(Packet{}, client_at);
        replies.emplace_back();
    }
    if (!Access::login(c)) {
        FUZZ_CHECK(bm);
        return 0;
    }
    if (bm) {
        FUZZ_CHECK(c.is_connected() == bm_accepts(replies));
    } else {
        FUZZ_CHECK(c.is_connected() == utils_ysf::_is_ysf_ack(replies.front()));
    }
    // Replies the login did not read belong to no later step.
    client_at = Access::fresh_socket(c);

    // The running link: datagrams as "ysf-rx" hands them over, and re-links answered by queued
    // replies.
    int steps = 0;
    while (!in.empty() && ++steps <= 32) {
        const std::uint8_t choice = in.byte();
        if ((choice & 0x03) == 3) {
            // A re-link: its replies are queued first (one for a reflector, three for BM).
            std::vector<Packet> answers;
            const int count = bm ? 3 : 1;
            for (int i = 0; i < count; ++i) {
                answers.push_back(in.piece(true));
                net.server.send_to(answers.back(), client_at);
            }
            Access::relink(c);
            if (bm) {
                FUZZ_CHECK(c.is_connected() == bm_accepts(answers));
            } else {
                FUZZ_CHECK(c.is_connected() == utils_ysf::_is_ysf_ack(answers.front()));
            }
            // A refused BM step leaves later answers unread: they belong to no later step.
            client_at = Access::fresh_socket(c);
            continue;
        }
        Packet datagram = in.piece(true);
        const bool up = (choice & 0x04) != 0;
        const auto wait = static_cast<Access::Wait>((choice >> 3) % 3);
        Access::set_link(c, up);
        // A time the server was last heard that no reset can give again.
        const auto heard_before = std::chrono::steady_clock::now() - 7s;
        Access::set_last_heard(c, heard_before);
        const std::size_t before = handled;
        const bool ack = utils_ysf::_is_ysf_ack(datagram);
        const bool voice = is_voice(datagram);
        const Packet copy = datagram;
        Access::datagram(c, std::move(datagram), wait);
        const auto given = Access::handed_over(c);
        const bool wanted =
            (wait == Access::Wait::ack && ack) || (wait == Access::Wait::login && !ack && !voice);
        FUZZ_CHECK(given.has_value() == wanted);
        if (given) {
            FUZZ_CHECK(*given == copy);
            FUZZ_CHECK(handled == before);
            FUZZ_CHECK(Access::last_heard(c) == heard_before);
        } else {
            FUZZ_CHECK(handled == before + ((up && voice) ? 1 : 0));
            FUZZ_CHECK((Access::last_heard(c) != heard_before) == (up && (ack || voice)));
        }
    }

    // The helpers that put outside bytes into log lines and packets.
    const auto all = std::span(data, size);
    check_printable(text::escape(fuzz::text(all)));
    const std::string shown = text::escape_bytes(all);
    for (const char ch : shown) {
        FUZZ_CHECK(ch >= 0x20 && ch < 0x7F);
    }
    const std::string field = ysf_packets::fixed_field(fuzz::text(all), 10);
    FUZZ_CHECK(field.size() == 10);
    if (text::is_valid_utf8(fuzz::text(all))) {
        FUZZ_CHECK(text::is_valid_utf8(field));
    }
    FUZZ_CHECK(YSFClient::extract_callsign(fuzz::text(all)).size() <= size);
    return 0;
}
