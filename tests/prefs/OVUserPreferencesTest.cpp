/*
 * Checks OVUserPreferences over a platform::Preferences domain stored in a JSON file. kSwitches
 * lists every boolean preference with its key, its expected default and member pointers to its
 * getter and setter, so each test loops over all of them. The tests check three things: the first
 * read writes the default and it reaches the file, each setter changes only its own key and
 * survives a reload, and a stored value of another type is overwritten by the default.
 */
#include "prefs/OVUserPreferences.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Preferences.h"
#include "support/TemporaryFolder.h"

namespace {

// One boolean preference. get and set are called as (preferences.*get)() and
// (preferences.*set)(value).
struct Switch {
    const char *key;
    bool defaultValue;
    // The getter is non-const; the first test shows it can write the default into the domain.
    bool (OVUserPreferences::*get)();
    void (OVUserPreferences::*set)(bool);
};

// Eleven entries. The defaults here are what the tests expect, and some are false, so a getter
// that always returned true would fail.
const Switch kSwitches[] = {
    {"HasUserNotificationEnabled", true, &OVUserPreferences::hasUserNotificationEnabled,
     &OVUserPreferences::setHasUserNotificationEnabled},
    {"HasAutomaticUpdatingIChatStatusEnabled", true,
     &OVUserPreferences::hasAutomaticUpdatingIChatStatusEnabled,
     &OVUserPreferences::setHasAutomaticUpdatingIChatStatusEnabled},
    {"HasDockIconEnabled", true, &OVUserPreferences::hasDockIconEnabled,
     &OVUserPreferences::setHasDockIconEnabled},
    {"HasMediaKeysEnabled", true, &OVUserPreferences::hasMediaKeysEnabled,
     &OVUserPreferences::setHasMediaKeysEnabled},
    {"HasRemoteControlEnabled", true, &OVUserPreferences::hasRemoteControlEnabled,
     &OVUserPreferences::setHasRemoteControlEnabled},
    {"HasLastFMEnabled", false, &OVUserPreferences::hasLastFMEnabled,
     &OVUserPreferences::setHasLastFMEnabled},
    {"HasLastFMScrobblingEnabled", true, &OVUserPreferences::hasLastFMScrobblingEnabled,
     &OVUserPreferences::setHasLastFMScrobblingEnabled},
    {"HasAutomaticPlayingMusicAfterLaunchingEnabled", false,
     &OVUserPreferences::hasAutomaticPlayingMusicAfterLaunchingEnabled,
     &OVUserPreferences::setHasAutomaticPlayingMusicAfterLaunchingEnabled},
    {"HasAudioMeterVisualizerEnabled", false, &OVUserPreferences::hasAudioMeterVisualizerEnabled,
     &OVUserPreferences::setHasAudioMeterVisualizerEnabled},
    {"HasLyricsVisualizerEnabled", false, &OVUserPreferences::hasLyricsVisualizerEnabled,
     &OVUserPreferences::setHasLyricsVisualizerEnabled},
    {"HasHidesOnDeactivateEnabled", false, &OVUserPreferences::hasHidesOnDeactivateEnabled,
     &OVUserPreferences::setHasHidesOnDeactivateEnabled},
};

}  // namespace

TEST(OVUserPreferencesTest, FreshDomainGivesDefaultsAndStoresThemOnFirstRead) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    {
        platform::Preferences domain(path);
        OVUserPreferences preferences(domain);
        for (const auto &s : kSwitches) {
            // The key is absent before the getter runs and holds the default after it, so the read
            // itself stores the value.
            EXPECT_FALSE(domain.boolValue(s.key).has_value()) << s.key;
            EXPECT_EQ((preferences.*s.get)(), s.defaultValue) << s.key;
            EXPECT_EQ(domain.boolValue(s.key), s.defaultValue) << s.key;
        }
    }
    platform::Preferences reloaded(path);
    for (const auto &s : kSwitches) {
        EXPECT_EQ(reloaded.boolValue(s.key), s.defaultValue) << s.key << " reached the file";
    }
}

TEST(OVUserPreferencesTest, EachSetterWritesOnlyItsOwnKeyAndPersists) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    // The same file is reused on every pass, so all switches are first reset to their defaults to
    // undo the previous pass's change; then only one switch is flipped.
    for (const auto &changed : kSwitches) {
        {
            platform::Preferences domain(path);
            OVUserPreferences preferences(domain);
            for (const auto &s : kSwitches) {
                (preferences.*s.set)(s.defaultValue);
            }
            (preferences.*changed.set)(!changed.defaultValue);
            (preferences.*changed.set)(!changed.defaultValue);  // the same value again
        }
        platform::Preferences reloaded(path);
        OVUserPreferences preferences(reloaded);
        for (const auto &s : kSwitches) {
            // Entries are matched by address, so only the entry being flipped expects the flipped
            // value.
            bool expected = &s == &changed ? !s.defaultValue : s.defaultValue;
            EXPECT_EQ((preferences.*s.get)(), expected) << "after setting " << changed.key;
        }
    }
}

TEST(OVUserPreferencesTest, StoredValueOfAnotherTypeIsReplacedByTheDefault) {
    TemporaryFolder folder;
    platform::Preferences domain(folder / "preferences.json");
    // A string stored under a bool key: the getter returns the default true, and the domain then
    // holds a real bool.
    domain.setString("HasDockIconEnabled", "yes");
    OVUserPreferences preferences(domain);
    EXPECT_TRUE(preferences.hasDockIconEnabled());
    EXPECT_EQ(domain.boolValue("HasDockIconEnabled"), true);
}
