#include "app/notifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/config.h"
#include "common/log.h"
#include "common/unique_fd.h"

namespace {

// The service manager's notification protocol: each message is one datagram of KEY=VALUE lines
// to the unix socket named in NOTIFY_SOCKET, a path, or with a leading '@' a name in the abstract
// namespace. Sent from a socket of its own each time, as the protocol allows: messages are rare
// and no descriptor is held in between. Returns 0 with no socket named, a negative errno on a
// failure.
int notify_service_manager(const std::string& message) {
    const char* named = std::getenv("NOTIFY_SOCKET");
    if (named == nullptr || *named == '\0') {
        return 0;
    }
    const std::string_view name(named);
    if (name.front() != '/' && name.front() != '@') {
        return -EAFNOSUPPORT;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.size() >= sizeof addr.sun_path) {
        return -E2BIG;
    }
    std::memcpy(addr.sun_path, name.data(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (name.front() == '@') {
        addr.sun_path[0] = '\0';  // abstract: the name is exactly its bytes, no terminator
    } else {
        ++length;
    }
    const unique_fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return -errno;
    }
    const ssize_t sent = ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&addr), length);
    if (sent < 0) {
        return -errno;
    }
    return 0;
}

// The watchdog time the service manager asked for, in microseconds; 0 when it asked for none or
// asked another process (WATCHDOG_PID names the process meant).
std::uint64_t watchdog_usec() {
    auto number = [](const char* text, auto& out) {
        if (text == nullptr) {
            return false;
        }
        const std::string_view s(text);
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && end == s.data() + s.size() && !s.empty();
    };
    std::uint64_t usec = 0;
    if (!number(std::getenv("WATCHDOG_USEC"), usec)) {
        return 0;
    }
    if (const char* pid_text = std::getenv("WATCHDOG_PID")) {
        pid_t pid = 0;
        if (!number(pid_text, pid) || pid != ::getpid()) {
            return 0;
        }
    }
    return usec;
}

}  // namespace

Notifier::Notifier(Probe probe, std::chrono::milliseconds hung_after)
    : _probe(std::move(probe)), _hung_after(hung_after) {}

Notifier::~Notifier() = default;

void Notifier::_send(const std::string& message) {
    if (const int r = notify_service_manager(message); r < 0) {
        LOG_DEBUG("Aviso al gestor de servicios falló: {}", std::strerror(-r));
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
    const std::uint64_t usec = watchdog_usec();
    if (usec == 0) {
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
