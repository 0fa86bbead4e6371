/*
 * Runs one client link to a YSF-style reflector over UDP. connect() may run only once: it creates
 * the socket, resolves the host, and then does either one poll exchange (YSF, FCS, XLX) or the
 * three-step BrandMeister login. It starts the worker threads unless a stop cut the login short.
 * Every request and reply goes through _exchange, which reads the socket itself before the threads
 * run and afterwards waits under _wait_mutex for a reply handed over by the receive thread.
 * _link_mutex guards the socket and the closed flag, _server_mutex the resolved address, and
 * _lock_ack the time the server was last heard. disconnect() and the destructor signal the stop
 * and shut the socket down, which wakes every wait.
 */
#include "net/ysf_client.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>
#include <thread>

#include "common/constants.h"
#include "common/log.h"
#include "common/text.h"
#include "net/utils_ysf.h"

// ---------------------------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative
        // values.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool starts_with(std::span<const std::uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), data.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::system_error timed_out() {
    return std::system_error(std::make_error_code(std::errc::timed_out));
}

// Waits on `cv` until `done()` holds or `deadline` passes; returns `done()`. With a heartbeat the
// wait wakes at least once per `beat_every` to bump it: a re-link may wait longer for the server
// than a supervisor waits for a sign of life.
template <class Done>
bool wait_beating(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  Clock::time_point deadline, Heartbeat* heartbeat, Clock::duration beat_every,
                  Done done) {
    // The period is clamped to at least 1 ms, because a zero period would make wait_until return
    // at once and the loop spin.
    beat_every = std::max<Clock::duration>(beat_every, std::chrono::milliseconds(1));
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        // The beat comes before each wait. With 10 s to the deadline and a 2 s period, beats
        // happen at 0, 2, 4, 6 and 8 s.
        if (heartbeat) {
            heartbeat->beat();
        }
        // Notified, timed-out and spurious wakes all loop back to done(), which always runs with
        // the lock held.
        cv.wait_until(lock, std::min(deadline, now + beat_every));
    }
    return true;
}

// A failed step of the BrandMeister login; the text is the cause.
class BmStepError : public std::runtime_error {
public:
    // The step records which request failed, so the log can name the stage.
    enum class Step { login, auth, options };
    BmStepError(Step step, const std::string& cause) : std::runtime_error(cause), step(step) {}
    Step step;
};

}  // namespace

// ---- Protocol ----

namespace ysf_client {

std::string_view protocol_word(Protocol protocol) {
    switch (protocol) {
        case Protocol::ysf:
            return "YSF";
        case Protocol::fcs:
            return "FCS";
        case Protocol::xlx:
            return "XLX";
        case Protocol::bm_ysf_direct:
            return "BM YSF DIRECT";
    }
    // This is reached only for a value that matches none of the enumerators.
    return "YSF";
}

std::string_view protocol_name(Protocol protocol) {
    // Only BrandMeister has a display name that differs from its word.
    return protocol == Protocol::bm_ysf_direct ? "BM YSF Direct" : protocol_word(protocol);
}

std::optional<Protocol> protocol_from_word(std::string_view word) {
    // Matching ignores case and surrounding blanks: " bm ysf direct " and "bm" both give
    // bm_ysf_direct, and "Ysf" gives ysf.
    const std::string upper_word = upper(text::trim(word));
    if (upper_word == "BM") {
        return Protocol::bm_ysf_direct;  // short for the long name
    }
    for (const Protocol protocol :
         {Protocol::ysf, Protocol::fcs, Protocol::xlx, Protocol::bm_ysf_direct}) {
        if (upper_word == protocol_word(protocol)) {
            return protocol;
        }
    }
    return std::nullopt;
}

}  // namespace ysf_client

// ---- Client ----

