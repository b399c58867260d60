/*
 * Checks the version strings. The display version is "build.commit Release", the application
 * version is "short(build,commit)", and the system version is "Linux major.minor.patch" taken from
 * the kernel release. The built strings must use the platform::bundle constants.
 */
#include "prefs/VersionStrings.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "platform/BundleInfo.h"

TEST(VersionStringsTest, DisplayAndApplicationVersionsCombineBuildAndCommit) {
    EXPECT_EQ(prefs::formatDisplayVersion("412", "abc1234"), "412.abc1234 Release");
    EXPECT_EQ(prefs::formatApplicationVersion("1.2.0", "412", "abc1234"), "1.2.0(412,abc1234)");
}

TEST(VersionStringsTest, SystemVersionReadsTheKernelRelease) {
    // Release parsing keeps the leading numeric parts and fills missing ones with 0, so "5.15"
    // gives "Linux 5.15.0" and "6" gives "Linux 6.0.0". Text after a dash or plus is dropped. An
    // empty, non-numeric or too-large release gives "Linux 0.0.0".
    const struct {
        const char *release;
        const char *expected;
    } cases[] = {
        {"6.1.0-18-amd64", "Linux 6.1.0"},
        {"6.10.14-arch1-1", "Linux 6.10.14"},
        {"5.15", "Linux 5.15.0"},
        {"4.19.123+", "Linux 4.19.123"},
        {"6", "Linux 6.0.0"},
        {"", "Linux 0.0.0"},
        {"weird", "Linux 0.0.0"},
        {"99999999999999.1.2", "Linux 0.0.0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(prefs::formatSystemVersion(c.release), c.expected) << c.release;
    }
    utsname name{};
    ASSERT_EQ(::uname(&name), 0);
    // On the running machine, the live string must match formatting uname's release field.
    EXPECT_EQ(prefs::systemVersionString(), prefs::formatSystemVersion(name.release));
}

TEST(VersionStringsTest, BuiltStringsUseTheBuildIdentity) {
    EXPECT_FALSE(platform::bundle::kBuildNumber.empty());
    EXPECT_FALSE(platform::bundle::kCommitHash.empty());
    // The name and identifier are the folder names that AppFoldersTest expects.
    EXPECT_EQ(platform::bundle::kName, "Orvella");
    EXPECT_EQ(platform::bundle::kIdentifier, "com.quillory.orvella");
    EXPECT_EQ(prefs::applicationDisplayVersionString(),
              std::string(platform::bundle::kBuildNumber) + "." +
                  std::string(platform::bundle::kCommitHash) + " Release");
    EXPECT_EQ(prefs::applicationVersionString(),
              prefs::formatApplicationVersion(platform::bundle::kShortVersion,
                                              platform::bundle::kBuildNumber,
                                              platform::bundle::kCommitHash));
}
