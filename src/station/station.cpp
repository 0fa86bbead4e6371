/*
 * Runs one worker thread that carries out queued requests (open or close the radio, link or unlink
 * a reflector) one at a time, while the public methods only post to the queue and return. _mtx
 * guards the queue, the stop flag and the start result; _emit_lock guards the published state and
 * the sinks; _links_lock guards the radio and session pointers and the bring-up and login flags
 * that other threads read. Each request gets a number from _post, which _abort_older compares with
 * the count saved when a bring-up or login began, so only older work is cut short. When the queue
 * is idle, the loop sleeps until the home deadline and then links home with reason timer.
 */
#include "station/station.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "common/log.h"
#include "common/text.h"

namespace station {

// One queued request: target is set only for link, settings only for the open_radio overload that
// carries new settings, and reason is read only by link and unlink.
struct Station::Command {
    enum class Kind { open_radio, close_radio, link, unlink };
    Kind kind = Kind::open_radio;
    std::optional<Target> target;
    LinkReason reason = LinkReason::user;
    std::optional<std::pair<settings::Radio, settings::Client>> settings;
};

namespace {

// Prefers the model the radio reported about itself, trimmed, once radio_info is loaded and not
// blank; otherwise it uses the model stored on the RadioSerial.
std::string model_of(const RadioSerial& radio) {
    if (const auto info = radio.radio_info.load(); info && !text::all_blank(info->model)) {
        return std::string(text::trim(info->model));
    }
    return radio.model;
}

// Link and unlink both choose the destination, so _post treats them as one class in which the
// newest replaces any still queued.
bool is_link_command(const auto& command) {
    return command.kind == Station::Command::Kind::link ||
           command.kind == Station::Command::Kind::unlink;
}

}  // namespace

// Both clocks start at construction, so the first home deadline counts from now; the thread is
// started in the body, after every member it reads is initialised.
Station::Station(Options options) : _options(std::move(options)) {
    _state.radio_model = _options.radio.model;
    _last_traffic = std::chrono::steady_clock::now();
    _linked_at = _last_traffic;
    _thread = std::jthread([this] {
        ::pthread_setname_np(::pthread_self(), "station");
        _loop();
    });
}

// stop() must come first: without it the loop waits forever on an empty queue and join() never
// returns.
Station::~Station() {
    stop();
    join();
}

void Station::join() {
    if (_thread.joinable()) {
        _thread.join();
    }
}

// The snapshot goes to the sink before the sink is moved into _sinks (after the move it would be
// empty), and both happen under _emit_lock, so no event falls between the snapshot and the first
// live one. The snapshot reuses the current seq rather than taking a new number. Because the sink
// runs with the non-recursive _emit_lock held, a sink that calls back into the station would
// block.
int Station::subscribe(Sink sink) {
    std::lock_guard lock(_emit_lock);
    Event now;
    now.kind = Event::Kind::radio;
    now.seq = _state.seq;
    now.time = std::chrono::system_clock::now();
    now.radio = _state.radio;
    now.reflector = _state.reflector;
    now.target = _state.target;
    now.info = _state.info;
    sink(now);
    // Ids start at 1 and only grow, so an id is not reused.
    const int id = _next_sink++;
    _sinks.emplace_back(id, std::move(sink));
    return id;
}

void Station::unsubscribe(int id) {
    std::lock_guard lock(_emit_lock);
    // Holding _emit_lock waits out any sink call in progress, which is why the sink is never
    // called after this returns.
    std::erase_if(_sinks, [id](const auto& entry) { return entry.first == id; });
}

// Returns 0 once stopping, which _abort_older reads as nothing to end. Example: with the queue
// holding [open_radio, link A], posting link B leaves [open_radio, link B]; open_radio and
// close_radio entries are never dropped.
std::uint64_t Station::_post(Command command) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(_mtx);
        if (_stop) {
            return 0;
        }
        // The newest destination wins over one not yet started.
        if (is_link_command(command)) {
            std::erase_if(_commands, [](const Command& c) { return is_link_command(c); });
        }
        _commands.push_back(std::move(command));
        number = ++_posted;
    }
    // Notified after the lock is released, so the woken thread does not block straight away on
    // _mtx.
    _cv.notify_all();
    return number;
}

// The station thread saves this count when a bring-up or login begins; every request posted later
// gets a larger number.
std::uint64_t Station::_posted_count() const {
    std::lock_guard lock(_mtx);
    return _posted;
}

