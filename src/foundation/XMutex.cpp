#include "foundation/XMutex.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "foundation/XAtomic.h"

namespace {
[[noreturn]] void fail(const char *what) {
    perror(what);
    abort();
}
}  // namespace

XMutex::XMutex(Contention contention) : hasSemaphore_(contention == Contention::Sleep) {
    if (!hasSemaphore_) {
        return;
    }
    // sem_init on an unshared semaphore cannot run short of a kernel resource; a failure here
    // means the system is broken, which the retry of other platforms could not mend either.
    if (sem_init(&semaphore_, 0, 0) != 0) {
        fail("XMutex: sem_init");
    }
}

XMutex::~XMutex() {
    if (hasSemaphore_) {
        sem_destroy(&semaphore_);
    }
}

bool XMutex::acquire(Attempt attempt) {
    const bool spin = xIsMultiProcessor();
    uint64_t state = state_.load(std::memory_order_relaxed);
    int counter = 0;
    for (;;) {
        if (!(state & kLocked)) {
            if (state_.compare_exchange_weak(state, state | kLocked, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return true;
            }
        } else if (attempt == Attempt::Try) {
            return false;
        } else if (spin && counter < kXSpinReads) {
            ++counter;
            xSpinPause();
            state = state_.load(std::memory_order_relaxed);
            continue;
        } else if (!hasSemaphore_) {
            sched_yield();
            state = state_.load(std::memory_order_relaxed);
            counter = 0;
            continue;
        } else if (state_.compare_exchange_weak(state, state + 1, std::memory_order_relaxed,
                                                std::memory_order_relaxed)) {
            sleep();
            state = state_.load(std::memory_order_relaxed);
            counter = 0;
            continue;
        }
        // A compare-and-swap lost a race; the failed exchange has re-read the state.
        if (counter++ > kXSpinReads) {
            sched_yield();
            state = state_.load(std::memory_order_relaxed);
            counter = 0;
        }
    }
}

void XMutex::sleep() {
    while (sem_wait(&semaphore_) != 0) {
        if (errno != EINTR) {
            fail("XMutex: sem_wait");
        }
    }
}

void XMutex::unlockContended() {
    uint64_t state = state_.fetch_and(~kLocked, std::memory_order_release);
    if (!(state & kLocked)) {
        fputs("XMutex: unlock of a mutex that is not held\n", stderr);
        abort();
    }
    if (!hasSemaphore_) {
        return;
    }
    state &= ~kLocked;
    do {
        // Another locker will signal on its own unlock; with no sleepers there is nobody to wake.
        if ((state & kLocked) || state == 0) {
            return;
        }
    } while (!state_.compare_exchange_weak(state, state - 1, std::memory_order_relaxed,
                                           std::memory_order_relaxed));
    if (sem_post(&semaphore_) != 0) {
        fail("XMutex: sem_post");
    }
}
