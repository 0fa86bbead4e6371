/*
 * Plays a System Fusion server on loopback: a background thread (_serve) takes each datagram,
 * records it with its decoded FICH, and under the mutex passes it to _handle. _handle drops what
 * an XLX reflector would ignore, unlinks on YSFU, relays voice packets between linked clients, and
 * otherwise goes to the reflector or BrandMeister handler. After each receive attempt,
 * _housekeeping expires quiet clients and sends unprompted polls. Records, the client map, the
 * silent flag, the poll reply, the refused step and the observer all live under _mutex. play() and
 * flood() run on the caller's thread and write to the socket without taking that lock.
 */
#include "server_sim.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <thread>

#include "coding/ysffich.h"
#include "common/constants.h"
#include "net/ysf_packets.h"
#include "voice/ysfd_builder.h"

namespace server_sim {

namespace {

using Clock = std::chrono::steady_clock;

// Clients are keyed by address and port together, so two programs on one host with different ports
// are separate clients.
std::pair<std::uint32_t, std::uint16_t> key_of(const UdpEndpoint& endpoint) {
    return {endpoint.address, endpoint.port};
}

UdpEndpoint endpoint_of(const std::pair<std::uint32_t, std::uint16_t>& key) {
    return UdpEndpoint{key.first, key.second};
}

// False when the data is shorter than the prefix; otherwise compares byte by byte.
bool has_prefix(std::span<const std::uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), data.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// A callsign field as XLX reflectors take it: letters and digits, then blanks only.
bool is_plain_callsign(std::span<const std::uint8_t> field) {
    // Counts leading uppercase letters and digits, then requires only blanks after them. "EA9XYZ
    // " gives length 6 and true. "ea9xyz" gives length 0 and false. "EA9-1 " stops at '-', which
    // is not a blank, so false.
    std::size_t length = 0;
    while (length < field.size() && (std::isupper(field[length]) || std::isdigit(field[length]))) {
        ++length;
    }
    return length > 0 && std::all_of(field.begin() + static_cast<std::ptrdiff_t>(length),
                                     field.end(), [](std::uint8_t b) { return b == ' '; });
}

// Only full-length packets carrying the YSF magic are decoded. A FICH that fails to decode leaves
// Record::fich empty, as for any non-voice datagram.
std::optional<FichSeen> decode_fich(std::span<const std::uint8_t> data) {
    if (data.size() < constants::YSF_PKT_LEN || !has_prefix(data, constants::YSF_MAGIC)) {
        return std::nullopt;
    }
    ysffich::YSFFICH fich;
    if (!fich.decode(data.subspan(constants::YSF_FICH_OFFSET))) {
        return std::nullopt;
    }
    return FichSeen{fich.getFI(), fich.getDT(), fich.getSQ()};
}

std::vector<std::uint8_t> bytes_of(const YSFDBuilder::Packet& packet) {
    return {packet.begin(), packet.end()};
}

}  // namespace

// Starts from a reset FICH and sets every field. Only DT and FN come from the arguments; FI, CS,
// CM and FT are fixed.
void set_data_type(std::vector<std::uint8_t>& packet, unsigned dt, unsigned fn) {
    ysffich::YSFFICH fich;
    fich.reset();
    fich.setFI(1);
    fich.setCS(2);
    fich.setCM(1);
    fich.setDT(dt);
    fich.setFN(fn);
    fich.setFT(6);
    fich.encode(packet);
}

// Deterministic content, so a test can tell which over and frame arrived. Each byte wraps modulo
// 256: seed 1, frame 0 gives 101, 114, 127, …; seed 1, frame 2 starts at 115.
std::vector<std::uint8_t> far_voice_channel(unsigned seed, unsigned frame) {
    std::vector<std::uint8_t> vch(constants::YSF_VCH_LEN);
    for (std::size_t i = 0; i < vch.size(); ++i)
        vch[i] = static_cast<std::uint8_t>(seed * 101 + frame * 7 + i * 13);
    return vch;
}

// One builder per over, so its sequence state runs across header, voice and terminator. The packet
// count is (header ? 1 : 0) + frames + (terminator ? 1 : 0).
std::vector<std::vector<std::uint8_t>> far_over_packets(const FarOver& over) {
    YSFDBuilder builder(over.gateway, over.talker);
    std::vector<std::vector<std::uint8_t>> packets;
    // Built even when lost, so that the sequence bytes run on as the sender sent them.
    auto header = bytes_of(builder.build_header(over.talker, ""));
    if (over.header)
        packets.push_back(std::move(header));
    for (unsigned i = 0; i < over.frames; ++i) {
        const auto vch = far_voice_channel(over.seed, i);
        auto packet = bytes_of(builder.build_voice(std::span(vch).subspan(1), vch[0], over.talker));
        // builder.fn() is read after build_voice, so the rewritten FICH carries the frame number
        // of the packet just built.
        if (over.dt != 2)
            set_data_type(packet, over.dt, builder.fn());
        packets.push_back(std::move(packet));
    }
    auto terminator = bytes_of(builder.build_terminator());
    // Flips every second byte of the 25 bytes from the FICH offset: offsets 0, 2, …, 24, so 13
    // bytes in all.
    if (over.broken_terminator_fich) {
        for (std::size_t i = constants::YSF_FICH_OFFSET; i < constants::YSF_FICH_OFFSET + 25;
             i += 2)
            terminator[i] ^= 0xFF;
    }
    if (over.terminator)
        packets.push_back(std::move(terminator));
    return packets;
}

bool Record::starts_with(std::string_view prefix) const {
    return has_prefix(data, prefix);
}

std::string kind_name(Kind kind) {
    switch (kind) {
        case Kind::ysf:
            return "YSF";
        case Kind::xlx:
            return "XLX";
        case Kind::fcs:
            return "FCS";
        case Kind::bm:
            return "BM";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

// The poll reply and unprompted period are copied out of the options so the setters can change
// them later. The first unprompted poll falls one period after construction. The thread is started
// in the body, after both sockets are bound, and _endpoint is read back from the socket so port 0
// yields the real port.
ServerSim::ServerSim(Options options)
    : _options(std::move(options)),
      _poll_reply(_options.poll_reply),
      _unprompted_period(_options.unprompted_poll_period),
      _next_unprompted(Clock::now() + _options.unprompted_poll_period) {
    _socket.bind(UdpEndpoint::loopback(_options.port));
    _endpoint = _socket.local_endpoint();
    _junk_socket.bind(UdpEndpoint::loopback(0));
    _thread = std::jthread([this] { _serve(); });
}

// Shutting the socket makes receive() report shut_down, so _serve returns. Then _thread, the last
// member and so the first destroyed, joins.
ServerSim::~ServerSim() {
    _socket.shutdown();
}

// A positive option wins. Zero or a negative value falls back to 30 s for XLX and 60 s for the
// other kinds.
std::chrono::milliseconds ServerSim::_client_timeout() const {
    if (_options.client_timeout.count() > 0) {
        return _options.client_timeout;
    }
    return _options.kind == Kind::xlx ? std::chrono::seconds(30) : std::chrono::seconds(60);
}

void ServerSim::set_silent(bool silent) {
    std::lock_guard lock(_mutex);
    _silent = silent;
}

void ServerSim::set_poll_reply(std::string reply) {
    std::lock_guard lock(_mutex);
    _poll_reply = std::move(reply);
}

// Restarts the schedule: the next poll is one period from now. A period of 0 turns unprompted
// polls off, since _housekeeping checks count() > 0.
void ServerSim::set_unprompted_polls(std::chrono::milliseconds period) {
    std::lock_guard lock(_mutex);
    _unprompted_period = period;
    _next_unprompted = Clock::now() + period;
}

void ServerSim::refuse_bm_step(std::optional<BmStep> step) {
    std::lock_guard lock(_mutex);
    _refused_step = step;
}

// A reflector client comes back with its next YSFP. A BrandMeister client has to log in again,
// because its poll handler never adds clients.
void ServerSim::forget_clients() {
    std::lock_guard lock(_mutex);
    _clients.clear();
}

void ServerSim::set_observer(std::function<void(const Record&)> observer) {
    std::lock_guard lock(_mutex);
    _observer = std::move(observer);
}

std::vector<Record> ServerSim::received() const {
    std::lock_guard lock(_mutex);
    return _received;
}

std::vector<Record> ServerSim::received(std::string_view prefix) const {
    std::lock_guard lock(_mutex);
    std::vector<Record> found;
    std::copy_if(_received.begin(), _received.end(), std::back_inserter(found),
                 [&](const Record& record) { return record.starts_with(prefix); });
    return found;
}

// The predicate recounts all records each time _serve notifies after a datagram. A count of 0
// returns true at once.
bool ServerSim::wait_for(std::string_view prefix, std::size_t count,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _received_cv.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   _received.begin(), _received.end(),
                   [&](const Record& record) { return record.starts_with(prefix); })) >= count;
    });
}

