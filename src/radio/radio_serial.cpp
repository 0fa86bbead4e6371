/*
 * Drives the radio over its serial port. open() opens the port, lets it settle, discards stale
 * input and runs the bring-up: identification with retries, VFO set-up and WIRES-X mode.
 * connect_room() sends the room-link sequence and starts three worker threads. The port pointer
 * `ser` is shared under _serial_lock; readers take a snapshot through _port(). The stop event and
 * the generation counter end waits and worker loops. The poll thread writes C0000 each interval
 * and, after too long without an answer from the radio, replaces the port and repeats the bring-up
 * and room link.
 */
#include "radio/radio_serial.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "common/log.h"
#include "common/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// After an EOT has been seen, the wait that lets the rest of the same burst arrive; the idle wait
// for readable bytes never exceeds REPLY_STEP, so the deadline and the stop are checked at least
// every 10 ms.
constexpr auto REPLY_GRACE = std::chrono::milliseconds(20);
constexpr auto REPLY_STEP = std::chrono::milliseconds(10);
// Read timeout given to each new port; _rx sets its own timeout on every call.
constexpr double PORT_READ_TIMEOUT = 2.0;

// Seconds on the monotonic clock; always above 0, which stands for "never".
double now_s() {
    // The 1 s shift keeps every real stamp apart from the 0.0 that _last_radio_ack starts with,
    // which the poll loop reads as no bring-up yet.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count() + 1.0;
}

// The first `width` characters of `text`, padded with blanks to `width`.
std::string padded(std::string_view text, std::size_t width) {
    // "EA1ABC" with width 10 becomes "EA1ABC" and four blanks; a longer text is cut to 10.
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

std::string raw_text(const std::vector<std::uint8_t>& reply) {
    return reply.empty() ? std::string("vacío") : text::hex_encode(reply);
}

// 144.0 -> "144.0", 145.5 -> "145.5": the shortest text that reads back as the same number.
std::string shortest_decimal(double v) {
    // fmt prints 144.0 as "144", so ".0" is appended; the check finds any of '.', 'e', 'n', 'i',
    // 'f', so "1e+20", "nan" and "inf" stay as printed.
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".eninf") == std::string::npos) {
        s += ".0";
    }
    return s;
}

const char* power_name(int power) {
    static constexpr const char* NAMES[] = {"HIGH", "LOW3", "LOW2", "LOW1"};
    // Indexes by the clamped power: 7 gives "LOW1", -1 gives "HIGH".
    return NAMES[std::clamp(power, 0, 3)];
}

// Raised inside a bring-up or reconnection when the link is told to stop.
class LinkStopped : public RadioError {
public:
    // Derives from RadioError, so callers catching RadioError also see a stop; _reconnect catches
    // it first to tell a stop from a failure.
    LinkStopped() : RadioError("RADIO enlace cerrado durante la inicialización") {}
};

}  // namespace

// ---- Construction ----

RadioSerial::RadioSerial(RadioSettings settings)
    : port(std::move(settings.port)),
      baud(settings.baud),
      room_id(std::move(settings.room_id)),
      sysop(padded(settings.sysop, 10)),
      freq_mhz(settings.freq_mhz),
      offset_mhz(settings.offset_mhz),
      power(std::clamp(settings.power, 0, 3)),
      rts_enabled(settings.rts_enabled),
      model(std::move(settings.model)),
      _timing(settings.timing),
      _rx_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The stop is latched, so no restart can follow; joining also waits for workers that outlived an
// earlier _stop_polling, so destruction can block until their bodies return.
RadioSerial::~RadioSerial() {
    _raise_stop(true);
    for (Worker* w : {&_poll_th, &_rx_th, &_tx_th}) {
        if (w->thread.joinable()) {
            w->thread.join();
        }
    }
    for (Worker& w : _stale_threads) {
        if (w.thread.joinable()) {
            w.thread.join();
        }
    }
}

bool RadioSerial::port_open() const {
    auto p = _port();
    return p && p->is_open();
}

// Returns a copy of the shared pointer, so the caller keeps a usable port object after the lock is
// released, even if close() or a reconnection replaces `ser` meanwhile.
std::shared_ptr<SerialPort> RadioSerial::_port() const {
    std::lock_guard lock(_serial_lock);
    return ser;
}

void RadioSerial::_check_stop() const {
    if (_stop_evt.is_set()) {
        throw LinkStopped();
    }
}

// ---- Serial primitives ----

