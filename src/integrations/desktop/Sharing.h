#pragma once

#include <string>

#include "integrations/desktop/UrlOpenerHook.h"
#include "platform/Result.h"

class DoubanClient;

namespace Douban {
class Track;
}

namespace platform {
class Preferences;
}

// Sharing the current track: the text and the album page go to the service's web share page in
// the browser. Main thread.
namespace sharing {

enum class Service { Twitter, Facebook, Weibo };

// "♫ title - artist" and the service's tag ("with @OrvellaApp" on Twitter too).
std::string shareText(const Douban::Track &track, Service service);
// The share page of the "Share...URL" preference with the text and the link as its parameters.
std::string sharePageAddress(const platform::Preferences &preferences, Service service,
                             const std::string &text, const std::string &link);
// Opens the share page for track; fails without a track.
platform::Status shareTrack(Service service, Douban::Track *track, DoubanClient &client,
                            const platform::Preferences &preferences, const UrlOpenerHook &opener);

}  // namespace sharing
