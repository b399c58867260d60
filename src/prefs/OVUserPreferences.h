#pragma once

#include <string_view>

namespace platform {
class Preferences;
}

// The user's switches, one typed getter and setter each, over the preference domain. A getter
// that finds its key missing (or holding another type) stores the default and returns it, so a
// fresh domain fills in as the switches are read. Setters only store the value: whatever a change
// must also do is the caller's business. Holds no state of its own; main thread.
class OVUserPreferences {
public:
    // Over platform::Preferences::standard(); made on first use, kept for the process.
    static OVUserPreferences &sharedPreferences();

    // domain is not owned and outlives this object.
    explicit OVUserPreferences(platform::Preferences &domain);

    bool hasUserNotificationEnabled();
    void setHasUserNotificationEnabled(bool enabled);
    bool hasAutomaticUpdatingIChatStatusEnabled();
    void setHasAutomaticUpdatingIChatStatusEnabled(bool enabled);
    bool hasDockIconEnabled();
    void setHasDockIconEnabled(bool enabled);
    bool hasMediaKeysEnabled();
    void setHasMediaKeysEnabled(bool enabled);
    bool hasRemoteControlEnabled();
    void setHasRemoteControlEnabled(bool enabled);
    bool hasLastFMEnabled();
    void setHasLastFMEnabled(bool enabled);
    bool hasLastFMScrobblingEnabled();
    void setHasLastFMScrobblingEnabled(bool enabled);
    bool hasAutomaticPlayingMusicAfterLaunchingEnabled();
    void setHasAutomaticPlayingMusicAfterLaunchingEnabled(bool enabled);
    bool hasAudioMeterVisualizerEnabled();
    void setHasAudioMeterVisualizerEnabled(bool enabled);
    bool hasLyricsVisualizerEnabled();
    void setHasLyricsVisualizerEnabled(bool enabled);
    bool hasHidesOnDeactivateEnabled();
    void setHasHidesOnDeactivateEnabled(bool enabled);

private:
    bool _fetchBoolPreferenceForKey(std::string_view key, bool defaultValue);
    void _setBoolPreference(bool value, std::string_view key);

    platform::Preferences &domain_;
};
