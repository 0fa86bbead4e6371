#pragma once

// The link to one System Fusion network server over UDP: a YSF reflector, an XLX reflector through
// its YSF interface, an FCS room or a BrandMeister master in "BM YSF Direct" mode.
//
// Threads. After connect() three threads keep the link: "ysf-rx" (the one reader of the socket),
// "ysf-tx" (queued voice out) and "ysf-timer" (keepalives, loss detection and re-link). The timer
// keeps the time the server was last heard and sleeps until the next thing due: the next
// keepalive, or the moment the server has been silent for the acknowledgement time-out. It never
// reads the socket itself: before it sends a re-link request it registers which reply it waits
// for, and "ysf-rx" hands it the first matching datagram from the server. So the answer to a
// re-link poll is never lost to the other reader, and voice or other traffic that arrives while
// the link is down (a reflector keeps relaying for a while) neither fails the re-link nor reaches
// the voice handler.
//
// Lifetime. disconnect() sends the unlink, stops every thread and returns without waiting; every
// wait (sleeps, queue, receive) wakes at once. The destructor joins the threads, so no thread
// outlives the object. Network errors are never raised during traffic: the caller reads
// is_connected().

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/handler_slot.h"
#include "common/heartbeat.h"
#include "net/udp_socket.h"
#include "net/ysf_packets.h"

namespace ysf_client {

using Packet = ysf_packets::Packet;

// The kinds of network server. Each has its own login and its own packets after it.
enum class Protocol { ysf, fcs, xlx, bm_ysf_direct };

// The protocol word, upper-cased: "YSF", "FCS", "XLX", "BM YSF DIRECT".
std::string_view protocol_word(Protocol protocol);
// The protocol as the window, the dashboard and the log name it: "YSF", "FCS", "XLX",
// "BM YSF Direct".
std::string_view protocol_name(Protocol protocol);
// The one reader of protocol words, for every program and file: "YSF", "FCS", "XLX", "BM" and
// "BM YSF Direct", in any case, with surrounding blanks; nothing for another word.
std::optional<Protocol> protocol_from_word(std::string_view word);

// The UDP port a server of this kind listens on when nothing else is said. YSF reflectors each
// have their own (the host list's); 42000 is the usual one.
constexpr int default_port(Protocol protocol) {
    return protocol == Protocol::bm_ysf_direct ? 42001 : 42000;
}

}  // namespace ysf_client

// The BrandMeister acknowledgement text was not UTF-8: the master speaks something else. It is
// the one login failure that reaches the caller of connect().
class BmAckTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class YSFClient {
public:
    static constexpr std::chrono::milliseconds KEEPALIVE_PERIOD{10000};
    static constexpr std::chrono::milliseconds ACK_TIMEOUT{30000};
    static constexpr std::size_t BUFFER_SIZE = 2048;  // bytes
    // Buffers of sent packets kept for reuse (a few seconds of voice).
    static constexpr std::size_t TX_SPARE_BUFFERS = 64;

    using Packet = ysf_client::Packet;
    using Protocol = ysf_client::Protocol;

    // Timing of the link and the name resolver. The defaults are the link's real values; tests
    // shorten the times so that loss and re-link take a second, not a minute.
    struct Tuning {
        std::chrono::milliseconds keepalive_period = KEEPALIVE_PERIOD;
        std::chrono::milliseconds ack_timeout = ACK_TIMEOUT;
        // A blocking receive waits this long for the server.
        std::chrono::milliseconds socket_timeout = ACK_TIMEOUT + std::chrono::seconds(10);
        // After a failed re-link the next one waits this long: a silent server is asked again
        // about once a minute (a 40-s wait for its reply, then this pause).
        std::chrono::milliseconds relink_pause = ACK_TIMEOUT / 2;
        std::function<UdpEndpoint(const std::string&, std::uint16_t)> resolve = &UdpSocket::resolve;
        // How long a name lookup may take before the login gives up on it.
        std::chrono::milliseconds resolve_limit{10000};
    };

    // One connection: where, as whom, and the station's details for the information packet.
    struct Settings {
        std::string host{};  // surrounding blanks are removed
        int port = 0;
        std::string callsign{};  // as configured, suffix included
        Protocol protocol = Protocol::ysf;
        // FCS room ("05"), BrandMeister talk group, or XLX module letter ("B", or empty for the
        // reflector's default module); empty for YSF.
        std::string room{};
        std::string password{};  // BrandMeister only
        std::string freq_mhz = "144.0";
        std::string offset_mhz = "+000.000000";
        std::string grid_locator{};
        std::string dmr_id{};
        Tuning tuning{};
    };

    // In XLX mode the callsign of every control packet is the plain form that XLX reflectors
    // read (ysf_packets::xlx_callsign). Throws std::invalid_argument for an XLX room that is not
    // a module letter A to J.
    explicit YSFClient(Settings settings);
    ~YSFClient();
    YSFClient(const YSFClient&) = delete;
    YSFClient& operator=(const YSFClient&) = delete;

