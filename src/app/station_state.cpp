/*
 * Turns station events into the dashboard's state and JSON, and fans each change out to stream
 * subscribers. apply() routes an event to set_radio, set_reflector, over_start or over_end; each
 * updates fields under _mtx and, only when something changed, calls publish, which pushes one
 * Event into every live Subscription while _mtx is still held. The lock order is
 * StationState::_mtx, then a Subscription's _mtx, and no Subscription method takes StationState's
 * lock. Subscriptions are held only as weak_ptr, so a client that drops its shared_ptr stops
 * receiving. heard_json and status_json serialize after releasing the lock.
 */
#include "app/station_state.h"

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "net/ysf_client.h"

namespace {

using nlohmann::json;

// Whole seconds only, because to_time_t drops the fraction: a time of 12:00:00.9 prints with
// T12:00:00Z. The 20 characters and terminator fit in the 32-byte buffer.
std::string iso_utc(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// status_line tests for "reconectando" by its exact text, so changing that word here changes the
// line too. The return after the switch covers a value outside the enumerators.
std::string radio_text(station::RadioState state) {
    switch (state) {
    case station::RadioState::off:
        return "cerrada";
    case station::RadioState::connecting:
        return "conectando";
    case station::RadioState::linked:
        return "enlazada";
    case station::RadioState::reconnecting:
        return "reconectando";
    case station::RadioState::failed:
        return "error";
    }
    return "cerrada";
}

// set_reflector treats exactly "enlazado" as link up, so changing that word here stops link_up and
// link_down from being published.
std::string link_text(station::ReflectorState state) {
    switch (state) {
    case station::ReflectorState::none:
        return "desvinculado";
    case station::ReflectorState::connecting:
        return "conectando";
    case station::ReflectorState::linked:
        return "enlazado";
    case station::ReflectorState::no_answer:
        return "sin respuesta";
    case station::ReflectorState::relinking:
        return "caído";
    }
    return "desvinculado";
}

// With ended set, it adds the fields known only afterwards: duration_s is the duration's count
// divided by 1000, so 1500 gives 1.5, and end is the end text, or NOT_SENT_TEXT when the over was
// not sent.
json over_json(const OverRecord& o, bool ended) {
    json j = {
        {"start", iso_utc(o.start)},
        {"talker", o.talker},
        {"gateway", o.gateway},
        {"direction", o.direction == OverDirection::radio_to_net ? "radio_to_net" : "net_to_radio"},
        {"direction_text", std::string(direction_text(o.direction))},
        {"frames", o.frames},
        {"dropped", o.dropped},
    };
    if (ended) {
        j["duration_s"] = static_cast<double>(o.duration().count()) / 1000.0;
        j["end"] = o.sent ? std::string(end_text(o.how)) : std::string(NOT_SENT_TEXT);
        j["sent"] = o.sent;
    }
    return j;
}

json reflector_json(const StationState::Reflector& r) {
    return {{"protocol", r.protocol}, {"host", r.host}, {"port", r.port}, {"room", r.room},
            {"label", r.label},       {"link", r.link}, {"home", r.home}};
}

// Text from outside (callsigns) may hold bytes that are not UTF-8; they become U+FFFD.
std::string dump(const json& j) {
    // Indent -1 gives compact text on one line; ensure_ascii false leaves valid UTF-8 as it is.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Returns nullopt both on timeout and once closed, even if events were queued; the caller tells
// the two apart only through open().
std::optional<StationState::Event> StationState::Subscription::next(
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mtx);
    _cv.wait_for(lock, timeout, [this] { return _closed || !_events.empty(); });
    if (_closed || _events.empty()) {
        return std::nullopt;
    }
    Event e = std::move(_events.front());
    _events.pop_front();
    return e;
}

bool StationState::Subscription::open() const {
    std::lock_guard lock(_mtx);
    return !_closed;
}

// Dropping the queued events makes a waiting next() return nullopt at once; notify_all runs after
// the lock is released.
void StationState::Subscription::close() {
    {
        std::lock_guard lock(_mtx);
        _closed = true;
        _events.clear();
    }
    _cv.notify_all();
}

// Called by publish with StationState's lock held. A full backlog closes the subscription instead
// of dropping events, so a client never sees a stream with gaps: with 256 events unread, the next
// push ends it.
void StationState::Subscription::push(const Event& event) {
    {
        std::lock_guard lock(_mtx);
        if (_closed) {
            return;
        }
        if (_events.size() >= EVENT_BACKLOG) {
            _closed = true;
            _events.clear();
        } else {
            _events.push_back(event);
        }
    }
    _cv.notify_all();
}

// _last_activity is initialised from _started, which is declared before it, so last_activity()
// reports the construction time until the first over.
StationState::StationState(std::optional<station::Target> home, std::string model)
    : _home(std::move(home)),
      _started(std::chrono::steady_clock::now()),
      _radio_model(std::move(model)),
      _last_activity(_started) {}

void StationState::apply(const station::Event& event) {
    using Kind = station::Event::Kind;
    switch (event.kind) {
    case Kind::radio:
    case Kind::radio_info: {
        // Copied under the lock and released before set_radio, which takes _mtx itself; std::mutex
        // is not recursive. A non-blank model in the event replaces it.
        std::string model;
        {
            std::lock_guard lock(_mtx);
            model = _radio_model;
        }
        if (event.info && !text::all_blank(event.info->model)) {
            model = std::string(text::trim(event.info->model));
        }
        set_radio(radio_text(event.radio), model);
        // A radio event with a nonzero seq stops here; radio_info and a radio event with seq 0
        // also refresh the reflector.
        if (event.kind == Kind::radio && event.seq != 0) {
            break;
        }
        // The first event a subscriber gets is the whole state: the reflector too.
        [[fallthrough]];
    }
    case Kind::reflector: {
        Reflector shown;
        shown.link = link_text(event.reflector);
        // With ReflectorState none, shown keeps its defaults: empty protocol, which status_line
        // reads as no reflector, and home true.
        if (event.target && event.reflector != station::ReflectorState::none) {
            const auto& t = *event.target;
            shown.protocol = std::string(ysf_client::protocol_name(t.link.protocol));
            shown.host = t.link.host;
            shown.port = t.link.port;
            shown.room = t.link.room;
            shown.label = t.name;
            // False when no home destination was configured.
            shown.home = _home && t == *_home;
        }
        set_reflector(shown);
        break;
    }
    case Kind::over_start:
        over_start(event.over);
        break;
    case Kind::over_end:
        over_end(event.over);
        break;
    case Kind::ptt:
    case Kind::callsign:
    case Kind::error:
        break;
    }
}

// Publishing only on a change keeps repeated radio events off the streams.
void StationState::set_radio(const std::string& state, const std::string& model) {
    std::lock_guard lock(_mtx);
    if (state == _radio_state && model == _radio_model) {
        return;
    }
    _radio_state = state;
    _radio_model = model;
    publish("radio", dump({{"state", state}, {"model", model}}));
}

// Only link, label, host, port and room decide whether anything changed. link_up or link_down
// follows the reflector event only when the link crosses into or out of "enlazado": "conectando"
// to "enlazado" sends reflector, then link_up.
void StationState::set_reflector(const Reflector& reflector) {
    std::lock_guard lock(_mtx);
    const bool was_up = _reflector.link == "enlazado";
    if (reflector.link == _reflector.link && reflector.label == _reflector.label &&
        reflector.host == _reflector.host && reflector.port == _reflector.port &&
        reflector.room == _reflector.room) {
        return;
    }
    _reflector = reflector;
    publish("reflector", dump(reflector_json(_reflector)));
    const bool up = _reflector.link == "enlazado";
    if (up != was_up) {
        publish(up ? "link_up" : "link_down", dump(reflector_json(_reflector)));
    }
}

// _talking holds this over until over_end clears it; status_json shows it without its ended
// fields.
void StationState::over_start(const OverRecord& over) {
    std::lock_guard lock(_mtx);
    _talking = over;
    _last_activity = std::chrono::steady_clock::now();
    publish("over_start", dump(over_json(over, false)));
}

// Newest goes to the front and the oldest drops off past HEARD_MAX, so at most 50 overs are kept.
void StationState::over_end(const OverRecord& over) {
    std::lock_guard lock(_mtx);
    _talking.reset();
    _heard.push_front(over);
    if (_heard.size() > HEARD_MAX) {
        _heard.pop_back();
    }
    _last_activity = std::chrono::steady_clock::now();
    publish("over_end", dump(over_json(over, true)));
}

// Takes the live subscriptions and empties the list under _mtx, then closes them after releasing
// it. Subscriptions made by later subscribe() calls are not affected.
void StationState::close_subscriptions() {
    std::vector<std::shared_ptr<Subscription>> open;
    {
        std::lock_guard lock(_mtx);
        for (auto& weak : _subscriptions) {
            if (auto s = weak.lock()) {
                open.push_back(std::move(s));
            }
        }
        _subscriptions.clear();
    }
    for (auto& s : open) {
        s->close();
    }
}

// Made before the lock is taken, so allocation stays outside it. Expired entries are pruned here;
// publish only skips them.
std::shared_ptr<StationState::Subscription> StationState::subscribe() {
    auto s = std::make_shared<Subscription>();
    std::lock_guard lock(_mtx);
    std::erase_if(_subscriptions, [](const auto& weak) { return weak.expired(); });
    _subscriptions.push_back(s);
    return s;
}

void StationState::publish(const std::string& name, const std::string& data) {
    // Called with _mtx held: each push takes the client's own lock for a copy, nothing more.
    const Event event{name, data};
    for (const auto& weak : _subscriptions) {
        if (auto s = weak.lock()) {
            s->push(event);
        }
    }
}

// talking is null while no over is in progress; uptime is measured under the lock and converted
// after it is released.
std::string StationState::status_json() const {
    std::unique_lock lock(_mtx);
    json j = {
        {"radio", {{"state", _radio_state}, {"model", _radio_model}}},
        {"reflector", reflector_json(_reflector)},
        {"talking", _talking ? over_json(*_talking, false) : json(nullptr)},
    };
    const auto uptime = std::chrono::steady_clock::now() - _started;
    lock.unlock();
    j["uptime_s"] = std::chrono::duration_cast<std::chrono::seconds>(uptime).count();
    return dump(j);
}

// Serializes a copy of the list, newest first, so the JSON is built without holding _mtx.
std::string StationState::heard_json() const {
    std::deque<OverRecord> heard;
    {
        std::lock_guard lock(_mtx);
        heard = _heard;
    }
    json list = json::array();
    for (const auto& o : heard) {
        list.push_back(over_json(o, true));
    }
    return dump({{"heard", list}});
}

// A radio state "enlazada" with protocol P and label Lab gives "Radio enlazada, P Lab enlazado";
// "reconectando" is phrased as "Reconectando la radio".
std::string StationState::status_line() const {
    std::lock_guard lock(_mtx);
    std::string line =
        _radio_state == "reconectando" ? "Reconectando la radio" : "Radio " + _radio_state;
    if (_reflector.protocol.empty()) {
        line += ", sin reflector";
    } else {
        line += ", " + _reflector.protocol + " " + _reflector.label + " " + _reflector.link;
    }
    return line;
}

StationState::Reflector StationState::reflector() const {
    std::lock_guard lock(_mtx);
    return _reflector;
}

// over_start and over_end both move this time forward.
std::chrono::steady_clock::time_point StationState::last_activity() const {
    std::lock_guard lock(_mtx);
    return _last_activity;
}
