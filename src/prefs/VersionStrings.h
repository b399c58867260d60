#pragma once

#include <string>
#include <string_view>

namespace prefs {

// Computed once from the build's identity and kept for the life of the process.
// "0.1.0(412,abc1234)": short version, build number, commit.
const std::string &applicationVersionString();
// "412.abc1234 Release": what the About box shows as the version.
const std::string &applicationDisplayVersionString();
// "Linux 6.1.0": the running kernel's release numbers.
const std::string &systemVersionString();

std::string formatApplicationVersion(std::string_view shortVersion, std::string_view buildNumber,
                                     std::string_view commitHash);
std::string formatDisplayVersion(std::string_view buildNumber, std::string_view commitHash);
// Reads the leading major.minor.patch of a kernel release such as "6.1.0-18-amd64"; missing or
// unreadable parts count as 0.
std::string formatSystemVersion(std::string_view kernelRelease);

}  // namespace prefs
