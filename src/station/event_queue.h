#pragma once

// A subscriber's own queue of station events: pushing never blocks, and when the queue is full
// the oldest event is dropped and counted, so a slow reader loses old news rather than holding up
// the station or the voice path.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "station/station_events.h"

namespace station {

class EventQueue {
public:
    explicit EventQueue(std::size_t capacity);

    void push(const Event& event);
    // The oldest event waiting; none after `timeout` or once closed and empty.
    std::optional<Event> pop(std::chrono::milliseconds timeout);
    // Wakes every reader; later pushes are ignored.
    void close();
    bool closed() const;
    // Events dropped because the queue was full.
    std::uint64_t dropped() const;
    std::size_t size() const;

private:
    const std::size_t _capacity;
    mutable std::mutex _mtx;
    std::condition_variable _cv;
    std::deque<Event> _events;
    std::uint64_t _dropped = 0;
    bool _closed = false;
};

}  // namespace station
