/*
 * Runs one thread's event loop over a single epoll set, where the eventfd has id kWakeId and each
 * timer or source has its own id from nextId_, mapped to a shared Watch. post() queues blocks and
 * signals the eventfd, while addTimer and addFdSource each register a Watch. runOnce waits, then
 * sends each ready id to handlePosted or dispatch. Both copy what they need under mutex_ and run
 * user code after unlocking. Removal marks the Watch removed and drops it from the map, but a
 * dispatch already holding its shared_ptr keeps it, and a timer's fd, alive until it returns.
 */
#include "platform/RunLoop.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

// Posted blocks and epoll events handled per pass, so that an embedding loop gets control back.
constexpr int kBatch = 64;
// Watch ids start at 1, so 0 marks the eventfd in epoll data and also serves as addWatch's failure
// value.
constexpr uint64_t kWakeId = 0;

// Running out of kernel objects for the loop itself is not recoverable.
[[noreturn]] void abortOnKernelFailure(const char *call) {
    std::fprintf(stderr, "RunLoop: %s failed: %s\n", call, std::strerror(errno));
    std::abort();
}

// Passes non-negative results such as new fds through; any negative result is treated as fatal.
int checked(int result, const char *call) {
    if (result < 0) {
        abortOnKernelFailure(call);
    }
    return result;
}

// Splits nanoseconds into seconds and a remainder: 1,500,000,000 ns becomes {1, 500000000}.
// Callers pass only positive durations.
timespec toTimespec(RunLoop::Duration d) {
    auto count = d.count();
    return timespec{static_cast<time_t>(count / 1000000000), static_cast<long>(count % 1000000000)};
}

}  // namespace

struct RunLoop::Watch {
    Kind kind;
    int fd;  // a timer owns its timerfd; a source's fd belongs to the caller
    // Only timers run block; only sources use handler.
    Block block;
    FdHandler handler;
    bool oneShot = false;
    std::atomic<bool> removed{false};  // set by any thread, read by the loop's thread

    // The last shared_ptr owner closes a timer's fd, so a dispatch holding a copy can still read
    // it after removal.
    ~Watch() {
        if (kind == Kind::Timer) {
            ::close(fd);
        }
    }
};

RunLoop::RunLoop()
    : epollFd_(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      wakeFd_(checked(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd")) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeId;
    checked(::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event), "epoll_ctl");
}

RunLoop::~RunLoop() {
    // Clearing watches_ first closes the timerfds while epollFd_ is still open.
    watches_.clear();
    queue_.clear();
    ::close(wakeFd_);
    ::close(epollFd_);
}

RunLoop &RunLoop::main() {
    static RunLoop *loop = new RunLoop();  // lives as long as the process; never destroyed
    return *loop;
}

RunLoop &RunLoop::current() {
    // Only the process's main thread has a thread id equal to the process id.
    if (::gettid() == ::getpid()) {
        return main();
    }
    // Every other thread gets its own loop, destroyed when that thread exits.
    thread_local std::unique_ptr<RunLoop> loop = std::make_unique<RunLoop>();
    return *loop;
}

void RunLoop::post(Block block) {
    std::lock_guard lock(mutex_);
    // Only the change from empty to non-empty writes, which keeps the header's invariant without
    // one write per post. EAGAIN means the counter is full and so already signalled.
    if (queue_.empty()) {
        uint64_t one = 1;
        if (::write(wakeFd_, &one, sizeof one) < 0 && errno != EAGAIN) {
            abortOnKernelFailure("eventfd write");
        }
    }
    queue_.push_back(std::move(block));
}

RunLoop::TimerId RunLoop::addTimer(Duration firstFire, Duration interval, Block block) {
    int fd =
        checked(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create");
    auto watch = std::make_shared<Watch>();
    watch->kind = Kind::Timer;
    watch->fd = fd;
    watch->block = std::move(block);
    // A zero or negative interval makes the timer one-shot; dispatch removes it before its block
    // runs.
    watch->oneShot = interval <= Duration::zero();

    itimerspec setting{};
    // A zero it_value would disarm the timer instead of firing it at once.
    setting.it_value = toTimespec(firstFire > Duration::zero() ? firstFire : Duration(1));
    if (!watch->oneShot) {
        setting.it_interval = toTimespec(interval);
    }
    checked(::timerfd_settime(fd, 0, &setting, nullptr), "timerfd_settime");
    return addWatch(std::move(watch), EPOLLIN);
}

void RunLoop::cancelTimer(TimerId id) {
    removeWatch(id);
}

Result<RunLoop::SourceId> RunLoop::addFdSource(int fd, uint32_t events, FdHandler handler) {
    auto watch = std::make_shared<Watch>();
    watch->kind = Kind::Source;
    watch->fd = fd;
    watch->handler = std::move(handler);
    uint64_t id = addWatch(std::move(watch), events);
    // addWatch returns 0 only when epoll_ctl failed, and errno still holds that call's error for
    // the message.
    if (id == 0) {
        return Error{"cannot watch file descriptor " + std::to_string(fd) + ": " +
                     std::strerror(errno)};
    }
    return id;
}

void RunLoop::removeFdSource(SourceId id) {
    removeWatch(id);
}

uint64_t RunLoop::addWatch(std::shared_ptr<Watch> watch, uint32_t events) {
    std::lock_guard lock(mutex_);
    // The id is taken before epoll_ctl, so a failed add still uses up a number.
    uint64_t id = nextId_++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, watch->fd, &event) < 0) {
        // A timerfd that epoll cannot watch leaves the loop unusable, whereas a caller's fd may
        // simply be of a kind epoll refuses.
        if (watch->kind == Kind::Timer) {
            abortOnKernelFailure("epoll_ctl");
        }
        return 0;
    }
    watches_.emplace(id, std::move(watch));
    return id;
}

