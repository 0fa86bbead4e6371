#include "app/station_state.h"

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string iso_utc(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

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
        j["end"] = std::string(end_text(o.how));
    }
    return j;
}

json reflector_json(const StationState::Reflector& r) {
    return {{"protocol", r.protocol}, {"host", r.host}, {"port", r.port}, {"room", r.room},
            {"label", r.label},       {"link", r.link}, {"home", r.home}};
}

// Text from outside (callsigns) may hold bytes that are not UTF-8; they become U+FFFD.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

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

void StationState::Subscription::close() {
    {
        std::lock_guard lock(_mtx);
        _closed = true;
        _events.clear();
    }
    _cv.notify_all();
}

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

StationState::StationState()
    : _started(std::chrono::steady_clock::now()), _last_activity(_started) {}

void StationState::set_radio(const std::string& state, const std::string& model) {
    std::lock_guard lock(_mtx);
    if (state == _radio_state && model == _radio_model) {
        return;
    }
    _radio_state = state;
    _radio_model = model;
    publish("radio", dump({{"state", state}, {"model", model}}));
}

void StationState::set_reflector(const Reflector& reflector) {
    std::lock_guard lock(_mtx);
    const bool was_up = _reflector.link == "enlazado";
    _reflector = reflector;
    publish("reflector", dump(reflector_json(_reflector)));
    const bool up = _reflector.link == "enlazado";
    if (up != was_up) {
        publish(up ? "link_up" : "link_down", dump(reflector_json(_reflector)));
    }
}

void StationState::set_link(const std::string& link) {
    std::lock_guard lock(_mtx);
    if (link == _reflector.link) {
        return;
    }
    const bool was_up = _reflector.link == "enlazado";
    _reflector.link = link;
    publish("reflector", dump(reflector_json(_reflector)));
    const bool up = link == "enlazado";
    if (up != was_up) {
        publish(up ? "link_up" : "link_down", dump(reflector_json(_reflector)));
    }
}

void StationState::over_start(const OverRecord& over) {
    std::lock_guard lock(_mtx);
    _talking = over;
    _last_activity = std::chrono::steady_clock::now();
    publish("over_start", dump(over_json(over, false)));
}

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

std::string StationState::status_line() const {
    std::lock_guard lock(_mtx);
    std::string line =
        _radio_state == "reconectando" ? "Reconectando la radio" : "Radio " + _radio_state;
    if (_reflector.protocol.empty()) {
        line += ", sin reflector";
    } else {
        line += ", " + _reflector.label + " " + _reflector.link;
    }
    return line;
}

StationState::Reflector StationState::reflector() const {
    std::lock_guard lock(_mtx);
    return _reflector;
}

std::chrono::steady_clock::time_point StationState::last_activity() const {
    std::lock_guard lock(_mtx);
    return _last_activity;
}
