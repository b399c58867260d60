#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "douban/Track.h"
#include "foundation/XSpinLock.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

namespace engine {

// Posted on the notification center when the engine starts a track and when it ends a playlist.
inline constexpr std::string_view kPlaybackHostTrackWillPlayNotification =
    "PlaybackHostTrackWillPlayNotification";
inline constexpr std::string_view kPlaybackHostPlaylistDidFinishNotification =
    "PlaybackHostPlaylistDidFinishNotification";

// Carries the engine thread's announcements to the main thread, and keeps the one-second tick
// that advances the elapsed time. The announcements travel through an eventfd watched by the main
// run loop, so nothing outside the process can post them.
class PlaybackBridge {
public:
    struct Announcement {
        enum class Kind {
            TrackWillPlay,
            PlaylistDidFinish,
            // The playlist's last track is under way and fetched whole: the time to ask for the
            // next playlist, so that it follows without a gap. Posts no notification.
            PlaylistWillFinish,
        };
        // PlaylistDidFinish: how the engine left the playlist.
        enum class Finish {
            Ended,     // played out (or its last tracks failed); it waits for the next playlist
            Skipped,   // the user skipped its last track; what was fetched ahead is not wanted
            HandedOn,  // the upcoming playlist plays on without a gap
        };
        Kind kind;
        // TrackWillPlay: the track, with one registry reference that the receiver takes over.
        Douban::Track *track = nullptr;
        // The master controller's playlist generation when the announcement was made, so that
        // one about a playlist that has since been replaced can be told apart.
        uint64_t generation = 0;
        // TrackWillPlay: names this start of the track in a skip (never 0).
        uint64_t serial = 0;
        // TrackWillPlay: the decoder's duration, 0 when it does not know it.
        int64_t durationMilliseconds = 0;
        // TrackWillPlay: the output's count of bytes written where the track's audio begins.
        uint64_t startByte = 0;
        Finish finish = Finish::Ended;
    };
    // False drops the announcement as old news: no notification is posted for it.
    using AnnouncementHandler = std::function<bool(const Announcement &)>;
    using Tick = std::function<void()>;

    // Main thread. Watches its eventfd on loop; posts on center.
    PlaybackBridge(
        platform::RunLoop &loop = platform::RunLoop::main(),
        platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter());
    virtual ~PlaybackBridge();
    PlaybackBridge(const PlaybackBridge &) = delete;
    PlaybackBridge &operator=(const PlaybackBridge &) = delete;

    // Engine thread.
    void announce(const Announcement &announcement);

    // Main thread. The handler hears each announcement before the notification is posted, so
    // observers of the notification read the state it set.
    void setAnnouncementHandler(AnnouncementHandler handler);
    // The announcements not yet delivered; for the owner's clean-up after the engine stopped.
    std::deque<Announcement> takePending();

    // Main thread. The tick fires at once and then every second, skipping while silent.
    void setTick(Tick tick);
    void startTick();
    void stopTick();

    // Written by the output's render step: true while it plays silence for want of data, and
    // from construction until the first sound, so a track still buffering does not advance.
    std::atomic<bool> silent{true};

private:
    void deliver();

    platform::RunLoop &loop_;
    platform::NotificationCenter &center_;
    const int fd_;  // eventfd; immutable after construction
    platform::RunLoop::SourceId source_ = 0;

    XSpinLock lock_;
    std::deque<Announcement> pending_;  // guarded by lock_

    // Main thread.
    AnnouncementHandler handler_;
    Tick tick_;
    platform::RunLoop::TimerId tickTimer_ = 0;
};

}  // namespace engine
