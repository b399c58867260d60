#pragma once

class XMutex;

// One-waiter wake-up event that pairs with an XMutex like a condition variable. One signal wakes
// one wait; a signal while nobody waits stays pending for the next wait, and several signals
// before a wait collapse into one. A wait may also end spuriously (a signal to the thread), so
// callers re-check their condition after every wait.
class XWakeEvent {
public:
    XWakeEvent();
    ~XWakeEvent();
    XWakeEvent(const XWakeEvent &) = delete;
    XWakeEvent &operator=(const XWakeEvent &) = delete;

    // The caller holds mutex; it is released while sleeping and held again on return.
    // Only the owning thread waits.
    void wait(XMutex &mutex);
    // Any thread.
    void signal();

private:
    const int fd_;  // eventfd, immutable after construction
};
