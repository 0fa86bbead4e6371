#pragma once

// Heap allocations counted per thread, for the measuring programs: include this header in exactly
// one source file of a program; it replaces the global operator new and delete of that program.
//
// Each thread counts its own allocations in a slot of its own, and writes its current name beside
// the count at every allocation, so a thread named after its start (as the link threads are) is
// found under that name, and a slot stays readable after its thread has ended.

#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace alloc_count {

struct Slot {
    std::atomic<std::uint64_t> count{0};
    std::array<std::atomic<char>, 16> name{};
};

inline constexpr std::size_t MAX_THREADS = 256;
inline std::array<Slot, MAX_THREADS> g_slots;
inline std::atomic<std::size_t> g_used{0};
inline thread_local Slot* t_slot = nullptr;

inline void count() {
    if (t_slot == nullptr) {
        const std::size_t index = g_used.fetch_add(1);
        if (index >= MAX_THREADS) {
            return;
        }
        t_slot = &g_slots[index];
    }
    char name[16] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    for (std::size_t i = 0; i < sizeof name; ++i) {
        t_slot->name[i].store(name[i], std::memory_order_relaxed);
    }
    t_slot->count.fetch_add(1, std::memory_order_relaxed);
}

// Allocations so far by every thread (living or ended) that last allocated under this name.
inline std::uint64_t of_thread(const char* name) {
    std::uint64_t total = 0;
    const std::size_t used = std::min(g_used.load(), MAX_THREADS);
    for (std::size_t i = 0; i < used; ++i) {
        char slot_name[16] = {};
        for (std::size_t c = 0; c + 1 < sizeof slot_name; ++c) {
            slot_name[c] = g_slots[i].name[c].load(std::memory_order_relaxed);
        }
        if (std::strcmp(slot_name, name) == 0) {
            total += g_slots[i].count.load();
        }
    }
    return total;
}

// Allocations so far by the calling thread.
inline std::uint64_t here() {
    return t_slot ? t_slot->count.load() : 0;
}

inline void* allocate(std::size_t size) {
    count();
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace alloc_count

void* operator new(std::size_t size) {
    return alloc_count::allocate(size);
}
void* operator new[](std::size_t size) {
    return alloc_count::allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
