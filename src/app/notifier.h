#pragma once

// Tells the service manager how the program is: READY once, STATUS lines, and the watchdog ping.
// The ping is sent only while every watched worker thread shows progress, so a hung radio or
// network thread stops it and the service manager restarts the program. Without a notification
// socket (not run as a notify service) every call does nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>


class Notifier {
public:
    // The heartbeats to watch, by thread name, read afresh at every check (the network session
    // may be replaced in between).
    using Probe = std::function<std::vector<std::pair<std::string, std::uint64_t>>()>;

    // A thread whose heartbeat has not moved for `hung_after` counts as hung.
    explicit Notifier(Probe probe, std::chrono::milliseconds hung_after = std::chrono::seconds(30));
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void ready();
    // Sends the line when it differs from the last one sent.
    void status(const std::string& line);
    // Says that the program is stopping.
    void stopping();
    // How often to call watchdog_tick(): half the service manager's watchdog time; none when it
    // asked for no watchdog.
    std::optional<std::chrono::microseconds> watchdog_interval() const;
    // Pings the watchdog when every watched thread has made progress. The program's main thread
    // calls it between its waits for a stop signal, so no thread exists only for the watchdog.
    void watchdog_tick();

private:
    bool _threads_alive();
    static void _send(const std::string& message);

    Probe _probe;
    const std::chrono::milliseconds _hung_after;
    std::mutex _status_lock;
    std::string _last_status;
    std::map<std::string, std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> _seen;
    std::string _hung_reported;
};
