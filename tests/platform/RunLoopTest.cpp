/*
 * Tests RunLoop, an event loop that runs posted blocks, timers and file descriptor callbacks, and
 * exposes one descriptor so another loop can embed it. runOnce makes one pass, waiting at most the
 * given time, and returns a count the tests treat as the work it handled; run keeps going until
 * stop. The runUntil helper drives runOnce in 10 ms steps against a deadline, so a broken loop
 * fails a test instead of hanging it. The tests cover the order of blocks posted from many threads
 * and from nested loops, timer spacing and cancelling, stop, fd sources, and the readiness of
 * fd().
 */
#include "platform/RunLoop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/TemporaryFolder.h"

using platform::RunLoop;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool isReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    // A zero timeout makes poll only check readiness; a result of 1 means the descriptor has input
    // right now.
    return ::poll(&entry, 1, 0) == 1;
}

// Runs the loop until done() or a deadline, so that a broken loop fails instead of hanging.
template <class Predicate>
bool runUntil(RunLoop &loop, Predicate done, std::chrono::milliseconds limit = 5s) {
    auto deadline = Clock::now() + limit;
    // done is checked before each pass, so a condition that already holds runs no pass at all.
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        loop.runOnce(10ms);
    }
    return true;
}

}  // namespace

TEST(RunLoopTest, PostedBlocksRunInOrderPerThreadAcrossThreads) {
    RunLoop loop;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    // Posters never touch seen; every write happens inside a block run on runner.
    std::vector<std::pair<int, int>> seen;  // touched only by the loop's thread
    std::thread runner([&] { loop.run(); });

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                loop.post([&seen, t, i] { seen.emplace_back(t, i); });
            }
        });
    }
    for (auto &poster : posters) {
        poster.join();
    }
    // The stop request is itself posted, so it runs after every block the joined posters queued.
    loop.post([&] { loop.stop(); });
    runner.join();

    ASSERT_EQ(seen.size(), size_t{kThreads * kPerThread});
    std::vector<int> next(kThreads, 0);
    // Blocks from different threads may interleave, but each thread's indices must appear as 0, 1,
    // 2 and so on, with none missing.
    for (auto [thread, index] : seen) {
        ASSERT_EQ(index, next[thread]) << "thread " << thread;
        ++next[thread];
    }
}

// A block that runs a nested loop (a menu, a modal dialog) must see the blocks queued behind it
// in order, and the outer loop must carry on with what follows.
TEST(RunLoopTest, NestedLoopInsideABlockKeepsFifoOrder) {
    RunLoop loop;
    std::vector<std::string> order;
    bool innerDone = false;
    loop.post([&] {
        order.push_back("A begins");
        // A's nested runUntil must run B and C while A is still on the stack; if that stalls, the
        // 2 s limit turns it into a failure.
        EXPECT_TRUE(runUntil(
            loop, [&] { return innerDone; }, 2s))
            << "blocks behind A stalled";
        order.push_back("A ends");
        // E is posted after A's nested loop ends, so it must come after everything queued earlier.
        loop.post([&] { order.push_back("E"); });
    });
    loop.post([&] { order.push_back("B"); });
    loop.post([&] {
        order.push_back("C");
        innerDone = true;
    });
    loop.post([&] { order.push_back("D"); });

    ASSERT_TRUE(runUntil(loop, [&] { return order.size() == 6; }));
    // D may run inside A's nested loop or after it; everything else is fixed.
    auto aEnds = std::find(order.begin(), order.end(), "A ends");
    // With "A ends" taken out, the sequence is the same on every run; only its position varies,
    // depending on whether D ran inside the nested loop.
    std::vector<std::string> withoutAEnds(order.begin(), aEnds);
    withoutAEnds.insert(withoutAEnds.end(), aEnds + 1, order.end());
    EXPECT_EQ(withoutAEnds, (std::vector<std::string>{"A begins", "B", "C", "D", "E"}));
    // A distance above 2 means A begins, B and C all came before A ended.
    EXPECT_GT(aEnds - order.begin(), 2) << "A ended before C ran";
}

TEST(RunLoopTest, RepeatingTimerFiresAtItsSpacingAndStopsWhenCancelled) {
    RunLoop loop;
    constexpr auto kFirst = 30ms;
    constexpr auto kInterval = 40ms;
    std::vector<Clock::time_point> fires;
    RunLoop::TimerId id = 0;
    auto start = Clock::now();
    // id is captured by reference, so the callback reads the value assigned after addTimer returns
    // and cancels its own timer from inside its fifth call.
    id = loop.addTimer(kFirst, kInterval, [&] {
        fires.push_back(Clock::now());
        if (fires.size() == 5) {
            loop.cancelTimer(id);
        }
    });
    ASSERT_TRUE(runUntil(loop, [&] { return fires.size() == 5; }));
    // Waiting three intervals would allow at least two more fires if the cancel had not worked.
    loop.runOnce(3 * kInterval);  // a cancelled timer stays silent
    ASSERT_EQ(fires.size(), 5u);

    for (size_t k = 0; k < fires.size(); ++k) {
        // Fire k is due at 30 + 40k ms after start, that is 30, 70, 110, 150 and 190 ms.
        auto due = start + kFirst + k * kInterval;
        // Never early; late only by scheduling noise (generous for sanitizer builds).
        EXPECT_GE(fires[k], due - 1ms) << "fire " << k;
        EXPECT_LE(fires[k], due + 150ms) << "fire " << k;
    }
}