YSFClient::YSFClient(Settings settings)
    : _host(text::trim(settings.host)),
      _port(settings.port),
      _callsign(ysf_packets::fixed_field(settings.protocol == Protocol::xlx
                                             ? ysf_packets::xlx_callsign(settings.callsign)
                                             : settings.callsign,
                                         10)),
      _kind(settings.protocol),
      _room(std::move(settings.room)),
      _password(settings.password),
      _freq_mhz(std::move(settings.freq_mhz)),
      _offset_mhz(std::move(settings.offset_mhz)),
      _grid_locator(std::move(settings.grid_locator)),
      _dmr_id(std::move(settings.dmr_id)),
      _tuning(std::move(settings.tuning)),
      _poll_packet(ysf_packets::poll_packet(_callsign)),
      _unlink_packet(ysf_packets::unlink_packet()),
      _room_options_packet(
          _kind == Protocol::fcs
              ? std::optional<Packet>(ysf_packets::room_options_packet(_callsign, _room))
              : std::nullopt) {
    // The result is discarded; the call is there so a bad room fails construction before any
    // socket or thread exists.
    if (_kind == Protocol::xlx) {
        ysf_packets::xlx_module_dg_id(_room);  // throws for a room that is no module letter
    }
    // The caller's copy of the settings is its own; this one goes with the constructor.
    if (!settings.password.empty()) {
        // _password was copied from this parameter above, not moved, so this wipes only the
        // parameter's buffer. The member copy is wiped in the destructor.
        OPENSSL_cleanse(settings.password.data(), settings.password.size());
    }
}

