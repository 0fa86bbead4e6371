/*
 * A bounded FIFO of events guarded by one mutex, with one condition variable that wakes readers.
 * push appends at the back and, when the queue is full, first removes the oldest event and counts
 * it; pop waits up to its time-out for an event. close is final: later pushes are ignored, while
 * events already queued can still be popped.
 */
#include "station/event_queue.h"

#include <algorithm>

namespace station {

// A capacity of 0 is raised to 1, so each push keeps at least the newest event.
EventQueue::EventQueue(std::size_t capacity) : _capacity(std::max<std::size_t>(capacity, 1)) {}

void EventQueue::push(const Event& event) {
    {
        std::lock_guard lock(_mtx);
        if (_closed) {
            return;
        }
        // With capacity 3 holding a, b, c, pushing d drops a, raises the count to 1 and leaves b,
        // c, d.
        if (_events.size() >= _capacity) {
            _events.pop_front();
            ++_dropped;
        }
        _events.push_back(event);
    }
    // The notify comes after the lock is released, so the woken reader does not block at once on
    // the mutex.
    _cv.notify_one();
}

std::optional<Event> EventQueue::pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mtx);
    _cv.wait_for(lock, timeout, [this] { return _closed || !_events.empty(); });
    // This covers both a time-out and a closed, empty queue; a closed queue that still holds
    // events goes on handing them out.
    if (_events.empty()) {
        return std::nullopt;
    }
    Event event = std::move(_events.front());
    _events.pop_front();
    return event;
}

void EventQueue::close() {
    {
        std::lock_guard lock(_mtx);
        _closed = true;
    }
    _cv.notify_all();
}

bool EventQueue::closed() const {
    std::lock_guard lock(_mtx);
    return _closed;
}

std::uint64_t EventQueue::dropped() const {
    std::lock_guard lock(_mtx);
    return _dropped;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(_mtx);
    return _events.size();
}

}  // namespace station
