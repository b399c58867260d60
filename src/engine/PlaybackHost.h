#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "douban/Channel.h"
#include "douban/Playlist.h"
#include "douban/Track.h"
#include "engine/MasterController.h"
#include "engine/PlaybackBridge.h"

class DoubanClient;

namespace platform {
class Preferences;
}

namespace engine {

// The playback engine as the rest of the program sees it: play, pause, skip, stop, volume, the
// current track and its elapsed time. Fetches the next playlist from the DoubanClient whenever
// the engine runs out of tracks, so the radio plays on by itself.
//
// Threads: main thread only, including the bridge's announcements and the tick. The host holds
// the registry reference the engine took for the current track until another track replaces it.
class PlaybackHost {
public:
    // Called every second of playback with the current track and its elapsed whole seconds.
    using ProgressCallback = std::function<void(Douban::Track *track, uint32_t seconds)>;

    // client and preferences outlive the host. Reads the "Volume" preference.
    PlaybackHost(DoubanClient &client, platform::Preferences &preferences,
                 std::string soundServer = {});
    // Saves the volume and stops the engine thread.
    virtual ~PlaybackHost();
    PlaybackHost(const PlaybackHost &) = delete;
    PlaybackHost &operator=(const PlaybackHost &) = delete;

    // The process-wide host, null outside create() ... destroy(). create() makes it over the
    // process-wide client and the standard preferences; a second call does nothing.
    static PlaybackHost *shared();
    static void create();
    static void destroy();
    // Writes the volume to the preferences when the host exists (at termination).
    static void saveVolume();

    void play();
    void pause();
    void stop();
    void skip();
    void playPlaylist(Playlist *playlist);
    // Stops, makes channel current and plays its next playlist once it arrives.
    void switchChannel(Douban::Channel *channel);
    void seek(uint32_t seconds);

    bool isPlaying() const { return playing_; }
    Douban::Track *currentTrack() const { return currentTrack_; }
    uint32_t elapsedSeconds() const { return static_cast<uint32_t>(elapsedMilliseconds_ / 1000); }
    float volume() const { return volume_; }
    // Clamped to 0.0 ... 1.0.
    void setVolume(float value);
    void setProgressCallback(ProgressCallback callback);
    // Called when a playlist request fails; giveUp is true when no further request follows
    // until the user acts.
    using PlaylistFailureCallback = std::function<void(bool giveUp)>;
    void setPlaylistFailureCallback(PlaylistFailureCallback callback);
    // Any thread: what the engine calls when a track has played to its end.
    void setScrobbler(MasterController::Scrobbler scrobbler);
    MeterTap &meterTap() { return controller_->meterTap(); }

    // Playlist requests made when a playlist ends, before the host gives up until the user acts.
    static constexpr int kPlaylistRequestTries = 5;

private:
    enum class WhenApplied { Play, Pause };

    // False for an announcement about a playlist that has been replaced since.
    bool announced(const PlaybackBridge::Announcement &announcement);
    void tick();
    // Asks the client for the next playlist and applies it; a failure retries while tries remain.
    void requestPlaylist(int triesLeft, WhenApplied whenApplied);
    void apply(Playlist *playlist, WhenApplied whenApplied);
    void setCurrentTrack(Douban::Track *track);

    DoubanClient &client_;                // outlives the host
    platform::Preferences &preferences_;  // outlives the host
    std::unique_ptr<MasterController> controller_;
    bool playing_ = false;
    float volume_ = 1.0f;
    Douban::Track *currentTrack_ = nullptr;  // holds the engine's registry reference
    uint64_t elapsedMilliseconds_ = 0;       // what the next tick reports
    ProgressCallback progressCallback_;
    PlaylistFailureCallback playlistFailureCallback_;
    // Lets answers that arrive after the host is gone notice it.
    std::shared_ptr<PlaybackHost *> lifetime_ = std::make_shared<PlaybackHost *>(this);
};

}  // namespace engine
