#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/Appcast.h"

namespace platform {
class Preferences;
}

namespace app {

// What a look at the update feed found. `newest` is the feed's newest release, except on failure.
struct UpdateCheckResult {
    enum class Outcome { UpToDate, Available, Failed };
    Outcome outcome = Outcome::Failed;
    AppcastItem newest;
};
using UpdateCheckCompletion = std::function<void(const UpdateCheckResult &result)>;

// The update feed: "/appcast.xml" on the product's web host.
std::string updateFeedURL(const platform::Preferences &preferences);

// Fetches the feed and compares its newest release with currentVersion (this build's number).
// A transfer failure, a status other than 200 or a text that is no feed fails. Main thread; the
// completion runs on it later.
void checkForUpdates(const std::string &feedURL, std::string_view currentVersion,
                     UpdateCheckCompletion completion);

}  // namespace app
