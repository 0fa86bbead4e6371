#include "radio/tx_queue.h"

#include <algorithm>

namespace radio_tx {

// Needs _mtx.
void TxQueue::push_back(const TxItem& item) {
    _ring[(_head + _count) % CAPACITY] = item;
    ++_count;
    if (!item.end_mark) {
        ++_voice;
    }
}

// Needs _mtx and an item.
TxItem TxQueue::pop_front() {
    TxItem item = _ring[_head];
    _head = (_head + 1) % CAPACITY;
    --_count;
    if (!item.end_mark) {
        --_voice;
    }
    item.discards = _discards;
    return item;
}

// Needs _mtx and a voice frame waiting. The oldest voice frame is first, or second behind an end
// mark; an end mark that then stands before another is dropped with it.
void TxQueue::drop_oldest_voice() {
    if (at(0).end_mark) {
        at(1) = at(0);
        _head = (_head + 1) % CAPACITY;
        --_count;
        --_voice;
        if (_count >= 2 && at(1).end_mark) {
            pop_front();
        }
    } else {
        pop_front();
        if (_count >= 2 && at(0).end_mark && at(1).end_mark) {
            pop_front();
        }
    }
}

std::size_t TxQueue::push_voice(std::span<const std::uint8_t> vch, const Callsign& callsign) {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(_mtx);
        if (_voice >= MAX_TX_BACKLOG) {
            drop_oldest_voice();
            dropped = 1;
        }
        TxItem item;
        std::copy_n(vch.begin(), std::min(vch.size(), item.vch.size()), item.vch.begin());
        item.callsign = callsign;
        push_back(item);
    }
    _cv.notify_one();
    return dropped;
}

void TxQueue::push_end() {
    {
        std::lock_guard lock(_mtx);
        if (_count > 0 && at(_count - 1).end_mark) {
            return;
        }
        TxItem item;
        item.end_mark = true;
        push_back(item);
    }
    _cv.notify_one();
}

std::optional<TxItem> TxQueue::try_pop() {
    std::lock_guard lock(_mtx);
    if (_count == 0) {
        return std::nullopt;
    }
    return pop_front();
}

std::size_t TxQueue::discard() {
    std::lock_guard lock(_mtx);
    const std::size_t dropped = _voice;
    _head = 0;
    _count = 0;
    _voice = 0;
    ++_discards;
    return dropped;
}

std::uint64_t TxQueue::discards() const {
    std::lock_guard lock(_mtx);
    return _discards;
}

void TxQueue::wake() {
    // Taking the lock orders this wake after a waiter's last test of its condition.
    { std::lock_guard lock(_mtx); }
    _cv.notify_all();
}

std::size_t TxQueue::size() const {
    std::lock_guard lock(_mtx);
    return _count;
}

std::size_t TxQueue::frames() const {
    std::lock_guard lock(_mtx);
    return _voice;
}

}  // namespace radio_tx