void ServerSim::clear_received() {
    std::lock_guard lock(_mutex);
    _received.clear();
}

// A BrandMeister client is listed only once a YSFO has set its group. A client midway through
// login, or one that failed the digest, stays hidden.
std::vector<UdpEndpoint> ServerSim::clients() const {
    std::lock_guard lock(_mutex);
    std::vector<UdpEndpoint> linked;
    for (const auto& [key, client] : _clients) {
        if (_options.kind != Kind::bm || !client.group.empty()) {
            linked.push_back(endpoint_of(key));
        }
    }
    return linked;
}

std::string ServerSim::group_of(const UdpEndpoint& client) const {
    std::lock_guard lock(_mutex);
    const auto found = _clients.find(key_of(client));
    return found == _clients.end() ? std::string() : found->second.group;
}

// Unlike _reply, this does not catch exceptions, so a send failure reaches the caller.
void ServerSim::send_to(const UdpEndpoint& client, std::span<const std::uint8_t> data) {
    _socket.send_to(data, client);
}

void ServerSim::send_text(const UdpEndpoint& client, std::string_view text) {
    send_to(client, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The source port differs from the server's, so a test can check that the client takes datagrams
// only from the server's own endpoint.
void ServerSim::send_junk(const UdpEndpoint& client, std::span<const std::uint8_t> data) {
    _junk_socket.send_to(data, client);
}

UdpEndpoint ServerSim::junk_endpoint() const {
    return _junk_socket.local_endpoint();
}

std::vector<ServerSim::Sent> ServerSim::play(const UdpEndpoint& client,
                                             const std::vector<FarOver>& overs,
                                             unsigned jitter_seed) {
    struct Scheduled {
        Clock::time_point at;
        std::vector<std::uint8_t> packet;
        std::size_t over;
        std::size_t index;
    };
    // The same seed reproduces the same jitter for the same overs.
    std::mt19937 random(jitter_seed);
    // Every packet is coded before the clock starts, so slow coding (a loaded machine, an
    // emulator) never eats into the first slots.
    std::vector<std::vector<std::vector<std::uint8_t>>> coded;
    coded.reserve(overs.size());
    for (const FarOver& over : overs)
        coded.push_back(far_over_packets(over));
    // t0 is taken after all packets are coded, so coding time does not shift the schedule.
    const auto t0 = Clock::now();
    std::vector<Scheduled> schedule;
    for (std::size_t o = 0; o < overs.size(); ++o) {
        const FarOver& over = overs[o];
        std::uniform_int_distribution<long> jitter(-over.jitter.count(), over.jitter.count());
        Clock::time_point previous = t0;
        // The header (lost or not) takes the slot before the first voice packet.
        const auto& packets = coded[o];
        // A lost header still owns slot 0, so the first voice packet keeps slot 1. With start 0
        // and pace 100 ms, voice i leaves at 100·(i+1) ms whether or not the header exists, and
        // the terminator of a 10-frame over leaves at 1100 ms.
        const std::size_t first_slot = over.header ? 0 : 1;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            auto at = t0 + over.start + over.pace * static_cast<long>(first_slot + i) +
                      std::chrono::milliseconds(jitter(random));
            // Clamping to the previous packet of the same over keeps each over in its own order.
            // With pace 100 ms and jitter 80 ms, slot 1 drawn +70 lands at 170 ms; slot 2 drawn
            // −60 would land at 140 ms but is clamped to 170 ms.
            at = std::max({at, previous, t0});
            previous = at;
            schedule.push_back(Scheduled{at, packets[i], o, i});
        }
    }
    // Stable sort: on equal times, an earlier over in `overs` goes first, and packets of one over
    // keep their index order.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
    std::vector<Sent> sent;
    sent.reserve(schedule.size());
    for (const auto& item : schedule) {
        // A time already passed sends at once. The Sent time is stamped after the send returns,
        // not at the slot.
        std::this_thread::sleep_until(item.at);
        send_to(client, item.packet);
        sent.push_back(Sent{Clock::now(), item.over, item.index});
    }
    return sent;
}

// Builds seven voice packets without header or terminator and cycles through them. Count 10 sends
// packets 0–6, then 0, 1, 2, with no pacing.
void ServerSim::flood(const UdpEndpoint& client, const FarOver& over, std::size_t count) {
    FarOver one = over;
    one.header = false;
    one.terminator = false;
    one.frames = 7;  // one of each frame number
    const auto packets = far_over_packets(one);
    for (std::size_t i = 0; i < count; ++i)
        send_to(client, packets[i % packets.size()]);
}

void ServerSim::_reply(const UdpEndpoint& to, std::string_view text) {
    _reply(to, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Used on the serving thread, so a failed send must not escape and end the loop.
void ServerSim::_reply(const UdpEndpoint& to, std::span<const std::uint8_t> data) {
    try {
        _socket.send_to(data, to);
    } catch (const std::exception&) {
        // A client that went away: nothing to answer.
    }
}

// The 20 ms receive timeout keeps _housekeeping running while no traffic arrives. A receive error
// is simply retried.
void ServerSim::_serve() {
    std::vector<std::uint8_t> data;
    UdpEndpoint from;
    for (;;) {
        UdpSocket::ReceiveStatus status;
        try {
            status = _socket.receive(data, from, std::chrono::milliseconds(20), 65536);
        } catch (const std::exception&) {
            continue;
        }
        if (status == UdpSocket::ReceiveStatus::shut_down) {
            return;
        }
        if (status == UdpSocket::ReceiveStatus::datagram) {
            // The record is pushed before _handle, so datagrams that XLX ignores, that are
            // refused, or that arrive while silent are still recorded.
            Record record{Clock::now(), from, data, decode_fich(data)};
            std::function<void(const Record&)> observer;
            {
                std::lock_guard lock(_mutex);
                _received.push_back(record);
                // The observer is copied under the lock and called after it is released. It may
                // then call received() or wait_for() without deadlocking on the non-recursive
                // mutex.
                observer = _observer;
                _handle(record);
            }
            _received_cv.notify_all();
            if (observer) {
                observer(record);
            }
        }
        // Runs after every receive attempt, whether or not a datagram came.
        std::lock_guard lock(_mutex);
        _housekeeping(Clock::now());
    }
}

// Only linked clients expire. A BrandMeister client without a group is never dropped by timeout.
// With 60 s, a client last polled at 0 s is dropped at the first pass after 60 s.
void ServerSim::_housekeeping(Clock::time_point now) {
    const auto timeout = _client_timeout();
    std::erase_if(_clients, [&](const auto& entry) {
        const Client& client = entry.second;
        const bool linked = _options.kind != Kind::bm || !client.group.empty();
        return linked && now - client.last_poll > timeout;
    });
    if (_unprompted_period.count() > 0 && now >= _next_unprompted) {
        // The next time is set from now, not from the missed due time, so a late pass sends one
        // round rather than a burst. A silent server still advances it.
        _next_unprompted = now + _unprompted_period;
        if (!_silent) {
            for (const auto& [key, client] : _clients) {
                if (_options.kind != Kind::bm || !client.group.empty()) {
                    _reply(endpoint_of(key), _poll_reply);
                }
            }
        }
    }
}

bool ServerSim::_ignored_by_xlx(const Record& record) const {
    // Datagrams under 14 bytes, and every datagram to the other kinds, are never ignored.
    if (_options.kind != Kind::xlx || record.data.size() < 14) {
        return false;
    }
    const auto field = [&](std::size_t offset) {
        return std::span(record.data).subspan(offset, constants::YSF_CALLSIGN_LEN);
    };
    if (record.starts_with("YSFP")) {
        // A poll's callsign field starts right after its four-letter tag.
        return !is_plain_callsign(field(4));
    }
    if (record.fich) {
        // The gateway field: second in a terminator, first in every other packet.
        return !is_plain_callsign(field(record.fich->fi == 2 ? constants::YSF_CALLSIGN2_OFFSET
                                                             : constants::YSF_CALLSIGN1_OFFSET));
    }
    return false;
}

void ServerSim::_handle(const Record& record) {
    if (_ignored_by_xlx(record)) {
        return;
    }
    // Unlinks in every kind, after the XLX filter has had its say.
    if (record.starts_with("YSFU")) {
        _clients.erase(key_of(record.from));
        return;
    }
    // Voice from an unlinked sender, or while silent, is recorded but not relayed. Linked senders
    // have their raw bytes copied unchanged to every other linked client.
    if (record.data.size() >= constants::YSF_PKT_LEN && record.starts_with(constants::YSF_MAGIC)) {
        // Relay to every other linked client, never back to the sender.
        const auto sender = _clients.find(key_of(record.from));
        const bool linked = sender != _clients.end() &&
                            (_options.kind != Kind::bm || !sender->second.group.empty());
        if (!linked || _silent) {
            return;
        }
        for (const auto& [key, client] : _clients) {
            if (key != sender->first && (_options.kind != Kind::bm || !client.group.empty())) {
                _reply(endpoint_of(key), record.data);
            }
        }
        return;
    }
    if (_options.kind == Kind::bm) {
        _handle_bm(record);
    } else {
        _handle_reflector(record);
    }
}

void ServerSim::_handle_reflector(const Record& record) {
    if (record.starts_with("YSFP")) {
        // operator[] creates the client on its first poll: for reflectors, polling is what links.
        // last_poll is refreshed even when silent, so a silent server keeps its clients.
        _clients[key_of(record.from)].last_poll = record.at;
        if (!_silent) {
            _reply(record.from, _poll_reply);
        }
    }
    // YSFI and the FCS room options are only recorded.
}

void ServerSim::_handle_bm(const Record& record) {
    // A silent master neither answers nor changes any client state.
    if (_silent) {
        return;
    }
    const std::string ack = "YSFACK" + _options.bm_ack_text;
    const auto key = key_of(record.from);
    if (record.starts_with("YSFL")) {
        if (_refused_step == BmStep::login) {
            _reply(record.from, _options.bm_refusal);
            return;
        }
        // A new YSFL resets the client, dropping any earlier authentication and group. With the
        // defaults, the reply is "YSFACK", the 10-byte text and the 4 key bytes: 20 bytes.
        Client& client = _clients[key];
        client = Client{};
        client.pending_key.emplace(_options.bm_key.begin(), _options.bm_key.end());
        std::vector<std::uint8_t> reply(ack.begin(), ack.end());
        reply.insert(reply.end(), _options.bm_key.begin(), _options.bm_key.end());
        _reply(record.from, reply);
        return;
    }
    const auto found = _clients.find(key);
    if (record.starts_with("YSFK")) {
        // Needs a pending key and exactly 46 bytes. The 32 bytes from offset 14 (46 − 14) must
        // equal SHA-256 of the key followed by the password.
        bool good = found != _clients.end() && found->second.pending_key &&
                    record.data.size() == 46 && _refused_step != BmStep::auth;
        if (good) {
            std::vector<std::uint8_t> material = *found->second.pending_key;
            material.insert(material.end(), _options.bm_password.begin(),
                            _options.bm_password.end());
            const auto digest = ysf_packets::sha256(material);
            good = std::equal(digest.begin(), digest.end(), record.data.begin() + 14);
        }
        if (good) {
            found->second.authenticated = true;
            _reply(record.from, ack);
        } else {
            // A failed digest leaves the client and its pending key in place, so a later correct
            // YSFK can still succeed.
            _reply(record.from, _options.bm_refusal);
        }
        return;
    }
    if (record.starts_with("YSFO")) {
        // From offset 14 the text must be "group=" followed by one or more digits only; 14 + 6 =
        // 20 is where the group starts. A text ending in "group=91" sets group "91". Resending
        // YSFO changes the group, and last_poll starts the timeout from this packet.
        const std::string text = record.text();
        const std::string tag = "group=";
        const bool good =
            found != _clients.end() && found->second.authenticated &&
            text.size() > 14 + tag.size() && text.compare(14, tag.size(), tag) == 0 &&
            std::all_of(text.begin() + 20, text.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
            _refused_step != BmStep::options;
        if (good) {
            found->second.group = text.substr(20);
            found->second.last_poll = record.at;
            _reply(record.from, ack);
        } else {
            _reply(record.from, _options.bm_refusal);
        }
        return;
    }
    if (record.starts_with("YSFP")) {
        // A dropped client is not taken back by a poll: it has to log in again.
        if (found != _clients.end() && !found->second.group.empty()) {
            found->second.last_poll = record.at;
            _reply(record.from, _poll_reply);
        }
    }
}

}  // namespace server_sim
