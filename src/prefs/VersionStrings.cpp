/*
 * Builds the version strings from the build's identity constants and the running kernel's release.
 * Each public accessor formats once into a function-local static, which C++ initialises on the
 * first call and only once, even across threads.
 */
#include "prefs/VersionStrings.h"

#include <sys/utsname.h>

#include <cstdio>

#include "platform/BundleInfo.h"

namespace prefs {

std::string formatApplicationVersion(std::string_view shortVersion, std::string_view buildNumber,
                                     std::string_view commitHash) {
    std::string text(shortVersion);
    text.append("(").append(buildNumber).append(",").append(commitHash).append(")");
    return text;
}

std::string formatDisplayVersion(std::string_view buildNumber, std::string_view commitHash) {
    std::string text(buildNumber);
    text.append(".").append(commitHash).append(" Release");
    return text;
}

std::string formatSystemVersion(std::string_view kernelRelease) {
    unsigned parts[3] = {0, 0, 0};
    size_t position = 0;
    for (unsigned &part : parts) {
        size_t start = position;
        unsigned value = 0;
        // Each part takes at most 9 digits, so its value stays below 2^32; a tenth digit stops
        // parsing and leaves that part and the ones after it at 0.
        while (position < kernelRelease.size() && kernelRelease[position] >= '0' &&
               kernelRelease[position] <= '9' && position - start < 9) {
            value = value * 10 + static_cast<unsigned>(kernelRelease[position] - '0');
            ++position;
        }
        bool tooLong = position < kernelRelease.size() && kernelRelease[position] >= '0' &&
                       kernelRelease[position] <= '9';
        if (position == start || tooLong) {
            break;
        }
        part = value;
        // "6.1.0-18-amd64" reads 6, 1 and 0, then stops at "-"; "6" alone gives "Linux 6.0.0".
        if (position >= kernelRelease.size() || kernelRelease[position] != '.') {
            break;
        }
        ++position;
    }
    // Three 9-digit values plus "Linux " and two dots fit in 48 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "Linux %u.%u.%u", parts[0], parts[1], parts[2]);
    return text;
}

const std::string &applicationVersionString() {
    static const std::string text =
        formatApplicationVersion(platform::bundle::kShortVersion, platform::bundle::kBuildNumber,
                                 platform::bundle::kCommitHash);
    return text;
}

const std::string &applicationDisplayVersionString() {
    static const std::string text =
        formatDisplayVersion(platform::bundle::kBuildNumber, platform::bundle::kCommitHash);
    return text;
}

const std::string &systemVersionString() {
    static const std::string text = [] {
        utsname name{};
        // When uname fails, the empty release yields "Linux 0.0.0".
        return formatSystemVersion(::uname(&name) == 0 ? name.release : "");
    }();
    return text;
}

}  // namespace prefs