void RadioSerial::_tx(std::span<const std::uint8_t> frame, std::string_view label) {
    {
        // The write happens under the lock, so close() and reconnection cannot close the port in
        // the middle of it; with no open port the frame is dropped without an error.
        std::lock_guard lock(_serial_lock);
        if (!ser || !ser->is_open()) {
            return;
        }
        ser->write(frame);
    }
    LOG_DEBUG("RADIO TX {} ({}B)", label, frame.size());
}

// Collects bytes until the first EOT, then waits REPLY_GRACE and drains what has come since;
// otherwise it returns whatever arrived by the deadline, possibly partial or empty. It reads from
// the snapshot taken here, even if the port is replaced meanwhile.
std::vector<std::uint8_t> RadioSerial::_rx(double timeout, bool stoppable) {
    std::vector<std::uint8_t> collected;
    auto p = _port();
    if (!p || !p->is_open()) {
        return collected;
    }
    p->set_read_timeout(Seconds(timeout));
    // Stoppable pauses end when the stop is raised; the others sleep their full length, which the
    // unlink inside close() needs because the stop is already raised then.
    const auto pause = [this, stoppable](Clock::duration d) {
        if (stoppable) {
            _stop_evt.wait_for(d);
        } else {
            std::this_thread::sleep_for(d);
        }
    };
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(timeout));
    while (Clock::now() < deadline) {
        if (stoppable && _stop_evt.is_set()) {
            break;
        }
        const std::size_t waiting = p->in_waiting();
        if (waiting > 0) {
            const auto chunk = p->read(waiting);
            collected.insert(collected.end(), chunk.begin(), chunk.end());
            // The whole buffer is searched after each chunk, so an EOT split across reads is still
            // found.
            if (std::find(collected.begin(), collected.end(), constants::EOT) != collected.end()) {
                pause(REPLY_GRACE);
                if (const std::size_t more = p->in_waiting(); more > 0) {
                    const auto rest = p->read(more);
                    collected.insert(collected.end(), rest.begin(), rest.end());
                }
                return collected;
            }
            continue;
        }
        // Truncated to ms with 1 ms added, then clamped to 0..10 ms: 35 ms left gives 10 ms, 3.4
        // ms left gives 4 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now() + std::chrono::milliseconds(1));
        const auto step = std::clamp(left, std::chrono::milliseconds(0), REPLY_STEP);
        // Wakes as soon as bytes arrive; a hung-up device returns at once, so pace the loop.
        const auto t0 = Clock::now();
        if (!p->wait_readable(step)) {
            pause(t0 + step - Clock::now());
        }
    }
    return collected;
}

// The log label joins letter and payload, e.g. 'V' and "0000" give "V0000"; the returned bytes are
// the built frame.
std::vector<std::uint8_t> RadioSerial::_tx_cmd(char letter, std::string_view payload) {
    auto frame = utils_ft5d::build_frame(letter, payload);
    std::string label(1, letter);
    label += payload;
    _tx(frame, label);
    return frame;
}

// ---- Bring-up and close ----

std::shared_ptr<SerialPort> RadioSerial::_open_port() {
    // Each call makes a new port object; open() and _reconnect() each use their own.
    return std::make_shared<SerialPort>(port, baud, Seconds(PORT_READ_TIMEOUT));
}

void RadioSerial::open() {
    LOG_INFO("RADIO abriendo {} @ {} baud", port, baud);
    auto p = _open_port();
    if (rts_enabled) {
        // A port that cannot drive RTS is only logged; the bring-up goes on.
        if (!p->set_rts(false)) {
            LOG_DEBUG("RADIO {} no maneja la línea RTS", port);
        }
        LOG_INFO("RADIO RTS activado (FTM-100D)");
    }
    {
        std::lock_guard lock(_serial_lock);
        // Checked under the same lock that close() takes to release `ser`: either this port is
        // closed here and never published, or close() finds it in `ser` and closes it.
        if (_stop_evt.is_set()) {
            p->close();
            throw LinkStopped();
        }
        ser = p;
    }
    // On failure the port stays with the link: close() still says goodbye (P010010) and
    // releases it.
    _stop_evt.wait_for(Seconds(_timing.open_settle));
    // The settle wait ends early on a stop; this turns that into LinkStopped before any input is
    // discarded.
    _check_stop();
    // Drops bytes that arrived during the settle, so the handshake parses only replies to its own
    // V0000.
    p->reset_input_buffer();
    _initialize();
}

