#pragma once

// A System Fusion network server on 127.0.0.1 for tests and demos. It plays a YSF reflector, an
// XLX reflector's YSF interface, an FCS room server or a BrandMeister master with the key/digest
// login, records every datagram it receives, relays voice between its linked clients, and can be
// told to go silent, to refuse a login step, to send voice to a client or to send junk from a
// second socket with another port. It also plays what real reflectors relay: several far overs
// at once interleaved frame by frame, overs that lost their header or terminator, voice in other
// modes, network jitter, and floods.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_socket.h"

namespace server_sim {

enum class Kind { ysf, xlx, fcs, bm };

// The login step of a BrandMeister master: YSFL, YSFK, YSFO.
enum class BmStep { login, auth, options };

struct Options {
    Kind kind = Kind::ysf;
    std::uint16_t port = 0;  // 0: any free port on 127.0.0.1
    // Answer to a poll, and the text of unprompted polls.
    std::string poll_reply = "YSFPREFLECTOR ";
    // Unprompted polls to every linked client; 0 means none.
    std::chrono::milliseconds unprompted_poll_period{0};
    // A client that has not polled for this long is forgotten; 0 means the server's usual time
    // (60 s, 30 s for XLX).
    std::chrono::milliseconds client_timeout{0};
    // BrandMeister master.
    std::string bm_password = "passw0rd";
    std::string bm_ack_text = "BM3142    ";  // 10 bytes
    std::array<std::uint8_t, 4> bm_key = {0x5A, 0x12, 0xC3, 0x7E};
    std::string bm_refusal = "YSFNAK";
};

// The FICH fields of a received voice packet that tests look at.
struct FichSeen {
    unsigned fi = 0;
    unsigned dt = 0;
    unsigned sq = 0;  // the DG-ID: an XLX reflector's module is 10 + n (A = 10)
};

// One far station's over, as the server relays it: header, voice packets on a grid, terminator.
struct FarOver {
    std::string talker = "EA9XYZ";
    std::string gateway = "FARGW";
    unsigned frames = 10;
    unsigned dt = 2;  // data type of the voice packets: 2 is V/D mode 2
    bool header = true;
    bool terminator = true;
    // Breaks the terminator's FICH beyond repair (its end bit stays).
    bool broken_terminator_fich = false;
    std::chrono::milliseconds start{0};  // after the call
    std::chrono::milliseconds pace{100};
    // Each packet leaves up to this much earlier or later than its slot (uniformly), never
    // before the packet ahead of it.
    std::chrono::milliseconds jitter{0};
    unsigned seed = 0;  // the voice content: far_voice_channel(seed, frame)
};

// The 65-byte voice channel of frame `frame` of the over with `seed`.
std::vector<std::uint8_t> far_voice_channel(unsigned seed, unsigned frame);
// Rewrites the FICH of a voice packet with another data type (DT) and frame number (FN), as a
// station in that mode sends it.
void set_data_type(std::vector<std::uint8_t>& packet, unsigned dt, unsigned fn);

// The packets of one far over, in order, without times.
std::vector<std::vector<std::uint8_t>> far_over_packets(const FarOver& over);

struct Record {
    std::chrono::steady_clock::time_point at;
    UdpEndpoint from;
    std::vector<std::uint8_t> data;
    std::optional<FichSeen> fich{};  // a voice packet whose FICH decodes

    bool starts_with(std::string_view prefix) const;
    std::string text() const { return std::string(data.begin(), data.end()); }
};

class ServerSim {
public:
    // Binds 127.0.0.1 and starts serving. Throws std::system_error when the port is taken.
    explicit ServerSim(Options options = {});
    ~ServerSim();
    ServerSim(const ServerSim&) = delete;
    ServerSim& operator=(const ServerSim&) = delete;

    UdpEndpoint endpoint() const { return _endpoint; }
    std::uint16_t port() const { return _endpoint.port; }
    const Options& options() const { return _options; }

    // A silent server records what it receives and answers nothing, relays nothing and sends no
    // unprompted polls.
    void set_silent(bool silent);
    void set_poll_reply(std::string reply);
    void set_unprompted_polls(std::chrono::milliseconds period);
    // Refuses the given BrandMeister step (nullopt: refuses none).
    void refuse_bm_step(std::optional<BmStep> step);
    // Forgets every linked client: a master that has dropped its clients.
    void forget_clients();

    std::vector<Record> received() const;
    std::vector<Record> received(std::string_view prefix) const;
    // Waits until `count` datagrams beginning with `prefix` have arrived; false after `timeout`.
    bool wait_for(std::string_view prefix, std::size_t count,
                  std::chrono::milliseconds timeout) const;
    void clear_received();

    std::vector<UdpEndpoint> clients() const;
    // The talk group a BrandMeister client chose with its options packet, or empty.
    std::string group_of(const UdpEndpoint& client) const;

    // Sends bytes from the server's own socket, or from a second socket with another port.
    void send_to(const UdpEndpoint& client, std::span<const std::uint8_t> data);
    void send_text(const UdpEndpoint& client, std::string_view text);
    void send_junk(const UdpEndpoint& client, std::span<const std::uint8_t> data);
    UdpEndpoint junk_endpoint() const;

    // A packet that play() sent: when, which over, which of its packets (far_over_packets order).
    struct Sent {
        std::chrono::steady_clock::time_point at;
        std::size_t over = 0;
        std::size_t packet = 0;
    };
    // Sends the overs to `client`, each on its own grid, interleaved as their times fall; returns
    // when the last packet has left, with what left when, in sending order.
    std::vector<Sent> play(const UdpEndpoint& client, const std::vector<FarOver>& overs,
                           unsigned jitter_seed = 1);
    // `count` voice packets of `over` (frame numbers running on) in one burst, as fast as the
    // socket takes them.
    void flood(const UdpEndpoint& client, const FarOver& over, std::size_t count);

    // Called for every datagram received (on the server's thread), after it is recorded.
    void set_observer(std::function<void(const Record&)> observer);

private:
    struct Client {
        std::chrono::steady_clock::time_point last_poll;
        std::optional<std::vector<std::uint8_t>> pending_key;  // BM: after YSFL
        bool authenticated = false;                            // BM: after YSFK
        std::string group;                                     // BM: after YSFO
    };

    void _serve();
    void _handle(const Record& record);
    void _handle_reflector(const Record& record);
    // An XLX reflector reads only plain callsigns (letters and digits) and ignores the rest.
    bool _ignored_by_xlx(const Record& record) const;
    void _handle_bm(const Record& record);
    void _housekeeping(std::chrono::steady_clock::time_point now);
    void _reply(const UdpEndpoint& to, std::string_view text);
    void _reply(const UdpEndpoint& to, std::span<const std::uint8_t> data);
    std::chrono::milliseconds _client_timeout() const;

    const Options _options;
    UdpSocket _socket;
    UdpSocket _junk_socket;
    UdpEndpoint _endpoint;

    mutable std::mutex _mutex;
    mutable std::condition_variable _received_cv;
    std::vector<Record> _received;
    std::map<std::pair<std::uint32_t, std::uint16_t>, Client> _clients;
    bool _silent = false;
    std::string _poll_reply;
    std::chrono::milliseconds _unprompted_period;
    std::chrono::steady_clock::time_point _next_unprompted;
    std::optional<BmStep> _refused_step;
    std::function<void(const Record&)> _observer;

    std::jthread _thread;
};

std::string kind_name(Kind kind);

}  // namespace server_sim