YSFClient::~YSFClient() {
    // The stop is signalled and the socket shut down before the joins; otherwise a thread blocked
    // in a wait or receive could keep a join waiting forever.
    _signal_stop();
    {
        std::lock_guard lock(_link_mutex);
        _closed = true;
        _connected.store(false);
        if (_socket) {
            _socket->shutdown();
        }
    }
    // Joined here, not only as the last members, so that no thread can be reading the password
    // while it is wiped.
    for (std::jthread* thread : {&_rx_thread, &_tx_thread, &_timer_thread}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    if (!_password.empty()) {
        OPENSSL_cleanse(_password.data(), _password.size());
    }
}

bool YSFClient::_is_bm() const {
    return _kind == Protocol::bm_ysf_direct;
}

// Returns seconds since the server was last heard, and 0.0 before the first reply rather than a
// large value.
double YSFClient::ack_timer() const {
    std::lock_guard lock(_lock_ack);
    if (!_last_heard) {
        return 0.0;
    }
    return std::chrono::duration<double>(Clock::now() - *_last_heard).count();
}

void YSFClient::_reset_ack_timer() {
    std::lock_guard lock(_lock_ack);
    _last_heard = Clock::now();
}

Clock::time_point YSFClient::_loss_deadline() const {
    std::lock_guard lock(_lock_ack);
    // Until anything is heard, the deadline is measured from now, so it always lies ack_timeout
    // after the call.
    return _last_heard.value_or(Clock::now()) + _tuning.ack_timeout;
}

// Example: " ea/ab1cd-7 " becomes "EA/AB1CD-7", then "AB1CD-7" after the last slash, then "AB1CD"
// before the first dash.
std::string YSFClient::extract_callsign(std::string_view raw) {
    std::string callsign = upper(text::trim(raw));
    if (const auto slash = callsign.rfind('/'); slash != std::string::npos) {
        callsign.erase(0, slash + 1);
    }
    if (const auto dash = callsign.find('-'); dash != std::string::npos) {
        callsign.erase(dash);
    }
    return callsign;
}

void YSFClient::connect() {
    {
        std::lock_guard lock(_link_mutex);
        // A second call throws even when the first login failed.
        if (_connect_called) {
            throw std::logic_error("YSFClient: cada cliente se conecta una sola vez");
        }
        _connect_called = true;
    }
    LOG_INFO("YSF: conectando a {}:{} como {} ...", text::escape(_host), _port,
             text::escape(text::trim(_callsign)));
    {
        std::lock_guard lock(_link_mutex);
        // This is checked under the same lock disconnect() takes: disconnect either comes first
        // and no socket is made, or it finds this socket and shuts it down.
        if (_closed) {
            return;  // disconnect() came first
        }
        _socket = std::make_unique<UdpSocket>();
    }
    try {
        if (_is_bm()) {
            _connect_bm();
        } else {
            _connect_ysf();
        }
    } catch (const Stopped&) {
        // A stop during the login returns without starting any thread.
        return;
    }
    // Also after a failed login: "ysf-timer" keeps trying, so the link comes up on its own
    // when the network or the server comes back.
    _start_threads();
}

void YSFClient::_connect_ysf() {
    try {
        _resolve_server();
        // The reply is the first datagram from the server's address. A reply that is not an ack is
        // only logged, and nothing is retried here.
        const Packet reply = _exchange(_poll_packet, ReplyKind::ack);
        if (utils_ysf::_is_ysf_ack(reply)) {
            // This is false when disconnect() closed the link while the exchange ran.
            if (!_set_link_up()) {
                throw Stopped{};
            }
            _after_login_packets();
            _reset_ack_timer();
            LOG_INFO("YSF: conectado a {}:{}", text::escape(_host), _port);
        } else {
            // At most the first 20 bytes of the reply are logged.
            const auto shown = std::span(reply).first(std::min<std::size_t>(reply.size(), 20));
            LOG_WARNING("YSF: respuesta inesperada: {}", text::escape_bytes(shown));
        }
    } catch (const std::exception& e) {
        if (!_stop.load()) {  // a send cut short by disconnect() is no connection error
            LOG_ERROR("YSF: error de conexión: {}", text::escape(e.what()));
        }
    }
}

void YSFClient::_after_login_packets() {
    if (_room_options_packet) {
        // The options packet exists only for FCS and goes out before YSFI. If it fails to send,
        // the exception reaches _connect_ysf and _login_completed stays false.
        _send(*_room_options_packet);
        LOG_DEBUG("FCS: enviado YSFO sala {}", text::escape(_room));
    }
    send_ysfi();
    // send_ysfi catches its own errors, so the login counts as completed even when YSFI could not
    // be sent.
    _login_completed.store(true);
}

void YSFClient::_connect_bm() {
    LOG_DEBUG("BM YSF Direct: enviando YSFP para conectar a TG {} ...", text::escape(_room));
    try {
        try {
            _resolve_server();
        } catch (const std::exception& e) {
            // A failed lookup is reported as the login step.
            throw BmStepError(BmStepError::Step::login, e.what());
        }
        // A refused outcome logs nothing here and leaves the link down.
        if (_bm_login() == BmOutcome::linked) {
            if (!_set_link_up()) {
                throw Stopped{};
            }
            _reset_ack_timer();
            _login_completed.store(true);
            LOG_INFO("BM YSF Direct: conectado a TG {} en {}:{}", text::escape(_room),
                     text::escape(_host), _port);
        }
    } catch (const BmStepError& e) {
        if (_stop.load()) {
            return;
        }
        switch (e.step) {
            case BmStepError::Step::login:
                LOG_ERROR("conn: Error conectando con BM YSF Direct: {}", text::escape(e.what()));
                break;
            case BmStepError::Step::auth:
                LOG_ERROR("conn: Error conectando con BM YSF Direct envio de password: {}",
                          text::escape(e.what()));
                break;
            case BmStepError::Step::options:
                LOG_ERROR("conn: Error conectando con BM YSF Direct envio de options: {}",
                          text::escape(e.what()));
                break;
        }
    }
}

YSFClient::BmOutcome YSFClient::_bm_login() {
    using Step = BmStepError::Step;
    // Any failure of an exchange, a timeout included, is rewrapped with the step it happened in.
    const auto exchange = [this](const Packet& request, Step step) {
        try {
            return _exchange(request, ReplyKind::login);
        } catch (const std::exception& e) {
            throw BmStepError(step, e.what());
        }
    };
    Packet reply = exchange(ysf_packets::bm_login_packet(_callsign), Step::login);
    // Sixteen bytes are needed: the 6-byte tag plus 10 bytes of text. Bytes after those carry the
    // key.
    if (reply.size() < 16 || !starts_with(reply, "YSFACK")) {
        return BmOutcome::refused;
    }
    const std::string ack_text(reply.begin() + 6, reply.begin() + 16);
    if (!text::is_valid_utf8(ack_text)) {
        throw BmAckTextError("BM YSF Direct: el texto de confirmación del servidor no es UTF-8: " +
                             text::escape_bytes(std::span(reply).subspan(6, 10)));
    }
    // The key is at most the 4 bytes after byte 16 and is empty for a 16-byte reply. An 18-byte
    // reply gives a 2-byte key.
    const auto key = std::span(reply).subspan(16, std::min<std::size_t>(reply.size() - 16, 4));
    // Each later reply must start with these same 16 bytes, the tag followed by the first ack's
    // text.
    const Packet expected = [&] {
        Packet ack;
        const std::string_view tag = "YSFACK";
        ack.insert(ack.end(), tag.begin(), tag.end());
        ack.insert(ack.end(), ack_text.begin(), ack_text.end());
        return ack;
    }();
    const auto acknowledged = [&](const Packet& answer) {
        // The size test keeps std::equal from reading past a shorter answer, since expected is 16
        // bytes long.
        return answer.size() >= 16 && std::equal(expected.begin(), expected.end(), answer.begin());
    };

    reply = exchange(ysf_packets::bm_auth_packet(_callsign, key, _password), Step::auth);
    if (!acknowledged(reply)) {
        return BmOutcome::refused;
    }
    reply = exchange(ysf_packets::bm_options_packet(_callsign, _room), Step::options);
    if (!acknowledged(reply)) {
        return BmOutcome::refused;
    }
    return BmOutcome::linked;
}

void YSFClient::disconnect() {
    LOG_INFO("YSF: desconectando ...");
    _signal_stop();
    std::lock_guard lock(_link_mutex);
    // The unlink goes out only while a socket exists, the link is not yet closed and an address is
    // known, so a second call sends nothing.
    if (_socket && !_closed) {
        std::optional<UdpEndpoint> server;
        {
            std::lock_guard server_lock(_server_mutex);
            server = _server;
        }
        if (server) {
            try {
                _socket->send_to(_unlink_packet, *server);
            } catch (const std::exception&) {
                // The link is going anyway.
            }
        }
        _socket->shutdown();
    }
    // Closing is marked even when connect() never made a socket, so a later connect() returns
    // before creating one.
    _closed = true;
    _connected.store(false);
}

void YSFClient::send_ysfi() {
    // Nothing is sent before the link is up.
    if (!_connected.load()) {
        return;
    }
    try {
        _send(ysf_packets::station_info_packet(_callsign, _freq_mhz, _offset_mhz, _grid_locator,
                                               _dmr_id));
        LOG_DEBUG("YSF: enviado YSFI con info");
    } catch (const std::exception& e) {
        if (!_stop.load()) {
            LOG_ERROR("YSF: error al enviar YSFI: {}", text::escape(e.what()));
        }
    }
}

void YSFClient::send_ysfd(Packet packet) {
    {
        std::lock_guard lock(_tx_mutex);
        _tx_queue.push_back(std::move(packet));
    }
    _tx_cv.notify_one();
}

void YSFClient::send_ysfd(std::span<const std::uint8_t> packet) {
    {
        std::lock_guard lock(_tx_mutex);
        Packet buffer;
        // A buffer from _tx_spare is reused when one is there; assign keeps its capacity, so the
        // copy usually allocates nothing.
        if (!_tx_spare.empty()) {
            buffer = std::move(_tx_spare.back());
            _tx_spare.pop_back();
        }
        buffer.assign(packet.begin(), packet.end());
        _tx_queue.push_back(std::move(buffer));
    }
    _tx_cv.notify_one();
}

// ---- Socket access ----

// Every login and every re-link looks the name up again: a server on a dynamic address is found
// at its new one. A failed lookup keeps the address that was known.
void YSFClient::_resolve_server() {
    // The port is range-checked here because the lookup thread narrows it to 16 bits; 70000 would
    // wrap silently.
    if (_port < 0 || _port > 65535) {
        throw std::invalid_argument("puerto no válido: " + std::to_string(_port));
    }
    const UdpEndpoint resolved = _resolve_within_limit();
    std::lock_guard lock(_server_mutex);
    _server = resolved;
}

// One name lookup, shared between the thread that asks and the thread that waits for it.
struct YSFClient::PendingResolve {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;     // guarded by mutex
    bool stopped = false;  // guarded by mutex
    std::optional<UdpEndpoint> endpoint;
    // The failure's text: an exception object would be shared by both threads, and the helper
    // may drop its last reference while the caller still reads its message.
    std::optional<std::string> error;
};

void YSFClient::_end_pending_resolve(const std::shared_ptr<PendingResolve>& resolving) {
    if (!resolving) {
        return;
    }
    {
        std::lock_guard lock(resolving->mutex);
        resolving->stopped = true;
    }
    resolving->cv.notify_all();
}

UdpEndpoint YSFClient::_resolve_within_limit() {
    // The state is shared, so the detached thread and the waiter each keep it alive, and whichever
    // finishes last frees it.
    auto pending = std::make_shared<PendingResolve>();
    {
        std::lock_guard lock(_wait_mutex);
        // Stop is tested under the same mutex that publishes _pending_resolve, so the stop check
        // and the registration cannot interleave with another holder of _wait_mutex.
        if (_stop.load()) {
            throw Stopped{};
        }
        _pending_resolve = pending;
    }
    // The system's lookup cannot be interrupted, and a name server that never answers must hold
    // neither the login nor a stop: it runs on a thread of its own, left to finish alone when
    // the wait ends first. It holds nothing of the client.
    std::thread([pending, resolve = _tuning.resolve, host = _host,
                 port = static_cast<std::uint16_t>(_port)] {
        std::optional<UdpEndpoint> endpoint;
        std::optional<std::string> error;
        try {
            endpoint = resolve(host, port);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "búsqueda de " + text::escape(host) + " fallida";
        }
        {
            std::lock_guard lock(pending->mutex);
            pending->endpoint = endpoint;
            pending->error = std::move(error);
            pending->done = true;
        }
        pending->cv.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    // The heartbeat is bumped only once the threads run, when a re-link is doing the waiting.
    wait_beating(pending->cv, lock, Clock::now() + _tuning.resolve_limit,
                 _threads_running.load() ? &timer_heartbeat : nullptr, _tuning.keepalive_period,
                 [&pending] { return pending->done || pending->stopped; });
    // The results are copied out under the lock because a helper that has not finished may still
    // write them later.
    const bool done = pending->done;
    const bool stopped = pending->stopped;
    const std::optional<std::string> error = pending->error;
    const std::optional<UdpEndpoint> endpoint = pending->endpoint;
    lock.unlock();
    {
        std::lock_guard wait_lock(_wait_mutex);
        _pending_resolve.reset();
    }
    // A result that arrived together with a stop is still used; only a lookup still running counts
    // as stopped.
    if (stopped && !done) {
        throw Stopped{};
    }
    if (!done) {
        // Example: a resolve_limit of 5000 ms prints as "5 s".
        throw ResolveError(fmt::format("sin respuesta al buscar {} en {:g} s", text::escape(_host),
                                       _tuning.resolve_limit.count() / 1000.0));
    }
    if (error || !endpoint) {
        // value_or covers a helper that stored neither an endpoint nor an error.
        throw ResolveError(error.value_or(""));
    }
    return *endpoint;
}

bool YSFClient::_is_from_server(const UdpEndpoint& from) {
    std::lock_guard lock(_server_mutex);
    // Both address and port must match, so datagrams from another port of the same host are not
    // counted as the server's.
    return _server && *_server == from;
}

void YSFClient::_send(std::span<const std::uint8_t> packet) {
    std::lock_guard lock(_link_mutex);
    // disconnect() and the destructor take this same lock, so the socket can neither be shut down
    // nor marked closed during the send.
    if (!_socket || _closed) {
        throw std::system_error(EBADF, std::generic_category(), "socket cerrado");
    }
    std::optional<UdpEndpoint> server;
    {
        std::lock_guard server_lock(_server_mutex);
        server = _server;
    }
    if (!server) {
        throw std::runtime_error("servidor sin dirección");
    }
    _socket->send_to(packet, *server);
}

bool YSFClient::_set_link_up() {
    bool came_up = false;
    {
        std::lock_guard lock(_link_mutex);
        if (_closed) {
            return false;
        }
        // exchange returns the previous value, so only a change from down to up reports a link
        // change.
        came_up = !_connected.exchange(true);
    }
    // Outside the lock: a handler may send or disconnect.
    if (came_up) {
        on_link_change(true);
    }
    return true;
}

void YSFClient::_set_link_down() {
    // Only a real change from up to down is reported, so repeated calls notify once.
    if (_connected.exchange(false)) {
        on_link_change(false);
    }
}

// Sends `request` and returns the server's reply. During connect() the reply is the next datagram
// from the server; once the threads run, "ysf-rx" hands over the first datagram of `kind` to the
// re-link of "ysf-timer".
YSFClient::Packet YSFClient::_exchange(const Packet& request, ReplyKind kind) {
    // The mode is chosen once per call, so a reply is never sought both ways.
    const bool via_rx = _threads_running.load();
    if (via_rx) {
        std::lock_guard lock(_wait_mutex);
        // The wanted kind is registered before the send, so a reply that arrives very quickly is
        // not dropped.
        _reply_wanted = kind;
        _reply.reset();
    }
    const auto deadline = Clock::now() + _tuning.socket_timeout;
    try {
        _send(request);
    } catch (...) {
        std::lock_guard lock(_wait_mutex);
        // The wanted kind is cleared so the receive thread stops holding replies for a request
        // that never went out.
        _reply_wanted = ReplyKind::none;
        throw;
    }
    if (!via_rx) {
        return _receive_from_server(deadline);
    }
    std::unique_lock lock(_wait_mutex);
    wait_beating(_wait_cv, lock, deadline, &timer_heartbeat, _tuning.keepalive_period,
                 [this] { return _reply.has_value() || _stop.load(); });
    _reply_wanted = ReplyKind::none;
    // A stop wins over a reply that arrived at the same moment.
    if (_stop.load()) {
        throw Stopped{};
    }
    if (!_reply) {
        throw timed_out();
    }
    Packet reply = std::move(*_reply);
    _reply.reset();
    return reply;
}

YSFClient::Packet YSFClient::_receive_from_server(Clock::time_point deadline) {
    Packet data;
    UdpEndpoint from;
    for (;;) {
        // The time left is recomputed from the fixed deadline, so datagrams from other senders
        // never extend the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            throw timed_out();
        }
        // The same buffer is reused on every pass, since receive resizes it before each read.
        switch (_socket->receive(data, from, left, BUFFER_SIZE)) {
            case UdpSocket::ReceiveStatus::shut_down:
                throw Stopped{};
            case UdpSocket::ReceiveStatus::timeout:
                throw timed_out();
            case UdpSocket::ReceiveStatus::datagram:
                if (_is_from_server(from)) {
                    return data;
                }
                break;  // not the server: keep waiting within the same limit
        }
    }
}