// Only the identification can fail the bring-up; a missing M or B echo only logs a warning. The
// ack stamp at the end starts the poll loop's silence timer.
void RadioSerial::_initialize() {
    LOG_INFO("RADIO iniciando handshake ...");
    RadioInfo info = _handshake_v();
    LOG_INFO("RADIO equipo identificado → modelo={}  origen={}  firmware={}  fecha={}  serial={}",
             radio_frames::printable(info.model), radio_frames::printable(info.origin),
             radio_frames::printable(info.firmware), radio_frames::printable(info.date),
             radio_frames::printable(info.serial));
    radio_info.store(info);
    _check_stop();
    _init_frequency_config();
    _check_stop();
    _init_wires_activation();
    _state.store(State::IDLE);
    _mark_radio_ack();
    LOG_INFO("RADIO inicializado correctamente");
}

// Each attempt writes V0000 and takes the first reply text starting "V0030"; a malformed one
// counts as a failed attempt. The delay is skipped after the last attempt, and with 0 retries it
// throws at once. The final stop check makes a stop surface as LinkStopped, not as a handshake
// failure.
RadioInfo RadioSerial::_handshake_v() {
    const int retries = _timing.v_handshake_retries;
    for (int attempt = 1; attempt <= retries; ++attempt) {
        _check_stop();
        LOG_DEBUG("RADIO V0000 intento {}/{} ...", attempt, retries);
        _tx_cmd('V', "0000");
        const auto reply = _rx(_timing.v_response_timeout);
        const auto texts = utils_ft5d::parse_rx(reply);
        const auto v = std::find_if(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.starts_with("V0030"); });
        if (v != texts.end()) {
            try {
                return radio_frames::parse_v_reply(*v);
            } catch (const RadioError& e) {
                LOG_WARNING("RADIO frame V0030 recibido pero mal formado → {}", e.what());
            }
        } else {
            LOG_WARNING("RADIO sin respuesta V0030 (intento {}/{}) — raw={}", attempt, retries,
                        raw_text(reply));
        }
        if (attempt != retries) {
            _stop_evt.wait_for(Seconds(_timing.v_handshake_delay));
        }
    }
    _check_stop();
    throw RadioError(
        fmt::format("RADIO handshake V fallido tras {} intentos. Verificar baud={} y conexión USB.",
                    retries, baud));
}

void RadioSerial::_init_frequency_config() {
    LOG_INFO("RADIO configurando VFO — freq={}MHz offset={:+.3f}MHz power={}",
             shortest_decimal(freq_mhz), offset_mhz, power_name(power));
    const auto frame = radio_frames::build_m_frame(freq_mhz, offset_mhz, power);
    _tx(frame, "M0045");
    const auto reply = _rx(_timing.m_response_timeout);
    const auto texts = utils_ft5d::parse_rx(reply);
    // Any reply text starting with 'M' counts as the echo.
    const bool echoed = std::any_of(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.starts_with('M'); });
    if (echoed) {
        LOG_INFO("RADIO configuración M0045 confirmada por la radio");
    } else {
        LOG_WARNING("RADIO sin eco M0045 — raw={}", raw_text(reply));
    }
    for (const auto& t : texts) {
        if (t.starts_with('P')) {
            LOG_DEBUG("RADIO frame P post-M0045: '{}'", radio_frames::printable(t));
        }
    }
}

void RadioSerial::_init_wires_activation() {
    LOG_INFO("RADIO activando modo WiresX ...");
    _tx_cmd('B', "00010");
    const auto reply = _rx(_timing.b_response_timeout);
    const auto texts = utils_ft5d::parse_rx(reply);
    // Only a text starting "B00010" confirms the mode.
    const bool echoed = std::any_of(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.starts_with("B00010"); });
    if (echoed) {
        LOG_INFO("RADIO modo WiresX activado");
    } else {
        LOG_WARNING("RADIO sin confirmación B00010 — raw={}", raw_text(reply));
    }
}

void RadioSerial::abort_bring_up() {
    // A latched stop, which clear() refuses afterwards, so a following connect_room() starts no
    // threads.
    _raise_stop(true);
}