// Example: a login begins with 3 requests posted, so _login_after is 3; an unlink posted as
// request 4 ends it, while request 3 or earlier, which caused it, does not.
void Station::_abort_older(std::uint64_t request, bool bring_up) {
    if (request == 0) {
        return;
    }
    // The station thread may already be carrying out this very request: only work that began
    // before it was posted is ended here.
    std::lock_guard lock(_links_lock);
    if (bring_up && _radio && _bringing_up && _bring_up_after < request) {
        _radio->abort_bring_up();
    }
    if (_session && _logging_in && _login_after < request) {
        _session->abort_login();
    }
}

// Opening ends nothing in progress; a second open while the radio is up does nothing.
void Station::open_radio() {
    _post({Command::Kind::open_radio, std::nullopt, LinkReason::user, std::nullopt});
}

void Station::open_radio(settings::Radio radio, settings::Client client) {
    _post({Command::Kind::open_radio, std::nullopt, LinkReason::user,
           std::pair(std::move(radio), std::move(client))});
}

void Station::close_radio() {
    // A bring-up or a login in progress ends now rather than after its time-outs.
    _abort_older(_post({Command::Kind::close_radio, std::nullopt, LinkReason::user, std::nullopt}),
                 true);
}

// bring_up is false: a new target lets a running bring-up finish and is linked from _wanted
// afterwards.
void Station::link(Target target, LinkReason reason) {
    _abort_older(_post({Command::Kind::link, std::move(target), reason, std::nullopt}), false);
}

void Station::unlink(LinkReason reason) {
    _abort_older(_post({Command::Kind::unlink, std::nullopt, reason, std::nullopt}), false);
}

// With no home configured this does nothing.
void Station::link_home(LinkReason reason) {
    if (_options.home) {
        link(*_options.home, reason);
    }
}

// Unlike _abort_older this ends any bring-up or login, whatever request it serves; the flag is set
// first so _post refuses new work and the loop leaves at its next wake.
void Station::stop() {
    {
        std::lock_guard lock(_mtx);
        _stop = true;
    }
    _cv.notify_all();
    std::lock_guard lock(_links_lock);
    if (_radio && _bringing_up) {
        _radio->abort_bring_up();
    }
    if (_session && _logging_in) {
        _session->abort_login();
    }
}

bool Station::_stopping() const {
    std::lock_guard lock(_mtx);
    return _stop;
}

// Returns none when the wait times out; _first_link_done is set once, by _finish_start or at the
// end of _loop.
std::optional<Station::StartResult> Station::first_link(std::chrono::milliseconds wait) {
    std::unique_lock lock(_mtx);
    if (!_cv.wait_for(lock, wait, [this] { return _first_link_done; })) {
        return std::nullopt;
    }
    return _start;
}

Station::Snapshot Station::snapshot() const {
    std::lock_guard lock(_emit_lock);
    return _state;
}

// The names are the keys the caller sees; the client's beats are left out during a login, since
// its threads may still be waiting for the server.
std::vector<std::pair<std::string, std::uint64_t>> Station::heartbeats() const {
    std::vector<std::pair<std::string, std::uint64_t>> beats;
    std::lock_guard lock(_links_lock);
    if (_radio && _radio->state() == RadioSerial::State::CONNECTED) {
        beats.emplace_back("ft5d-rx", _radio->rx_heartbeat.count());
        beats.emplace_back("ft5d-tx", _radio->tx_heartbeat.count());
        // While the port is being reopened the poll thread is busy with that, not stuck.
        if (_radio->port_open()) {
            beats.emplace_back("ft5d-poll", _radio->poll_heartbeat.count());
        }
    }
    if (_session && !_logging_in) {
        auto& client = _session->client();
        beats.emplace_back("ysf-tx", client.tx_heartbeat.count());
        beats.emplace_back("ysf-timer", client.timer_heartbeat.count());
    }
    return beats;
}

