#pragma once

#include <atomic>
#include <cstdint>

// Full-barrier atomic helpers and the process-wide multi-processor flag.

inline bool xCompareAndSwap(std::atomic<uint64_t> &word, uint64_t expected, uint64_t desired) {
    return word.compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
}

// Returns the value before the addition.
inline uint64_t xFetchAndAdd(std::atomic<uint64_t> &word, uint64_t delta) {
    return word.fetch_add(delta, std::memory_order_seq_cst);
}

// True when two or more processors are online, read once at start-up. Spinning is pointless
// without a second processor to release the lock, so every spin loop checks this first.
bool xIsMultiProcessor();

// Re-reads of a contended word before a lock yields or sleeps.
inline constexpr int kXSpinReads = 1000;

// Between two re-reads of a contended word: lets the other hyper-thread run and keeps the
// cache line from bouncing.
inline void xSpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
