#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "radio/radio_frames.h"

// The queue of voice waiting for the radio: bounded, fixed storage, no allocation per frame.
namespace radio_tx {

// At most this many voice frames (5 s) wait for the radio; beyond that the oldest is dropped.
inline constexpr std::size_t MAX_TX_BACKLOG = 50;

using Callsign = radio_frames::Callsign;

// One item: a voice frame with the callsign it was queued under, or the end mark.
struct TxItem {
    bool end_mark = false;
    radio_frames::VoiceChannel vch{};
    Callsign callsign;
    // How many discards the queue had seen when the item was taken off it.
    std::uint64_t discards = 0;
};

// Any number of producers, one consumer (the transmit thread).
class TxQueue {
public:
    // Adds a voice frame (cut or zero-filled to 65 bytes). When MAX_TX_BACKLOG frames already
    // wait, the oldest of them is dropped first; returns how many were dropped (0 or 1).
    std::size_t push_voice(std::span<const std::uint8_t> vch, const Callsign& callsign);
    // Adds the end mark; one right behind another adds nothing (the second could end nothing).
    void push_end();
    std::optional<TxItem> try_pop();
    // Waits up to `timeout` for an item; none on time-out or when woken with `stop` true.
    template <class Pred>
    std::optional<TxItem> pop_wait(std::chrono::duration<double> timeout, Pred stop);
    // Empties the queue and counts one discard; returns how many voice frames were dropped.
    std::size_t discard();
    std::uint64_t discards() const;
    void wake();
    // Items waiting (voice frames and end marks), and voice frames alone.
    std::size_t size() const;
    std::size_t frames() const;

private:
    // End marks never follow each other, so at most one stands before each voice frame and one
    // after the last.
    static constexpr std::size_t CAPACITY = 2 * MAX_TX_BACKLOG + 2;

    TxItem& at(std::size_t i) { return _ring[(_head + i) % CAPACITY]; }
    void push_back(const TxItem& item);
    TxItem pop_front();
    void drop_oldest_voice();

    mutable std::mutex _mtx;
    std::condition_variable _cv;
    std::array<TxItem, CAPACITY> _ring{};
    std::size_t _head = 0;
    std::size_t _count = 0;
    std::size_t _voice = 0;
    std::uint64_t _discards = 0;
};

template <class Pred>
std::optional<TxItem> TxQueue::pop_wait(std::chrono::duration<double> timeout, Pred stop) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(_mtx);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    _cv.wait_until(lock, deadline, [&] { return _count > 0 || stop(); });
    if (_count == 0 || stop()) {
        return std::nullopt;
    }
    return pop_front();
}

}  // namespace radio_tx
