/*
 * Replaces the global operator new and delete forms so that each allocation adds the usable size
 * of its block to a running total, and each release subtracts it. A peak is raised whenever the
 * total climbs above it. ResetPeak takes a baseline of the current total, and PeakSinceReset
 * returns the peak minus that baseline. The counters are relaxed atomics, so allocations from any
 * thread are counted.
 */
#include "memory_meter.hpp"

#include <malloc.h>  // malloc_usable_size

#include <atomic>  // counters shared with any thread
#include <cstdlib>
#include <new>

namespace peers {
namespace {
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};
std::atomic<std::size_t> g_base{0};

void* Allocate(std::size_t size) {
    // A zero-byte request asks malloc for one byte, so a non-null pointer comes back.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    std::size_t now = g_current.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                      malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    // Raises the peak only while the new total exceeds it. On failure, compare_exchange_weak
    // reloads peak, so the loop retries against the latest value.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    // Subtracts the same usable size that Allocate added for this block, keeping the total
    // balanced.
    g_current.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

void ResetPeak() {
    g_base = g_current.load();
    g_peak = g_current.load();
}

std::size_t PeakSinceReset() {
    return g_peak.load() - g_base.load();
}

}  // namespace peers

void* operator new(std::size_t size) {
    return peers::Allocate(size);
}
void* operator new[](std::size_t size) {
    return peers::Allocate(size);
}
void operator delete(void* p) noexcept {
    peers::Release(p);
}
void operator delete[](void* p) noexcept {
    peers::Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    peers::Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    peers::Release(p);
}
