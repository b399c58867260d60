#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

// Adaptive mutex: one compare-and-swap when free; when held, up to kXSpinReads re-reads on a
// multi-processor machine, then sleep on a semaphore (or, for YieldOnly, yield and retry).
// A woken thread competes for the lock again; there is no hand-over.
class XMutex {
public:
    enum class Contention { Sleep, YieldOnly };

    explicit XMutex(Contention contention = Contention::Sleep);
    ~XMutex();
    XMutex(const XMutex &) = delete;
    XMutex &operator=(const XMutex &) = delete;

    void lock() {
        uint64_t free = 0;
        if (!state_.compare_exchange_strong(free, kLocked, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            acquire(Attempt::Wait);
        }
    }
    // Never spins, sleeps or registers as a sleeper.
    bool tryLock() { return acquire(Attempt::Try); }
    // Aborts when the mutex is not held.
    void unlock() {
        uint64_t heldWithoutSleepers = kLocked;
        if (!state_.compare_exchange_strong(heldWithoutSleepers, 0, std::memory_order_release,
                                            std::memory_order_relaxed)) {
            unlockContended();
        }
    }

private:
    enum class Attempt { Wait, Try };
    static constexpr uint64_t kLocked = 0x80000000u;

    bool acquire(Attempt attempt);
    void unlockContended();
    void sleep();

    // Bit 31: held. Below it: the number of threads registered to sleep on semaphore_.
    std::atomic<uint64_t> state_{0};
    const bool hasSemaphore_;
    sem_t semaphore_;
};

// Scoped lock of an XMutex.
class XMutexLocker {
public:
    explicit XMutexLocker(XMutex &mutex) : mutex_(mutex) { mutex_.lock(); }
    ~XMutexLocker() { mutex_.unlock(); }
    XMutexLocker(const XMutexLocker &) = delete;
    XMutexLocker &operator=(const XMutexLocker &) = delete;

private:
    XMutex &mutex_;
};