    // Creates the socket, logs in and starts the three threads. Network failures stay in the log;
    // is_connected() tells whether the link came up. Throws std::system_error when the socket
    // cannot be created and BmAckTextError for an undecodable BrandMeister reply. A disconnect()
    // from another thread ends a login that is waiting for the server at once.
    void connect();
    // Unlinks and stops the threads without waiting for them. The client is not connected again.
    void disconnect();
    void send_ysfi();
    // Queues one packet for "ysf-tx"; never blocks.
    void send_ysfd(Packet packet);
    // The same with a copy of the bytes, into a buffer of a packet already sent when there is
    // one: the steady voice path allocates nothing.
    void send_ysfd(std::span<const std::uint8_t> packet);

    bool is_connected() const { return _connected.load(); }
    // The protocol word, upper-cased ("BM YSF DIRECT").
    std::string_view protocol() const { return ysf_client::protocol_word(_kind); }
    Protocol protocol_kind() const { return _kind; }
    const std::string& room() const { return _room; }
    const std::string& host() const { return _host; }
    int port() const { return _port; }
    // Seconds since the server was last heard (an acknowledgement or a voice packet while the
    // link is up, or the login); 0 until the threads start.
    double ack_timer() const;

    // Trimmed, upper-cased, what follows the last "/", cut at the first "-".
    static std::string extract_callsign(std::string_view raw);

    // Each received voice datagram, whole, on "ysf-rx"; a call in flight keeps its handler alive
    // even when the slot is replaced meanwhile.
    handler_slot::HandlerSlot<void(std::span<const std::uint8_t>)> on_ysfd_frame;
    // The link came up (true: the server answered the login or a re-link) or was lost (false:
    // the server went silent). Runs on the thread that saw the change; not run by disconnect().
    handler_slot::HandlerSlot<void(bool up)> on_link_change;

    // Bumped by "ysf-tx" and "ysf-timer" at least once per keepalive period, idle or waiting for
    // a re-link reply (a supervisor watches them); "ysf-rx" is left out: it may wait a whole
    // socket time-out for a datagram.
    Heartbeat tx_heartbeat;
    Heartbeat timer_heartbeat;

private:
    // Runs the login and link steps one at a time (the fuzz target of the client's input).
    friend struct YSFClientTestAccess;

    enum class ReplyKind { none, ack, login };
    struct Stopped {};  // a wait was ended by disconnect()
    enum class BmOutcome { linked, refused };

    bool _is_bm() const;
    void _connect_ysf();
    void _connect_bm();
    BmOutcome _bm_login();
    void _after_login_packets();
    // Polls (BM: logs in) again after a loss; true when the link is up again.
    bool _relink();

    void _resolve_server();
    UdpEndpoint _resolve_within_limit();
    // Ends the wait for a name lookup in flight (null: none).
    struct PendingResolve;
    static void _end_pending_resolve(const std::shared_ptr<PendingResolve>& resolving);
    bool _is_from_server(const UdpEndpoint& from);
    void _send(std::span<const std::uint8_t> packet);
    Packet _exchange(const Packet& request, ReplyKind kind);
    Packet _receive_from_server(std::chrono::steady_clock::time_point deadline);
    bool _set_link_up();
    // Marks the link lost and reports it when it was up.
    void _set_link_down();
    void _reset_ack_timer();
    // When the server's silence counts as a loss: last heard + the acknowledgement time-out.
    std::chrono::steady_clock::time_point _loss_deadline() const;
    void _send_keepalive();
    void _signal_stop();
    bool _sleep_until(std::chrono::steady_clock::time_point deadline);  // true when stopped

    void _start_threads();
    void _rx_loop();
    void _tx_loop();
    void _timer_loop();
    void _handle_datagram(Packet& data);

    const std::string _host;
    const int _port;
    const std::string _callsign;  // 10-byte field
    const Protocol _kind;
    const std::string _room;
    std::string _password;
    const std::string _freq_mhz;
    const std::string _offset_mhz;
    const std::string _grid_locator;
    const std::string _dmr_id;
    const Tuning _tuning;

    const Packet _poll_packet;
    const Packet _unlink_packet;
    const std::optional<Packet> _room_options_packet;  // FCS only

    // Orders link-up, sends and disconnect: nothing leaves after the unlink, and the link is
    // never set up again once disconnect() has set it down.
    std::mutex _link_mutex;
    std::unique_ptr<UdpSocket> _socket;  // created once by connect()
    bool _connect_called = false;
    bool _closed = false;

    std::mutex _server_mutex;
    std::optional<UdpEndpoint> _server;  // looked up at the login and at each re-link

    std::atomic<bool> _connected{false};
    std::atomic<bool> _stop{false};
    std::atomic<bool> _threads_running{false};
    std::atomic<bool> _login_completed{false};  // post-login packets sent

    mutable std::mutex _lock_ack;
    // When the server was last heard; none until the threads start.
    std::optional<std::chrono::steady_clock::time_point> _last_heard;

    // Stop-aware sleeps, and the hand-over of re-link replies from "ysf-rx" to "ysf-timer".
    std::mutex _wait_mutex;
    std::condition_variable _wait_cv;
    std::shared_ptr<PendingResolve> _pending_resolve;  // guarded by _wait_mutex
    ReplyKind _reply_wanted = ReplyKind::none;
    std::optional<Packet> _reply;

    std::mutex _tx_mutex;
    std::condition_variable _tx_cv;
    std::vector<Packet> _tx_queue;
    std::vector<Packet> _tx_spare;  // sent packets' buffers, reused by send_ysfd(span)

    std::jthread _rx_thread;
    std::jthread _tx_thread;
    std::jthread _timer_thread;
};