TEST(RunLoopTest, OneShotTimerFiresOnceAndCancelledTimerNever) {
    RunLoop loop;
    int oneShot = 0;
    int cancelled = 0;
    int zeroDelay = 0;
    // An interval of 0 makes a one-shot timer; the zero-delay timer must also fire once and not
    // repeatedly.
    loop.addTimer(10ms, 0ms, [&] { ++oneShot; });
    loop.addTimer(0ms, 0ms, [&] { ++zeroDelay; });
    RunLoop::TimerId doomed = loop.addTimer(20ms, 5ms, [&] { ++cancelled; });
    loop.cancelTimer(doomed);
    // Cancelling the same id a second time must be accepted without effect.
    loop.cancelTimer(doomed);  // twice is harmless

    auto deadline = Clock::now() + 120ms;
    while (Clock::now() < deadline) {
        loop.runOnce(10ms);
    }
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(zeroDelay, 1);
    EXPECT_EQ(cancelled, 0);
    // After 120 ms of passes every wakeup must have been read, so fd() polls as not readable.
    EXPECT_FALSE(isReadable(loop.fd())) << "an idle loop must have nothing to wake it";
}

TEST(RunLoopTest, StopFromAnotherThreadEndsRun) {
    RunLoop loop;
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(30ms);
        loop.stop();
    });
    loop.run();
    returned = true;
    stopper.join();
    EXPECT_TRUE(returned);
}

TEST(RunLoopTest, StopBeforeRunEndsTheNextRunAndStopsOnlyTheInnermost) {
    RunLoop loop;
    loop.stop();
    // A stop before run is remembered and ends the next run at once.
    loop.run();  // returns at once instead of hanging

    std::vector<std::string> order;
    loop.post([&] {
        // This stop is posted from inside the outer block, so it ends only the inner run; the
        // outer run then carries on and runs the block posted afterwards, which stops it.
        loop.post([&] { loop.stop(); });
        loop.run();
        order.push_back("inner returned");
        loop.post([&] {
            order.push_back("outer still running");
            loop.stop();
        });
    });
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string>{"inner returned", "outer still running"}));
}

TEST(RunLoopTest, FdSourceReportsReadinessUntilRemoved) {
    RunLoop loop;
    int fds[2];
    // Non-blocking ends make a read with no data return at once instead of stalling the loop.
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    std::string received;
    auto source = loop.addFdSource(fds[0], RunLoop::kReadable, [&](uint32_t events) {
        EXPECT_TRUE(events & RunLoop::kReadable);
        char buffer[16];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    ASSERT_TRUE(source.ok()) << source.error();

    std::thread writer([&] { ASSERT_EQ(::write(fds[1], "ping", 4), 4); });
    // The write finishes before the loop runs, so the readiness is already there at the first
    // pass.
    writer.join();
    ASSERT_TRUE(runUntil(loop, [&] { return received == "ping"; }));

    loop.removeFdSource(source.value());
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    // After removal the new byte stays unread, and runOnce reports nothing handled within 50 ms.
    EXPECT_EQ(loop.runOnce(50ms), 0);
    EXPECT_EQ(received, "ping");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(RunLoopTest, FdSourceOnARegularFileIsAnError) {
    TemporaryFolder folder;
    TemporaryFolder::write(folder / "plain", "x");
    int fd = ::open((folder / "plain").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RunLoop loop;
    auto source = loop.addFdSource(fd, RunLoop::kReadable, [](uint32_t) {});
    EXPECT_FALSE(source.ok());
    // A regular file must be refused with an error containing "cannot watch".
    EXPECT_NE(source.error().find("cannot watch"), std::string::npos) << source.error();
    ::close(fd);
}

// The embedding contract: fd() is readable exactly while work is pending, a non-blocking pass
// does a bounded amount and leaves the rest signalled, and a drained loop is not readable (an
// unread eventfd would make an embedding notifier spin).
TEST(RunLoopTest, PollableFdTracksPendingWorkForEmbedding) {
    RunLoop loop;
    EXPECT_FALSE(isReadable(loop.fd()));

    constexpr int kBlocks = 500;
    int ran = 0;
    // 500 blocks make it visible whether a single runOnce(0ms) stops short of the whole queue.
    for (int i = 0; i < kBlocks; ++i) {
        loop.post([&] { ++ran; });
    }
    EXPECT_TRUE(isReadable(loop.fd()));
    int passes = 0;
    // The cap of 1000 passes keeps a loop whose fd stays readable from spinning the test forever.
    while (isReadable(loop.fd()) && passes < 1000) {
        int handled = loop.runOnce(0ms);
        EXPECT_LT(handled, kBlocks) << "one pass must not drain an unbounded queue";
        ++passes;
    }
    EXPECT_EQ(ran, kBlocks);
    EXPECT_GT(passes, 1);
    EXPECT_FALSE(isReadable(loop.fd()));

    bool fired = false;
    loop.addTimer(5ms, 0ms, [&] { fired = true; });
    ASSERT_TRUE(runUntil(loop, [&] { return fired; }));
    // After the one-shot timer fires, its expiry must be consumed so fd() goes quiet again.
    EXPECT_FALSE(isReadable(loop.fd())) << "an expired timerfd must be read";
}

TEST(RunLoopTest, CurrentIsPerThreadAndMainOnTheMainThread) {
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    RunLoop *other = nullptr;
    RunLoop *otherAgain = nullptr;
    std::thread([&] {
        other = &RunLoop::current();
        // Two calls on one thread must give the same loop, and it must differ from main.
        otherAgain = &RunLoop::current();
    }).join();
    EXPECT_NE(other, &RunLoop::main());
    EXPECT_EQ(other, otherAgain);
}
