#pragma once

#include <atomic>
#include <cstdint>

// A counter that a worker loop bumps on every turn, so that a supervisor can tell a thread that
// is stuck from one that is only idle: an idle loop still turns at its own pace.
class Heartbeat {
public:
    void beat() noexcept { _count.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t count() const noexcept { return _count.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> _count{0};
};
