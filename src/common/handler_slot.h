#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace handler_slot {

// A value that one thread replaces while others read it. Every read returns a whole copy, the old
// value or the new one, never a mixture.
template <class T>
class SharedValue {
public:
    SharedValue() = default;
    explicit SharedValue(T value) : _value(std::move(value)) {}
    SharedValue(const SharedValue&) = delete;
    SharedValue& operator=(const SharedValue&) = delete;

    T load() const {
        std::lock_guard lock(_mtx);
        return _value;
    }
    void store(T value) {
        {
            std::lock_guard lock(_mtx);
            std::swap(_value, value);
        }
        // The old value (now in `value`) is destroyed outside the lock.
    }
    SharedValue& operator=(T value) {
        store(std::move(value));
        return *this;
    }

private:
    mutable std::mutex _mtx;
    T _value{};
};

template <class Signature>
class HandlerSlot;

// A callback slot. Assigning replaces the handler as a whole; a call runs the handler that was in
// place when the call began, even while another thread replaces it. An empty slot is skipped.
// get() returns the current handler so that a caller can chain its own in front of it:
//     auto previous = link.on_ptt_change.get();
//     link.on_ptt_change = [previous](bool on) { notify(on); if (previous) previous(on); };
template <class... Args>
class HandlerSlot<void(Args...)> {
public:
    using Function = std::function<void(Args...)>;

    HandlerSlot() = default;
    HandlerSlot(const HandlerSlot&) = delete;
    HandlerSlot& operator=(const HandlerSlot&) = delete;

    HandlerSlot& operator=(Function fn) {
        auto next = fn ? std::make_shared<const Function>(std::move(fn)) : nullptr;
        std::lock_guard lock(_mtx);
        _fn.swap(next);
        return *this;
    }
    HandlerSlot& operator=(std::nullptr_t) { return *this = Function{}; }

    // The current handler, empty when unset.
    Function get() const {
        auto fn = snapshot();
        return fn ? *fn : Function{};
    }
    explicit operator bool() const { return snapshot() != nullptr; }

    // Calls the handler if one is set; returns whether one was.
    bool operator()(Args... args) const {
        auto fn = snapshot();
        if (!fn) {
            return false;
        }
        (*fn)(std::forward<Args>(args)...);
        return true;
    }

private:
    std::shared_ptr<const Function> snapshot() const {
        std::lock_guard lock(_mtx);
        return _fn;
    }

    mutable std::mutex _mtx;
    std::shared_ptr<const Function> _fn;
};

// A flag whose setting wakes every wait on it at once. A latched event stays set for good:
// clear() no longer clears it.
class Event {
public:
    void set() { raise(false); }
    void latch() { raise(true); }
    // Clears the flag unless it is latched; returns whether the flag is now clear.
    bool clear() {
        std::lock_guard lock(_mtx);
        if (!_latched) {
            _flag.store(false);
        }
        return !_latched;
    }
    bool is_set() const { return _flag.load(); }

    // Sleeps until `deadline` or until the flag is set; returns whether it is set.
    template <class Clock, class Duration>
    bool wait_until(const std::chrono::time_point<Clock, Duration>& deadline) const {
        std::unique_lock lock(_mtx);
        return _cv.wait_until(lock, deadline, [this] { return _flag.load(); });
    }
    bool wait_for(std::chrono::duration<double> timeout) const {
        return wait_until(std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    }

private:
    void raise(bool latch) {
        {
            std::lock_guard lock(_mtx);
            _latched = _latched || latch;
            _flag.store(true);
        }
        _cv.notify_all();
    }

    mutable std::mutex _mtx;
    mutable std::condition_variable _cv;
    std::atomic<bool> _flag{false};
    bool _latched = false;
};

}  // namespace handler_slot
