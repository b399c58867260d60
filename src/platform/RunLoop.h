#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/Result.h"

namespace platform {

// An event loop for one thread: posted blocks, timers and file-descriptor sources over epoll, with
// an eventfd for wake-ups and one timerfd per timer. An idle loop sleeps in epoll_wait and makes no
// wake-ups.
//
// Every method may be called from any thread; blocks, timers and sources run on the thread that
// runs the loop, one at a time, never with the loop's lock held. Blocks may run a nested loop
// (runOnce or run from inside a block); callers that must not be re-entered say so.
class RunLoop {
public:
    using Block = std::function<void()>;
    // Gets the ready events (kReadable, kWritable, kHangup, kError).
    using FdHandler = std::function<void(uint32_t events)>;
    using TimerId = uint64_t;
    using SourceId = uint64_t;
    using Duration = std::chrono::nanoseconds;

    static constexpr uint32_t kReadable = EPOLLIN;
    static constexpr uint32_t kWritable = EPOLLOUT;
    static constexpr uint32_t kHangup = EPOLLHUP | EPOLLRDHUP;
    static constexpr uint32_t kError = EPOLLERR;

    RunLoop();
    // Pending blocks are dropped unrun. Every thread that posts to the loop is done with it.
    ~RunLoop();
    RunLoop(const RunLoop &) = delete;
    RunLoop &operator=(const RunLoop &) = delete;

    // The loop of the process's main thread: the main queue of the program.
    static RunLoop &main();
    // The calling thread's loop, made on first use; on the main thread this is main().
    static RunLoop &current();

    // Runs block on the loop's thread after the blocks posted before it (FIFO across threads).
    void post(Block block);

    // Fires first after firstFire, then every interval; an interval of zero makes a one-shot timer,
    // which is gone after it fires. Fires missed while the loop was busy collapse into one.
    TimerId addTimer(Duration firstFire, Duration interval, Block block);
    // On the loop's thread no fire starts after this returns; from another thread a fire that
    // has already begun may still finish. Unknown or finished ids are ignored.
    void cancelTimer(TimerId id);

    // Watches fd (level-triggered) for events (kReadable and/or kWritable); the caller keeps the
    // fd open until removeFdSource. Fails for fds epoll cannot watch (regular files).
    Result<SourceId> addFdSource(int fd, uint32_t events, FdHandler handler);
    void removeFdSource(SourceId id);

    // Runs until stop(). A stop() that arrives while no run() is active ends the next run().
    void run();
    // Ends the innermost active run() (or the next one) once its current pass is handled.
    void stop();
    // Waits up to timeout (negative: for ever) for something to handle, handles a bounded batch
    // and returns how many blocks, timers and sources ran. Leftovers keep fd() readable.
    int runOnce(std::chrono::milliseconds timeout);

    // Readable whenever the loop has work, for embedding in another event loop.
    int fd() const { return epollFd_; }

private:
    struct Watch;  // a timer or a source
    enum class Kind { Timer, Source };

    int handlePosted();
    int dispatch(uint64_t id, uint32_t events);
    uint64_t addWatch(std::shared_ptr<Watch> watch, uint32_t events);
    void removeWatch(uint64_t id);

    const int epollFd_;  // immutable after construction
    const int wakeFd_;   // eventfd; immutable after construction

    // Guarded by mutex_. Invariant: queue_ non-empty implies wakeFd_ is signalled; wakeFd_ is
    // reset only with mutex_ held and queue_ empty, so no post is ever left without a wake-up.
    std::mutex mutex_;
    std::deque<Block> queue_;
    std::unordered_map<uint64_t, std::shared_ptr<Watch>> watches_;
    uint64_t nextId_ = 1;

    std::atomic<bool> stopRequested_{false};
    // Owned by the running thread: counts epoll passes so that a batch fetched before a nested
    // loop ran is dropped rather than handled with stale readiness.
    uint64_t passes_ = 0;
};

}  // namespace platform