void RadioSerial::close() {
    LOG_INFO("RADIO cerrando ...");
    // Raised first so worker loops and stoppable waits end; the unlink below uses non-stoppable
    // waits so it still completes.
    _raise_stop(true);
    auto p = _port();
    if (p && p->is_open()) {
        try {
            if (_state.load() == State::CONNECTED) {
                _disconnect_room();
            }
            _tx(utils_ft5d::build_frame('P', "010010"));
            // A plain sleep: the stop is already raised, so a stop wait would return at once.
            std::this_thread::sleep_for(Seconds(_timing.close_pause));
        } catch (const std::exception& e) {
            LOG_DEBUG("RADIO error al cerrar: {}", e.what());
        }
    }
    {
        std::lock_guard lock(_serial_lock);
        if (ser) {
            ser->close();
            ser.reset();
            // The receive loop is woken so it stops waiting on a port that has just been closed.
            _wake_rx();
        }
    }
    _state.store(State::CLOSED);
    LOG_INFO("RADIO puerto cerrado");
}

// ---- Room link ----

void RadioSerial::connect_room() {
    // Ends the workers of an earlier link and bumps the generation before the room link writes on
    // the port.
    _stop_polling();
    _link_room();
    _link_lost.store(false);
    LOG_INFO("RADIO conectado con la radio");
    _start_threads();
}

void RadioSerial::_link_room() {
    const auto link_frame = *text::hex_decode(constants::F00FA_TEMPLATE_HEX);
    _tx(link_frame, "F00FA");
    // Each reply is read and discarded; the sequence relies only on these waits, not on the reply
    // contents.
    _rx(_timing.room_reply_timeout);
    _tx_cmd('S', "00011");
    _rx(_timing.room_reply_timeout);
    _tx_cmd('C', "0000");
    _rx(_timing.room_reply_timeout);
    _tx_cmd('S', "00010");
    _rx(_timing.room_last_reply_timeout);
    // A stop during the waits throws here, before the state says CONNECTED and before a
    // reconnection would link the room again.
    _check_stop();
    _room_wanted.store(true);
    _state.store(State::CONNECTED);
}

void RadioSerial::_disconnect_room() {
    // Runs from close(), after the stop has been raised: the reply waits must not end with it.
    _tx_cmd('S', "00010");
    _rx(_timing.room_last_reply_timeout, false);
    _tx(*text::hex_decode(constants::F00FA_TEMPLATE_HEX), "F00FA-disc");
    // The unlink repeats the F00FA frame after S00010; both waits run their full time.
    _rx(_timing.room_last_reply_timeout, false);
    _state.store(State::IDLE);
}

// ---- Threads, poll and reconnection ----

void RadioSerial::_mark_radio_ack() {
    _last_radio_ack.store(now_s());
}

// True for a thread of an older generation even after the stop has been cleared again.
bool RadioSerial::_stopping(std::uint64_t generation) const {
    return _stop_evt.is_set() || _generation.load() != generation;
}

void RadioSerial::_raise_stop(bool for_good) {
    if (for_good) {
        // latch() makes the stop one that clear() refuses, which is how _start_threads detects a
        // close; set() is the temporary stop of _stop_polling.
        _stop_evt.latch();
    } else {
        _stop_evt.set();
    }
    _tx_queue.wake();
    _wake_rx();
}

void RadioSerial::_wake_rx() {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter to wake the receive loop; the write result is discarded.
    [[maybe_unused]] const ssize_t n = ::write(_rx_wake.get(), &one, sizeof one);
}

RadioSerial::Worker RadioSerial::_spawn(const char* name, void (RadioSerial::*body)(std::uint64_t),
                                        std::uint64_t generation) {
    Worker w;
    w.done = std::make_shared<handler_slot::Event>();
    // `done` is captured by value, so the flag outlives the Worker when it is moved to the stale
    // list; it is set only after the body returns, letting _stop_polling wait with a time-out
    // instead of joining.
    w.thread = std::jthread([this, name, body, generation, done = w.done] {
        pthread_setname_np(pthread_self(), name);
        (this->*body)(generation);
        done->set();
    });
    return w;
}

void RadioSerial::_start_threads() {
    if (!_stop_evt.clear()) {
        return;  // closed meanwhile
    }
    // All three workers take this value and end as soon as it changes.
    const std::uint64_t generation = _generation.load();
    _poll_th = _spawn("ft5d-poll", &RadioSerial::_poll_loop, generation);
    _rx_th = _spawn("ft5d-rx", &RadioSerial::_rx_loop, generation);
    _tx_th = _spawn("ft5d-tx", &RadioSerial::_tx_loop, generation);
}

