/*
 * Every report ends in _emit_locked, which stamps the next sequence number, the time and the
 * current radio and reflector state onto the event and calls each sink while _emit_lock is held,
 * so all sinks see events in seq order. Link callbacks arrive on their own threads. In this file,
 * _links_lock (radio and session pointers) and _emit_lock are each taken on their own and never
 * held together. With no session, PTT and frame callbacks build the lone over record here instead
 * of the bridge.
 */
#include "station/station.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "common/log.h"
#include "common/text.h"

namespace station {

// What the station reports: its state changes and events, in order, to every sink; the radio's
// and the client's reports as they arrive on the link threads; and the record of a radio over
// made while no reflector session exists.

void Station::_emit_locked(Event event) {
    // The caller holds _emit_lock. The counter starts at zero, so the first event gets seq 1.
    event.seq = ++_state.seq;
    event.time = std::chrono::system_clock::now();
    event.radio = _state.radio;
    event.reflector = _state.reflector;
    // A reflector event keeps the target its caller passed. On a change to none, that is the link
    // just dropped. Every other kind gets the current target.
    if (event.kind != Event::Kind::reflector) {
        event.target = _state.target;
    }
    for (const auto& [id, sink] : _sinks) {
        sink(event);
    }
}

void Station::_emit_error(const std::string& message) {
    std::lock_guard lock(_emit_lock);
    Event event;
    event.kind = Event::Kind::error;
    event.message = message;
    _emit_locked(std::move(event));
}

void Station::_set_radio(RadioState state, std::string message) {
    std::lock_guard lock(_emit_lock);
    // An unchanged state without a message emits nothing. A message, such as the reason for a
    // failure, forces an event even when the state repeats.
    if (_state.radio == state && message.empty()) {
        return;
    }
    _state.radio = state;
    Event event;
    event.kind = Event::Kind::radio;
    event.message = std::move(message);
    _emit_locked(std::move(event));
}

void Station::_set_reflector(ReflectorState state, std::optional<Target> target,
                             LinkReason reason) {
    std::lock_guard lock(_emit_lock);
    _apply_reflector_locked(state, std::move(target), reason);
}

void Station::_apply_reflector_locked(ReflectorState state, std::optional<Target> target,
                                      LinkReason reason) {
    _state.reflector = state;
    // None clears the stored target, but the event below still carries the passed target so sinks
    // learn what was unlinked.
    _state.target = state == ReflectorState::none ? std::nullopt : target;
    _state.reason = reason;
    // True only while linking or linked to exactly the configured home target. None, no target or
    // no home option all give false.
    _wanted_home =
        state != ReflectorState::none && target && _options.home && *target == *_options.home;
    Event event;
    event.kind = Event::Kind::reflector;
    event.target = std::move(target);
    event.reason = reason;
    _emit_locked(std::move(event));
}

void Station::_on_radio_link(bool up) {
    {
        std::lock_guard lock(_emit_lock);
        // Reports that arrive after the radio was switched off are dropped, so a late link
        // callback cannot move the state away from off.
        if (_state.radio == RadioState::off) {
            return;
        }
    }
    if (!up) {
        LOG_WARNING("RADIO enlace perdido: reconectando");
        _set_radio(RadioState::reconnecting);
        return;
    }
    RadioSerial* radio = nullptr;
    {
        // Only the pointer is read under _links_lock. The info report runs outside it, and before
        // the linked event, so radio_info precedes linked.
        std::lock_guard lock(_links_lock);
        radio = _radio.get();
    }
    if (radio) {
        _report_radio_info(*radio);
    }
    _set_radio(RadioState::linked);
}

void Station::_on_client_link(std::uint64_t session, bool up) {
    std::lock_guard lock(_emit_lock);
    // Callbacks from an earlier session, or ones that arrive after unlinking, are stale and
    // ignored.
    if (session != _current_session || _state.reflector == ReflectorState::none) {
        return;
    }
    const auto state = up ? ReflectorState::linked : ReflectorState::relinking;
    // Only a real change emits. Target and reason are kept from the current state.
    if (state != _state.reflector) {
        _apply_reflector_locked(state, _state.target, _state.reason);
    }
}

void Station::_on_over(const OverRecord& over, bool start) {
    std::lock_guard lock(_emit_lock);
    _last_traffic = std::chrono::steady_clock::now();
    _over_in_progress = start;
    Event event;
    event.kind = start ? Event::Kind::over_start : Event::Kind::over_end;
    event.over = over;
    _emit_locked(std::move(event));
    if (!start) {
        // The station thread may be waiting for the quiet time to begin.
        _cv.notify_all();
    }
}

void Station::_on_ptt(bool active) {
    {
        std::lock_guard lock(_emit_lock);
        Event event;
        event.kind = Event::Kind::ptt;
        event.active = active;
        _emit_locked(std::move(event));
    }
    // With a session the bridge tracks the over; only without one does the station record it
    // itself.
    bool lone = false;
    {
        std::lock_guard lock(_links_lock);
        lone = !_session;
    }
    if (!lone) {
        return;  // the bridge records the over
    }
    if (active) {
        _start_lone_over();
    } else {
        _end_lone_over();
    }
}

void Station::_on_callsign(const std::string& callsign, const std::string& serial) {
    std::lock_guard lock(_emit_lock);
    // Without a session only the radio reports callsigns: it names the talker of its own over.
    if (_lone_over && !text::all_blank(callsign)) {
        _lone_over->talker = std::string(text::trim(callsign));
    }
    Event event;
    event.kind = Event::Kind::callsign;
    event.callsign = callsign;
    event.serial = serial;
    _emit_locked(std::move(event));
}

// A radio over while no reflector session exists: nothing goes anywhere, but the over happened
// and is recorded as not sent.

void Station::_start_lone_over() {
    std::string talker;
    {
        std::lock_guard lock(_links_lock);
        if (_radio) {
            // The talker is the radio's reported YSF callsign, else the configured source
            // callsign, both trimmed.
            talker = std::string(text::trim(_radio->ysf_callsign.load()));
        }
    }
    if (talker.empty()) {
        talker = std::string(text::trim(_options.client.callsigns.source));
    }
    std::lock_guard lock(_emit_lock);
    OverRecord over;
    over.start = std::chrono::system_clock::now();
    over.end = over.start;
    over.direction = OverDirection::radio_to_net;
    over.talker = talker;
    over.sent = false;
    // Frames counted from here by _on_lone_frame become the over's dropped count when it ends.
    _lone_frames = 0;
    _lone_over = over;
    _last_traffic = std::chrono::steady_clock::now();
    _over_in_progress = true;
    Event event;
    event.kind = Event::Kind::over_start;
    event.over = over;
    _emit_locked(std::move(event));
}

void Station::_on_lone_frame() {
    std::lock_guard lock(_emit_lock);
    // Frames that arrive outside a lone over are not counted.
    if (_lone_over) {
        ++_lone_frames;
    }
}

void Station::_end_lone_over() {
    std::lock_guard lock(_emit_lock);
    // A release with no matching key-up is ignored.
    if (!_lone_over) {
        return;
    }
    OverRecord over = *_lone_over;
    _lone_over.reset();
    // max keeps the end from falling before the start if the system clock steps back.
    over.end = std::max(over.start, std::chrono::system_clock::now());
    over.dropped = _lone_frames;
    over.how = OverEnd::end_mark;
    LOG_INFO("BRIDGE: fin de pasada de {} ({}) — sin reflector, {} frames no enviados",
             text::escape(over.talker), direction_text(over.direction), over.dropped);
    _last_traffic = std::chrono::steady_clock::now();
    _over_in_progress = false;
    Event event;
    event.kind = Event::Kind::over_end;
    event.over = over;
    _emit_locked(std::move(event));
}

}  // namespace station