// The deadline is read once before waiting; any wake with a command, or from a timeout, goes round
// again and reads a fresh one.
void Station::_loop() {
    while (true) {
        std::optional<Command> command;
        {
            std::unique_lock lock(_mtx);
            // _home_due runs here with _mtx held, so it and what it calls may take _emit_lock and
            // _links_lock but never _mtx.
            const auto due = _home_due();
            const auto ready = [this] { return _stop || !_commands.empty(); };
            if (due) {
                _cv.wait_until(lock, *due, ready);
            } else {
                _cv.wait(lock, ready);
            }
            if (_stop) {
                break;
            }
            if (!_commands.empty()) {
                command = std::move(_commands.front());
                _commands.pop_front();
            }
        }
        if (command) {
            _run(*command);
        } else {
            // A wake without a command is the timeout, or a spurious wake; _check_home tests the
            // deadline again.
            _check_home();
        }
    }
    // Unlink comes before close, so the reflector's server hears the unlink while the radio still
    // exists.
    _unlink(LinkReason::user);
    _close_radio();
    std::lock_guard lock(_mtx);
    // A start never settled is reported as stopped, so a first_link waiter is released.
    if (!_first_link_done) {
        _first_link_done = true;
        _start.outcome = Start::stopped;
    }
    _cv.notify_all();
}

void Station::_run(const Command& command) {
    switch (command.kind) {
    case Command::Kind::open_radio:
        // New settings are applied only while the radio is down; with the radio up they are
        // ignored and the open does nothing.
        if (command.settings && !_radio_up()) {
            _options.radio = command.settings->first;
            _options.client = command.settings->second;
            std::lock_guard lock(_emit_lock);
            _state.radio_model = _options.radio.model;
        }
        _open_radio();
        break;
    case Command::Kind::close_radio:
        // Clearing _wanted stops a later open from relinking the old target.
        _wanted.reset();
        _unlink(LinkReason::user);
        _close_radio();
        break;
    case Command::Kind::link:
        // The target is kept even while the radio is down; _open_radio links it after a successful
        // bring-up.
        _wanted = command.target;
        _wanted_reason = command.reason;
        if (_radio_up()) {
            _link(*command.target, command.reason);
        }
        break;
    case Command::Kind::unlink:
        _wanted.reset();
        _unlink(command.reason);
        break;
    }
}

// Up means a radio is stored and its bring-up has finished.
bool Station::_radio_up() const {
    std::lock_guard lock(_links_lock);
    return _radio && !_bringing_up;
}

// Only the first outcome counts; later calls return at once.
void Station::_finish_start(Start outcome, std::string message) {
    std::lock_guard lock(_mtx);
    if (_first_link_done) {
        return;
    }
    _first_link_done = true;
    _start = {outcome, std::move(message)};
    _cv.notify_all();
}

void Station::_open_radio() {
    if (_radio_up()) {
        return;
    }
    _set_radio(RadioState::connecting);
    auto radio = assembly::make_radio_serial(_options.radio, _options.radio_timing);
    radio->on_link_change = [this](bool up) { _on_radio_link(up); };
    _give_radio_reports(*radio);
    RadioSerial& r = *radio;
    // Saved before storing the radio, so only requests posted after this count as newer than the
    // bring-up.
    const std::uint64_t posted = _posted_count();
    {
        std::lock_guard lock(_links_lock);
        _radio = std::move(radio);
        _bringing_up = true;
        _bring_up_after = posted;
    }
    // A stop or a close asked before the radio was stored above found nothing to end: end it now.
    if (_stopping() || _close_asked()) {
        r.abort_bring_up();
    }
    // A failure while stopping or closing is the expected end of an aborted bring-up: radio off
    // and start stopped, with no error event.
    try {
        r.open();
        r.connect_room();
    } catch (const std::exception& e) {
        const std::string message = e.what();
        const bool aborted = _stopping() || _close_asked();
        std::unique_ptr<RadioSerial> failed;
        {
            // The radio is taken out under the lock and closed outside it, so heartbeats() and
            // stop() do not wait on the close.
            std::lock_guard lock(_links_lock);
            _bringing_up = false;
            failed = std::move(_radio);
        }
        failed->close();
        failed.reset();
        if (aborted) {
            _set_radio(RadioState::off);
            _finish_start(Start::stopped, {});
            return;
        }
        LOG_ERROR("RADIO no se pudo conectar: {}", message);
        _set_radio(RadioState::failed, message);
        _emit_error(message);
        _finish_start(Start::radio_failed, message);
        return;
    }
    {
        std::lock_guard lock(_links_lock);
        _bringing_up = false;
    }
    _report_radio_info(r);
    _set_radio(RadioState::linked);
    // _wanted was set by a link run before this open, or by an earlier session that a close did
    // not clear.
    if (_wanted) {
        _link(*_wanted, _wanted_reason);
    } else if (!_link_pending()) {
        // A link asked for meanwhile is part of the start: it reports the outcome.
        _finish_start(Start::ok, {});
    }
}