void RadioSerial::_stop_polling() {
    _raise_stop(false);
    // Threads that outlive their wait must not take the cleared flag for a restart.
    _generation.fetch_add(1);
    for (Worker* w : {&_poll_th, &_rx_th, &_tx_th}) {
        if (!w->thread.joinable()) {
            continue;
        }
        // A worker that has finished is joined; one that has not is parked in the stale list for
        // the destructor to join, and its slot is reset.
        if (w->done->wait_for(Seconds(_timing.thread_stop_wait))) {
            w->thread.join();
        } else {
            _stale_threads.push_back(std::move(*w));
        }
        *w = Worker{};
    }
    // The room link that follows waits for replies: let those waits run their course.
    _stop_evt.clear();
}

void RadioSerial::_poll_loop(std::uint64_t generation) {
    // Built once and rewritten on every turn.
    const auto c0000 = utils_ft5d::build_frame('C', "0000");
    while (!_stopping(generation)) {
        poll_heartbeat.beat();
        try {
            _tx(c0000);
        } catch (const std::exception& e) {
            LOG_DEBUG("RADIO poll error: {}", e.what());
        }
        // The silence test runs even when the poll could not be written: a device that has
        // vanished fails every write, and only the reconnection gets rid of it.
        try {
            const double last = _last_radio_ack.load();
            // With reconnect_timeout 5 and the last stamp at 100.0, a turn at 105.5 reconnects; a
            // stamp of 0.0 means no bring-up yet and never triggers it.
            if (last > 0.0 && now_s() - last > _timing.reconnect_timeout) {
                LOG_WARNING("RADIO sin respuesta por {:.0f}s — reconectando …",
                            _timing.reconnect_timeout);
                _reconnect(generation);
            }
        } catch (const std::exception& e) {
            LOG_DEBUG("RADIO poll error: {}", e.what());
        }
        // Returns early when the stop is raised, so the loop condition is checked without waiting
        // out the interval.
        _stop_evt.wait_for(Seconds(_timing.poll_interval));
    }
}

// The loss is reported only by the first failed turn, through the exchange on _link_lost. forget()
// closes the old port and any new one under the lock. Order: forget, pause, open, publish if the
// generation is still current, settle, discard input, clear the partial receive buffer, bring up,
// link the room again.
void RadioSerial::_reconnect(std::uint64_t generation) {
    _reconnecting.store(true);
    if (!_link_lost.exchange(true)) {
        on_link_change(false);
    }
    std::shared_ptr<SerialPort> fresh;
    const auto forget = [&] {
        std::lock_guard lock(_serial_lock);
        if (ser) {
            ser->close();
            ser.reset();
            _wake_rx();
        }
        if (fresh) {
            fresh->close();
        }
    };
    try {
        forget();
        // A true return from wait_for means the stop was raised during the pause.
        if (_stop_evt.wait_for(Seconds(_timing.reconnect_pause)) || _stopping(generation)) {
            throw LinkStopped();
        }
        fresh = _open_port();
        if (rts_enabled && !fresh->set_rts(false)) {
            LOG_DEBUG("RADIO {} no maneja la línea RTS", port);
        }
        {
            // A port opened after the stop is closed again at once: the next link on the same
            // device must find it free.
            std::lock_guard lock(_serial_lock);
            if (_stopping(generation)) {
                throw LinkStopped();
            }
            ser = fresh;
            _wake_rx();
        }
        if (_stop_evt.wait_for(Seconds(_timing.open_settle)) || _stopping(generation)) {
            throw LinkStopped();
        }
        fresh->reset_input_buffer();
        {
            std::lock_guard lock(_partial_lock);
            // Partial frame bytes from the old port would otherwise be joined to the first bytes
            // of the new one.
            _partial_buf.clear();
        }
        _initialize();
        // A radio brought up again has left its room: link it again, so that voice reaches it
        // and the close sends the whole closing sequence.
        if (_room_wanted.load()) {
            _link_room();
            LOG_INFO("RADIO sala enlazada de nuevo");
        }
        LOG_INFO("RADIO reconexión exitosa");
        _reconnecting.store(false);
        _link_lost.store(false);
        // Reported only after bring-up and room link have both succeeded.
        on_link_change(true);
        return;
    } catch (const LinkStopped&) {
        forget();
        LOG_DEBUG("RADIO reconexión interrumpida por cierre");
    } catch (const std::exception& e) {
        LOG_ERROR("RADIO reconexión fallida: {}", e.what());
        forget();
        // Restamping makes the next attempt wait a whole reconnect_timeout; a stop skips this and
        // returns without a new attempt.
        _mark_radio_ack();
    }
    _reconnecting.store(false);
}
