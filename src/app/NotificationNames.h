#pragma once

#include <string_view>

#include "engine/PlaybackBridge.h"
#include "engine/PlaybackHost.h"

// Names posted on platform::NotificationCenter::defaultCenter(), all on the main thread. Unless
// noted, the object is empty.
namespace app {

inline constexpr std::string_view kPlayPauseDidTrigger = "PlayPauseDidTrigger";
inline constexpr std::string_view kRateUnrateDidTrigger = "RateUnrateDidTrigger";
inline constexpr std::string_view kVolumeDidChange = "VolumeDidChange";
// Object: int64_t, the chosen channel's index in the channel catalog.
inline constexpr std::string_view kMenuChannelSelectionDidTrigger =
    "MenuChannelSelectionDidTrigger";
// Object: bool, whether the pointer is over the now-playing view.
inline constexpr std::string_view kNowPlayingViewHoverUpdated = "NowPlayingViewHoverUpdated";
// Object: a pointer to the category's list of sub-category channel lists.
inline constexpr std::string_view kSubMenuToggleToSubCategoryDidTriggerNotification =
    "SubMenuToggleToSubCategoryDidTriggerNotification";
// Object: a pointer to the sub-category's channel list.
inline constexpr std::string_view kSubMenuToggleToChannelDidTriggerNotification =
    "SubMenuToggleToChannelDidTriggerNotification";
inline constexpr std::string_view kSubMenuToggleShouldDismissMenuNotification =
    "SubMenuToggleShouldDismissMenuNotification";
// Posted by the playback bridge when the engine starts a track, and when it ends a playlist.
using engine::kPlaybackHostPlaylistDidFinishNotification;
using engine::kPlaybackHostTrackWillPlayNotification;
// Posted by the playback host. Progress: int64_t, the position heard in milliseconds, each second
// of playback. State: int64_t, the new engine::PlaybackHost::State, on every change, the engine's
// own included. Playlist request failure: bool, true when no request follows until the user acts.
using engine::kPlaybackHostPlaylistRequestDidFailNotification;
using engine::kPlaybackHostProgressNotification;
using engine::kPlaybackHostStateDidChangeNotification;

}  // namespace app
