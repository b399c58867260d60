/*
 * Moves announcements from the engine thread to the main run loop. announce queues one under a
 * spin lock and adds 1 to an eventfd counter. The loop's readable callback drains the counter, and
 * deliver hands the queue over one item at a time, to the handler and then as a notification. A
 * separate main-loop timer runs the tick each second unless the output is silent.
 */
#include "engine/PlaybackBridge.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace engine {

namespace {

int makeEventFd() {
    // Without this descriptor no announcement could reach the main thread, so failing to make it
    // aborts the process.
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        std::perror("playback bridge: eventfd");
        std::abort();
    }
    return fd;
}

}  // namespace

PlaybackBridge::PlaybackBridge(platform::RunLoop &loop, platform::NotificationCenter &center)
    : loop_(loop), center_(center), fd_(makeEventFd()) {
    auto source = loop_.addFdSource(fd_, platform::RunLoop::kReadable, [this](uint32_t) {
        uint64_t count = 0;
        // Non-blocking: a second wake-up for announcements already delivered reads nothing.
        [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
        deliver();
    });
    if (!source) {
        std::fprintf(stderr, "playback bridge: %s\n", source.error().c_str());
        std::abort();
    }
    source_ = source.value();
}

PlaybackBridge::~PlaybackBridge() {
    stopTick();
    loop_.removeFdSource(source_);
    ::close(fd_);
}

void PlaybackBridge::announce(const Announcement &announcement) {
    {
        XSpinLockGuard guard(&lock_);
        // Queued before the counter is written, so by the time the loop sees the descriptor
        // readable, this item is already in the queue.
        pending_.push_back(announcement);
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void PlaybackBridge::setAnnouncementHandler(AnnouncementHandler handler) {
    handler_ = std::move(handler);
}

std::deque<PlaybackBridge::Announcement> PlaybackBridge::takePending() {
    XSpinLockGuard guard(&lock_);
    // Swaps in an empty deque, so a later deliver finds nothing of these.
    return std::exchange(pending_, {});
}

void PlaybackBridge::deliver() {
    // One at a time: a handler or an observer may run a nested loop that delivers the rest.
    for (;;) {
        Announcement announcement;
        {
            XSpinLockGuard guard(&lock_);
            if (pending_.empty()) {
                return;
            }
            announcement = pending_.front();
            pending_.pop_front();
        }
        // The lock is released before the handler runs, so the engine thread's announce never
        // spins behind main-thread work. A false from the handler, or any PlaylistWillFinish,
        // posts nothing.
        if ((handler_ && !handler_(announcement)) ||
            announcement.kind == Announcement::Kind::PlaylistWillFinish) {
            continue;
        }
        center_.post(announcement.kind == Announcement::Kind::TrackWillPlay
                         ? kPlaybackHostTrackWillPlayNotification
                         : kPlaybackHostPlaylistDidFinishNotification);
    }
}

void PlaybackBridge::setTick(Tick tick) {
    tick_ = std::move(tick);
}

void PlaybackBridge::startTick() {
    // tickTimer_ 0 means no timer, so a second start keeps the running one.
    if (tickTimer_ != 0) {
        return;
    }
    tickTimer_ = loop_.addTimer(std::chrono::nanoseconds(0), std::chrono::seconds(1), [this] {
        if (tick_ && !silent.load(std::memory_order_relaxed)) {
            tick_();
        }
    });
}

void PlaybackBridge::stopTick() {
    if (tickTimer_ != 0) {
        loop_.cancelTimer(tickTimer_);
        tickTimer_ = 0;
    }
}

}  // namespace engine