// Scans the whole queue; any queued close, in any position, counts.
bool Station::_close_asked() const {
    std::lock_guard lock(_mtx);
    return std::any_of(_commands.begin(), _commands.end(),
                       [](const Command& c) { return c.kind == Command::Kind::close_radio; });
}

// Called at bring-up, and again by _drop_session, to bring the radio's reports back to the station
// once a session no longer handles them.
void Station::_give_radio_reports(RadioSerial& radio) {
    radio.on_ptt_change = [this](bool active) { _on_ptt(active); };
    radio.on_radio_callsign_update = [this](const std::string& callsign,
                                            const std::string& serial) {
        _on_callsign(callsign, serial);
    };
    // Without a bridge nothing is sent; the frames are only counted for the over's record.
    radio.on_radio_frame = [this](std::span<const std::uint8_t>) { _on_lone_frame(); };
}

// The model is refreshed even without radio_info; the radio_info event is sent only when info
// exists.
void Station::_report_radio_info(const RadioSerial& radio) {
    const auto info = radio.radio_info.load();
    std::lock_guard lock(_emit_lock);
    _state.radio_model = model_of(radio);
    if (info) {
        _state.info = info;
        Event event;
        event.kind = Event::Kind::radio_info;
        event.info = info;
        _emit_locked(std::move(event));
    }
}

// Closing with no radio does nothing; an open lone over is ended first, so its record closes
// before the radio goes.
void Station::_close_radio() {
    std::unique_ptr<RadioSerial> radio;
    {
        std::lock_guard lock(_links_lock);
        radio = std::move(_radio);
    }
    if (!radio) {
        return;
    }
    _end_lone_over();
    try {
        radio->close();
    } catch (const std::exception& e) {
        LOG_DEBUG("RADIO error al cerrar (ignorado): {}", e.what());
    }
    // The destructor joins the link's threads: after it no report can arrive.
    radio.reset();
    _set_radio(RadioState::off);
}

// The previous session is always dropped first, so at most one session exists.
void Station::_link(const Target& target, LinkReason reason) {
    _unlink(reason);
    if (_stopping()) {
        return;
    }
    LOG_INFO("Enlazando con {} ({} {}:{})", text::escape(target.name),
             ysf_client::protocol_name(target.link.protocol), text::escape(target.link.host),
             target.link.port);
    _linked_at = std::chrono::steady_clock::now();
    std::uint64_t number = 0;
    {
        std::lock_guard lock(_emit_lock);
        // Session numbers start at 1 and go up by one per link; the callback below captures its
        // number so reports from an older session can be told apart.
        number = ++_session_number;
        _current_session = number;
        _last_traffic = _linked_at;
    }
    _set_reflector(ReflectorState::connecting, target, reason);
    _end_lone_over();

    std::string error;
    try {
        // _link is reached only with the radio up (_run, _open_radio after success, _check_home
        // through _home_due), so this pointer is set.
        RadioSerial* radio = nullptr;
        {
            std::lock_guard lock(_links_lock);
            radio = _radio.get();
        }
        auto session = std::make_unique<assembly::ReflectorSession>(
            _options.client, *radio, target.link, [this](bool active) { _on_ptt(active); },
            [this](const std::string& callsign, const std::string& serial) {
                _on_callsign(callsign, serial);
            },
            _options.tuning);
        // Set before the login: no voice flows until then.
        session->bridge().set_on_over_start([this](const OverRecord& o) { _on_over(o, true); });
        session->bridge().set_on_over_end([this](const OverRecord& o) { _on_over(o, false); });
        session->client().on_link_change = [this, number](bool up) {
            _on_client_link(number, up);
        };
        assembly::ReflectorSession& stored = *session;
        // The same pattern as the bring-up: save the count, store the session, then end the login
        // at once if a stop or a newer destination or close is already queued.
        const std::uint64_t posted = _posted_count();
        {
            std::lock_guard lock(_links_lock);
            _session = std::move(session);
            _logging_in = true;
            _login_after = posted;
        }
        // A request that came before the session was stored found no login to end.
        if (_stopping() || _link_pending()) {
            stored.abort_login();
        }
        stored.connect();
    } catch (const std::exception& e) {
        // A socket that cannot be created, a server reply that cannot be decoded, a bad setting.
        error = e.what();
    }
    {
        std::lock_guard lock(_links_lock);
        // Cleared on success and on failure alike, so stop() no longer aborts it and heartbeats()
        // reports the client again.
        _logging_in = false;
    }
    if (!error.empty()) {
        LOG_ERROR("YSF: error al conectar con {}: {}", text::escape(target.name),
                  text::escape(error));
        _drop_session();
        _set_reflector(ReflectorState::none, target, reason);
        _emit_error(error);
        _finish_start(Start::link_failed, error);
        return;
    }
    // A superseded link gets no final reflector state, since the queued request will replace it,
    // but the start is still settled ok.
    const bool superseded = _stopping() || _link_pending();
    {
        // The link may have come up during the login (reported then) or not at all.
        std::lock_guard lock(_emit_lock);
        // The state is set only while this session is current and still connecting; a report
        // during login already settled it. _links_lock nested inside _emit_lock keeps the declared
        // lock order.
        if (_current_session == number && _state.reflector == ReflectorState::connecting &&
            !superseded) {
            bool up = false;
            {
                std::lock_guard links(_links_lock);
                up = _session && _session->client().is_connected();
            }
            _apply_reflector_locked(up ? ReflectorState::linked : ReflectorState::no_answer,
                                    target, reason);
        }
    }
    _finish_start(Start::ok, {});
}

