#include "app/notifier.h"

#include <systemd/sd-daemon.h>

#include "common/config.h"
#include "common/log.h"

Notifier::Notifier(Probe probe, std::chrono::milliseconds hung_after)
    : _probe(std::move(probe)), _hung_after(hung_after) {}

Notifier::~Notifier() = default;

void Notifier::_send(const std::string& message) {
    // unset_environment 0: the variables stay for a child or a second call.
    const int r = ::sd_notify(0, message.c_str());
    if (r < 0) {
        LOG_DEBUG("sd_notify falló: {}", r);
    }
}

void Notifier::ready() {
    _send("READY=1");
}

void Notifier::status(const std::string& line) {
    std::lock_guard lock(_status_lock);
    if (line == _last_status) {
        return;
    }
    _last_status = line;
    _send("STATUS=" + line);
}

void Notifier::stopping() {
    _send("STOPPING=1");
}

std::optional<std::chrono::microseconds> Notifier::watchdog_interval() const {
    std::uint64_t usec = 0;
    if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(usec / 2);
}

void Notifier::watchdog_tick() {
    if (_threads_alive()) {
        _send("WATCHDOG=1");
    }
}

bool Notifier::_threads_alive() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::uint64_t>> beats;
    if (_probe) {
        beats = _probe();
    }
    std::map<std::string, std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> seen;
    std::string hung;
    for (const auto& [name, count] : beats) {
        auto it = _seen.find(name);
        auto entry = std::pair(count, now);
        if (it != _seen.end() && it->second.first == count) {
            entry.second = it->second.second;
            if (now - entry.second >= _hung_after) {
                hung += hung.empty() ? name : ", " + name;
            }
        }
        seen.emplace(name, entry);
    }
    _seen = std::move(seen);
    if (hung != _hung_reported) {
        if (!hung.empty()) {
            LOG_ERROR("Sin avance en {}: dejo de avisar al watchdog", hung);
        }
        _hung_reported = hung;
    }
    return hung.empty();
}
