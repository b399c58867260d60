/*
 * Carries out the shared playback commands on the host's current track, using the client for
 * ratings and the album address, then posts on the notification center or calls the desktop's
 * hooks. Both hooks are optional: with none set, toggleWindow and the notices do nothing.
 */
#include "app/PlaybackActions.h"

#include <utility>

#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"
#include "platform/UrlOpener.h"
#include "prefs/OVUserPreferences.h"

namespace app {

PlaybackActions::PlaybackActions(engine::PlaybackHost &host, DoubanClient &client,
                                 platform::NotificationCenter &center)
    : host_(host), client_(client), center_(center) {}

bool PlaybackActions::playPause() {
    if (host_.isPlaying()) {
        host_.pause();
    } else {
        host_.play();
    }
    center_.post(kPlayPauseDidTrigger);
    // The host is asked again rather than assumed flipped, so the answer is what play or pause
    // actually left.
    return host_.isPlaying();
}

Douban::Track *PlaybackActions::next() {
    // Read before skip, so the caller gets the track that was skipped.
    Douban::Track *track = host_.currentTrack();
    if (track) {
        host_.skip();
    }
    return track;
}

Douban::Track *PlaybackActions::likeToggle() {
    Douban::Track *track = host_.currentTrack();
    if (!track) {
        return nullptr;
    }
    // The choice follows the like flag as it stands before the call.
    if (track->like) {
        client_.unrate(track);
    } else {
        client_.rate(track);
    }
    notify(Notice::RatedUnrated, *track);
    center_.post(kRateUnrateDidTrigger);
    return track;
}

Douban::Track *PlaybackActions::trash() {
    Douban::Track *track = host_.currentTrack();
    if (!track) {
        return nullptr;
    }
    // Banned before skipping, while it is still the host's current track.
    client_.ban(track);
    host_.skip();
    notify(Notice::Banned, *track);
    return track;
}

platform::Status PlaybackActions::openAlbumPage() {
    Douban::Track *track = host_.currentTrack();
    if (!track) {
        return platform::Error{"Nothing is playing"};
    }
    return platform::openUrl(client_.albumAddress(track).view());
}

void PlaybackActions::toggleWindow() {
    if (windowHook_) {
        windowHook_();
    }
}

void PlaybackActions::setNoticeHook(NoticeHook hook) {
    noticeHook_ = std::move(hook);
}

void PlaybackActions::setWindowHook(WindowHook hook) {
    windowHook_ = std::move(hook);
}

void PlaybackActions::notify(Notice notice, Douban::Track &track) {
    // The preference is read at each notice, so turning notices off takes effect at once.
    if (noticeHook_ && OVUserPreferences::sharedPreferences().hasUserNotificationEnabled()) {
        noticeHook_(notice, track);
    }
}

}  // namespace app
