// Heap accounting for a benchmark program: every operator new of the process,
// shared libraries included, counted by the block's usable size. Replaces the
// global operator new and delete, so include it in exactly one source file of
// the program.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ledgra::bench {

// The bytes the heap holds now, and the most it has held since `heap_peak`
// was last set (a benchmark sets it to `heap_now` before what it measures).
inline std::atomic<int64_t> heap_now{0};
inline std::atomic<int64_t> heap_peak{0};

inline void* counted(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    int64_t now = heap_now += static_cast<int64_t>(malloc_usable_size(p));
    for (int64_t peak = heap_peak.load(); now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
    }
    return p;
}

inline void uncounted(void* p) {
    if (!p) return;
    heap_now -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace ledgra::bench

void* operator new(size_t n) { return ledgra::bench::counted(n); }
void* operator new[](size_t n) { return ledgra::bench::counted(n); }
void operator delete(void* p) noexcept { ledgra::bench::uncounted(p); }
void operator delete[](void* p) noexcept { ledgra::bench::uncounted(p); }
void operator delete(void* p, size_t) noexcept { ledgra::bench::uncounted(p); }
void operator delete[](void* p, size_t) noexcept { ledgra::bench::uncounted(p); }
