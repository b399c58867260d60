#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// One release of the update feed: an RSS item whose enclosure names the build number
// ("sparkle:version") and the version users see ("sparkle:shortVersionString").
struct AppcastItem {
    std::string version;       // build number, compared with compareVersions
    std::string shortVersion;  // the version shown; the build number when the feed gives none
    std::string title;
    std::string downloadPage;  // the item's link, else the enclosure's address; http(s) only
};

// The newest release of an update feed (the highest build number), or nothing when the text is
// not a feed or no item carries a build number.
std::optional<AppcastItem> newestAppcastItem(std::string_view xml);

// Orders dotted build numbers part by part, numerically where both parts are numbers ("10" after
// "9", "1.10" after "1.9"); a missing part counts as 0. Negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace app
