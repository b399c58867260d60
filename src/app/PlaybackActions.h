#pragma once

#include <functional>

#include "platform/NotificationCenter.h"
#include "platform/Result.h"

class DoubanClient;

namespace Douban {
class Track;
}

namespace engine {
class PlaybackHost;
}

namespace app {

// The user's playback commands as every front end performs them: the terminal's keys, and the
// desktop's menus, panel, hot keys, remotes and MPRIS. Each acts on the host's current track (the
// one announced to the user), changes the state first and then tells the front ends, in the order
// they rely on. The actions that need a track do nothing without one.
//
// Main thread.
class PlaybackActions {
public:
    enum class Notice { RatedUnrated, Banned };
    // Shows a desktop notice about the track; the actions call it only while notices are on.
    using NoticeHook = std::function<void(Notice notice, Douban::Track &track)>;
    // Shows the main window when hidden, else hides it.
    using WindowHook = std::function<void()>;

    // host and client outlive the actions. Posts on center.
    PlaybackActions(
        engine::PlaybackHost &host, DoubanClient &client,
        platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter());

    // Pauses when playing, else plays; then posts "PlayPauseDidTrigger". Returns whether the host
    // now plays.
    bool playPause();
    // Skips the current track. Returns it, or null when there was none.
    Douban::Track *next();
    // Unrates a liked current track, else rates it; then the notice, then "RateUnrateDidTrigger".
    // Returns the track, its like flag already changed, or null when there was none.
    Douban::Track *likeToggle();
    // Bans the current track and skips it, then the notice; posts nothing. Returns the track
    // (alive until the host shows another), or null when there was none.
    Douban::Track *trash();
    // Opens the current track's album page in the browser.
    platform::Status openAlbumPage();
    // Through the hook the desktop installs; nothing without one.
    void toggleWindow();

    void setNoticeHook(NoticeHook hook);
    void setWindowHook(WindowHook hook);

private:
    void notify(Notice notice, Douban::Track &track);

    engine::PlaybackHost &host_;
    DoubanClient &client_;
    platform::NotificationCenter &center_;
    NoticeHook noticeHook_;
    WindowHook windowHook_;
};

}  // namespace app
