/*
 * Builds the default User-Agent string once per process from the bundle's name and version, the
 * system version string and the user's locale identifier.
 */
#include "net/UserAgent.h"

#include <cstdlib>

#include "platform/BundleInfo.h"
#include "prefs/VersionStrings.h"

namespace net {

namespace {

// The locale that decides the user's language: LC_ALL, then LC_MESSAGES, then LANG.
std::string_view userLocaleName() {
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(variable);
        // An empty variable is skipped as if it were unset.
        if (value && *value) {
            return value;
        }
    }
    return {};
}

}  // namespace

std::string localeIdentifier(std::string_view localeName) {
    // Cuts at the first '.' or '@': "en_US.UTF-8@euro" gives "en_US", and "de_DE" stays whole.
    std::string_view identifier = localeName.substr(0, localeName.find_first_of(".@"));
    return identifier.empty() ? "C" : std::string(identifier);
}

const std::string &defaultUserAgent() {
    static const std::string userAgent = [] {
        std::string value(platform::bundle::kName);
        value += ' ';
        value += platform::bundle::kShortVersion;
        value += " build ";
        value += platform::bundle::kBuildNumber;
        value += " (X11; ";
        value += prefs::systemVersionString();
        value += "; ";
        value += localeIdentifier(userLocaleName());
        value += ')';
        return value;
    }();
    return userAgent;
}

}  // namespace net
