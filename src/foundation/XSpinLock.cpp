/*
 * Waits with relaxed reads until the word is 0, yielding after kXSpinReads pauses, or on every
 * read on one processor. It then tries one compare-and-swap to 1 and waits again if that fails.
 */
#include "foundation/XSpinLock.h"

#include <sched.h>

#include "foundation/XAtomic.h"

void xSpinLockAcquire(std::atomic<uint64_t> &word) {
    const bool spin = xIsMultiProcessor();
    for (;;) {
        int reads = 0;
        while (word.load(std::memory_order_relaxed) != 0) {
            if (!spin || ++reads > kXSpinReads) {
                sched_yield();
                reads = 0;
            } else {
                xSpinPause();
            }
        }
        uint64_t expected = 0;
        if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
            return;
        }
    }
}
