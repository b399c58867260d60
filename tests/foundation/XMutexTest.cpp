#include "foundation/XMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/XSpinLock.h"

namespace {

// Increments a plain counter under the lock from several threads; any lost update shows.
template <typename Lock>
int64_t hammer(Lock &lock, int threads, int iterations) {
    int64_t counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < iterations; ++i) {
                lock.lock();
                ++counter;
                lock.unlock();
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    return counter;
}

}  // namespace

class XMutexContention : public ::testing::TestWithParam<std::tuple<XMutex::Contention, int>> {};

TEST_P(XMutexContention, ExcludesEveryOtherThread) {
    const auto [contention, threads] = GetParam();
    XMutex mutex(contention);
    EXPECT_EQ(hammer(mutex, threads, 50000), int64_t{threads} * 50000);
}

INSTANTIATE_TEST_SUITE_P(, XMutexContention,
                         ::testing::Combine(::testing::Values(XMutex::Contention::Sleep,
                                                              XMutex::Contention::YieldOnly),
                                            ::testing::Values(2, 4)),
                         [](const auto &info) {
                             const bool sleeps =
                                 std::get<0>(info.param) == XMutex::Contention::Sleep;
                             return std::string(sleeps ? "Sleep" : "YieldOnly") +
                                    std::to_string(std::get<1>(info.param)) + "Threads";
                         });

// Long critical sections push waiters past the spin phase onto the semaphore, so the
// sleeper registration and the unlocker's wake-up are exercised, not just the spin.
TEST(XMutex, SleepersAreWokenByUnlock) {
    XMutex mutex;
    int64_t counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                XMutexLocker locker(mutex);
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                ++counter;
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    EXPECT_EQ(counter, 800);
}

TEST(XMutex, TryLockFailsAtOnceWhileHeld) {
    for (auto contention : {XMutex::Contention::Sleep, XMutex::Contention::YieldOnly}) {
        XMutex mutex(contention);
        mutex.lock();
        bool taken = true;
        std::thread([&] { taken = mutex.tryLock(); }).join();
        EXPECT_FALSE(taken);
        mutex.unlock();
        std::thread([&] { taken = mutex.tryLock(); }).join();
        EXPECT_TRUE(taken);
        mutex.unlock();
        // A failed try-lock registered no sleeper: unlocking posts nothing that a later
        // contended lock would consume as a stale wake-up, so this stays correct.
        EXPECT_EQ(hammer(mutex, 2, 10000), 20000);
    }
}

TEST(XMutexDeathTest, UnlockOfAFreeMutexAborts) {
    XMutex mutex;
    EXPECT_DEATH(mutex.unlock(), "not held");
    mutex.lock();
    mutex.unlock();
    EXPECT_DEATH(mutex.unlock(), "not held");
}

TEST(XSpinLock, ExcludesEveryOtherThread) {
    XSpinLock lock;
    EXPECT_EQ(hammer(lock, 4, 50000), 200000);
}

TEST(XSpinLockGuard, ReleasesOnceAndIgnoresANullLock) {
    XSpinLock lock;
    {
        XSpinLockGuard guard(&lock);
        guard.unlock();
        XSpinLockGuard again(&lock);  // would spin for ever had the first guard not released
    }
    XSpinLockGuard none(nullptr);
    none.unlock();
    XSpinLockGuard after(&lock);
}
