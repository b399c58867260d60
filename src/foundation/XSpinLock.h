#pragma once

#include <atomic>
#include <cstdint>

// The raw spin lock on one word (0 free, 1 held), for structures that embed the word itself.
void xSpinLockAcquire(std::atomic<uint64_t> &word);
inline void xSpinLockRelease(std::atomic<uint64_t> &word) {
    word.store(0, std::memory_order_release);
}

// The spin-lock object embedded in the engine's shared objects; hold it only for a few
// instructions, never across a call that may block.
class XSpinLock {
public:
    XSpinLock() = default;
    XSpinLock(const XSpinLock &) = delete;
    XSpinLock &operator=(const XSpinLock &) = delete;

    void lock() { xSpinLockAcquire(word_); }
    void unlock() { xSpinLockRelease(word_); }

private:
    std::atomic<uint64_t> word_{0};
};

// Holds an XSpinLock from construction until unlock() or destruction. A guard on a null lock
// does nothing.
class XSpinLockGuard {
public:
    explicit XSpinLockGuard(XSpinLock *lock) : lock_(lock), held_(lock != nullptr) {
        if (lock_) {
            lock_->lock();
        }
    }
    ~XSpinLockGuard() { unlock(); }
    XSpinLockGuard(const XSpinLockGuard &) = delete;
    XSpinLockGuard &operator=(const XSpinLockGuard &) = delete;

    void unlock() {
        if (held_) {
            held_ = false;
            lock_->unlock();
        }
    }

private:
    XSpinLock *lock_;
    bool held_;
};
