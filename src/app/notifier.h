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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/handler_slot.h"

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
    // Starts pinging when the service manager asked for a watchdog; the interval is half of its.
    void start_watchdog();

private:
    void _watchdog_loop(std::chrono::microseconds interval);
    bool _threads_alive();
    static void _send(const std::string& message);

    Probe _probe;
    const std::chrono::milliseconds _hung_after;
    std::mutex _status_lock;
    std::string _last_status;
    std::map<std::string, std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> _seen;
    std::string _hung_reported;
    handler_slot::Event _stop;
    std::jthread _thread;
};