void RunLoop::removeWatch(uint64_t id) {
    std::shared_ptr<Watch> removed;  // destroyed after unlocking: its block may post or cancel
    {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end()) {
            return;
        }
        removed = std::move(it->second);
        // Set under the lock so that a dispatch which copied the shared_ptr earlier sees it and
        // skips the block or handler.
        removed->removed = true;
        watches_.erase(it);
        // Fails harmlessly when the caller already closed a source's fd.
        ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, removed->fd, nullptr);
    }
}

void RunLoop::run() {
    // exchange consumes the request, so one stop() ends one run(), and a stop() made before run()
    // ends the next one.
    while (!stopRequested_.exchange(false)) {
        runOnce(std::chrono::milliseconds(-1));
    }
}

void RunLoop::stop() {
    stopRequested_ = true;
    std::lock_guard lock(mutex_);
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0 && errno != EAGAIN) {
        abortOnKernelFailure("eventfd write");
    }
}

int RunLoop::runOnce(std::chrono::milliseconds timeout) {
    epoll_event events[kBatch];
    // A timeout of 250 ms passes 250; any negative timeout becomes -1, which epoll_wait treats as
    // no limit.
    int timeoutMs = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    int count = ::epoll_wait(epollFd_, events, kBatch, timeoutMs);
    if (count < 0) {
        // A signal that interrupts the wait counts as a pass with nothing handled.
        if (errno == EINTR) {
            return 0;
        }
        abortOnKernelFailure("epoll_wait");
    }
    uint64_t pass = ++passes_;
    int handled = 0;
    // A handler that calls runOnce increments passes_, so this loop stops early and epoll reports
    // the remaining ready fds again later.
    for (int i = 0; i < count && passes_ == pass; ++i) {
        if (events[i].data.u64 == kWakeId) {
            handled += handlePosted();
        } else {
            handled += dispatch(events[i].data.u64, events[i].events);
        }
    }
    return handled;
}

int RunLoop::handlePosted() {
    int handled = 0;
    // Runs at most kBatch blocks per call. While blocks remain, the eventfd is not read, so epoll
    // reports it again on the next pass.
    while (handled < kBatch) {
        Block block;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                uint64_t value;
                // Reset only while empty under the lock: a post after this writes again.
                (void)!::read(wakeFd_, &value, sizeof value);
                return handled;
            }
            block = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with mutex_ released, so the block may post, add or cancel.
        block();
        ++handled;
    }
    return handled;
}

int RunLoop::dispatch(uint64_t id, uint32_t events) {
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(mutex_);
        auto it = watches_.find(id);
        if (it == watches_.end()) {
            return 0;  // removed by an earlier handler of this batch
        }
        // Copied so the Watch outlives a removal made by its own handler.
        watch = it->second;
    }
    if (watch->kind == Kind::Source) {
        if (!watch->removed) {
            watch->handler(events);
        }
        return 1;
    }
    uint64_t expirations;
    // Reading resets the timerfd, and several missed expirations arrive as one count, so the block
    // runs once. A failed read, such as EAGAIN when nothing expired, runs nothing.
    if (::read(watch->fd, &expirations, sizeof expirations) != sizeof expirations) {
        return 0;
    }
    if (watch->removed) {
        return 0;
    }
    if (watch->oneShot) {
        // Removed before the block runs, so the block may add a new timer, and a cancelTimer on
        // this id from inside the block finds nothing.
        removeWatch(id);
    }
    watch->block();
    return 1;
}

}  // namespace platform