// A queued close also counts, since it ends any link.
bool Station::_link_pending() const {
    std::lock_guard lock(_mtx);
    return std::any_of(_commands.begin(), _commands.end(), [](const Command& c) {
        return is_link_command(c) || c.kind == Command::Kind::close_radio;
    });
}

void Station::_unlink(LinkReason reason) {
    // Resetting _linked_at makes the home deadline count from the unlink too.
    _linked_at = std::chrono::steady_clock::now();
    std::optional<Target> left;
    {
        std::lock_guard lock(_emit_lock);
        // Zeroed before the session is dropped, so late reports from the dying session no longer
        // count.
        _current_session = 0;
        left = _state.target;
    }
    // A state event is sent only when a session existed; unlinking twice leaves no second event.
    if (_drop_session()) {
        LOG_INFO("Desenlazado de {}", left ? text::escape(left->name) : std::string("—"));
        _set_reflector(ReflectorState::none, left, reason);
    }
}

bool Station::_drop_session() {
    std::unique_ptr<assembly::ReflectorSession> session;
    RadioSerial* radio = nullptr;
    {
        std::lock_guard lock(_links_lock);
        session = std::move(_session);
        radio = _radio.get();
    }
    if (!session) {
        return false;
    }
    // The radio's reports come back to the station; the server hears the unlink.
    session->disconnect(nullptr, nullptr);
    if (radio) {
        // The reports are restored before the session is destroyed.
        _give_radio_reports(*radio);
    }
    session.reset();
    return true;
}

// Example: traffic at t=0 s, linked at t=180 s, home_after 600 s: due at t=780 s. None when there
// is no home, no delay, the link is already home or the radio is down.
std::optional<std::chrono::steady_clock::time_point> Station::_home_due() const {
    if (!_options.home || !_options.home_after || _at_home() || !_radio_up()) {
        return std::nullopt;
    }
    std::lock_guard lock(_emit_lock);
    if (_over_in_progress) {
        // The over's end is traffic too: look again after it.
        return std::chrono::steady_clock::now() + *_options.home_after;
    }
    return std::max(_last_traffic, _linked_at) + *_options.home_after;
}

bool Station::_at_home() const {
    std::lock_guard lock(_emit_lock);
    return _wanted_home;
}

void Station::_check_home() {
    const auto due = _home_due();
    // Returns when the deadline has moved, for example because of traffic since the wait began.
    if (!due || std::chrono::steady_clock::now() < *due) {
        return;
    }
    LOG_INFO("Sin actividad: vuelvo a {}", text::escape(_options.home->name));
    // Setting _wanted makes a later reopen of the radio link home as well.
    _wanted = _options.home;
    _wanted_reason = LinkReason::timer;
    _link(*_options.home, LinkReason::timer);
}

}  // namespace station
