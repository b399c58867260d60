/*
 * Stores the user's on/off switches as booleans in a preference domain. Each switch has a fixed
 * key string, and a macro generates its getter and setter over two private helpers. The getter
 * reads the key and, when no boolean is found, writes the switch's default back before returning
 * it, so the first read of each switch persists its default.
 */
#include "prefs/OVUserPreferences.h"

#include "platform/Preferences.h"

namespace {

// These strings are the names stored in the domain; renaming one leaves values saved under the old
// name unread.
constexpr std::string_view kUserNotification = "HasUserNotificationEnabled";
constexpr std::string_view kAutomaticUpdatingIChatStatus = "HasAutomaticUpdatingIChatStatusEnabled";
constexpr std::string_view kDockIcon = "HasDockIconEnabled";
constexpr std::string_view kMediaKeys = "HasMediaKeysEnabled";
constexpr std::string_view kRemoteControl = "HasRemoteControlEnabled";
constexpr std::string_view kLastFM = "HasLastFMEnabled";
constexpr std::string_view kLastFMScrobbling = "HasLastFMScrobblingEnabled";
constexpr std::string_view kAutomaticPlayingMusicAfterLaunching =
    "HasAutomaticPlayingMusicAfterLaunchingEnabled";
constexpr std::string_view kAudioMeterVisualizer = "HasAudioMeterVisualizerEnabled";
constexpr std::string_view kLyricsVisualizer = "HasLyricsVisualizerEnabled";
constexpr std::string_view kHidesOnDeactivate = "HasHidesOnDeactivateEnabled";

}  // namespace

OVUserPreferences &OVUserPreferences::sharedPreferences() {
    // Allocated and never deleted, so the shared object stays usable from code that runs during
    // static destruction at exit.
    static OVUserPreferences *shared = new OVUserPreferences(platform::Preferences::standard());
    return *shared;
}

OVUserPreferences::OVUserPreferences(platform::Preferences &domain) : domain_(domain) {}

bool OVUserPreferences::_fetchBoolPreferenceForKey(std::string_view key, bool defaultValue) {
    if (auto value = domain_.boolValue(key)) {
        return *value;
    }
    // Once stored, this value is what later reads return, even if the default written here is
    // changed afterwards.
    domain_.setBool(key, defaultValue);
    return defaultValue;
}

// Takes the value before the key, the reverse of the fetch helper's order.
void OVUserPreferences::_setBoolPreference(bool value, std::string_view key) {
    domain_.setBool(key, value);
}

#define OV_SWITCH(Getter, Setter, key, defaultValue)          \
    bool OVUserPreferences::Getter() {                        \
        return _fetchBoolPreferenceForKey(key, defaultValue); \
    }                                                         \
    void OVUserPreferences::Setter(bool enabled) {            \
        _setBoolPreference(enabled, key);                     \
    }

// Six switches default to on and five to off; LastFM itself is off while its scrobbling switch is
// on.
OV_SWITCH(hasUserNotificationEnabled, setHasUserNotificationEnabled, kUserNotification, true)
OV_SWITCH(hasAutomaticUpdatingIChatStatusEnabled, setHasAutomaticUpdatingIChatStatusEnabled,
          kAutomaticUpdatingIChatStatus, true)
OV_SWITCH(hasDockIconEnabled, setHasDockIconEnabled, kDockIcon, true)
OV_SWITCH(hasMediaKeysEnabled, setHasMediaKeysEnabled, kMediaKeys, true)
OV_SWITCH(hasRemoteControlEnabled, setHasRemoteControlEnabled, kRemoteControl, true)
OV_SWITCH(hasLastFMEnabled, setHasLastFMEnabled, kLastFM, false)
OV_SWITCH(hasLastFMScrobblingEnabled, setHasLastFMScrobblingEnabled, kLastFMScrobbling, true)
OV_SWITCH(hasAutomaticPlayingMusicAfterLaunchingEnabled,
          setHasAutomaticPlayingMusicAfterLaunchingEnabled, kAutomaticPlayingMusicAfterLaunching,
          false)
OV_SWITCH(hasAudioMeterVisualizerEnabled, setHasAudioMeterVisualizerEnabled, kAudioMeterVisualizer,
          false)
OV_SWITCH(hasLyricsVisualizerEnabled, setHasLyricsVisualizerEnabled, kLyricsVisualizer, false)
OV_SWITCH(hasHidesOnDeactivateEnabled, setHasHidesOnDeactivateEnabled, kHidesOnDeactivate, false)

#undef OV_SWITCH
