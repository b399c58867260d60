#include "foundation/XWakeEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/XMutex.h"

TEST(XWakeEvent, SignalBeforeTheWaitIsKept) {
    XMutex mutex;
    XWakeEvent event;
    event.signal();
    XMutexLocker locker(mutex);
    event.wait(mutex);  // returns at once; hangs (and times out) if the signal was lost
    SUCCEED();
}

TEST(XWakeEvent, SignalsBeforeAWaitCollapseIntoOne) {
    XMutex mutex;
    XWakeEvent event;
    std::atomic<bool> signalledAgain{false};
    event.signal();
    event.signal();
    event.signal();
    mutex.lock();
    event.wait(mutex);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        signalledAgain = true;
        event.signal();
    });
    event.wait(mutex);  // the three earlier signals are spent: this one needs the late signal
    EXPECT_TRUE(signalledAgain);
    mutex.unlock();
    late.join();
}

// The event used as a condition variable: a producer hands items to a worker that sleeps while
// nothing is queued. A lost wake-up leaves the worker asleep and the test hangs.
TEST(XWakeEvent, WorkerSeesEveryItem) {
    XMutex mutex;
    XWakeEvent event;
    int queued = 0;
    int consumed = 0;
    constexpr int kItems = 20000;
    std::thread worker([&] {
        XMutexLocker locker(mutex);
        while (consumed < kItems) {
            while (queued == 0) {
                event.wait(mutex);
            }
            consumed += queued;
            queued = 0;
        }
    });
    for (int i = 0; i < kItems; ++i) {
        {
            XMutexLocker locker(mutex);
            ++queued;
        }
        event.signal();
    }
    worker.join();
    EXPECT_EQ(consumed, kItems);
}
