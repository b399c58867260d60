#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "douban/Channel.h"
#include "douban/Playlist.h"
#include "douban/Track.h"
#include "engine/MasterController.h"
#include "engine/PlaybackBridge.h"

class DoubanClient;

namespace platform {
class NotificationCenter;
class Preferences;
}  // namespace platform

namespace engine {

// Posted by the host on its notification center, on the main thread, for any number of observers.
// Each second of playback heard: the object is the position in milliseconds (int64_t).
inline constexpr std::string_view kPlaybackHostProgressNotification =
    "PlaybackHostProgressNotification";
// The playback state changed, by a command or by the engine: the object is the new
// PlaybackHost::State (int64_t).
inline constexpr std::string_view kPlaybackHostStateDidChangeNotification =
    "PlaybackHostStateDidChangeNotification";
// A playlist request failed: the object is true (bool) when no further request follows until the
// user acts.
inline constexpr std::string_view kPlaybackHostPlaylistRequestDidFailNotification =
    "PlaybackHostPlaylistRequestDidFailNotification";

// The playback engine as the rest of the program sees it: play, pause, skip, stop, volume, the
// current track and its position. Fetches the next playlist from the DoubanClient whenever the
// engine runs out of tracks, so the radio plays on by itself: asked for while the last track of
// a playlist plays, so that the next one follows without a gap.
//
// One playlist request at a time: a new one (play, skip, a channel or bit-rate change, the end of
// a playlist) or stop() makes the answer of the one before old news, which is never applied and
// never counted as a failure.
//
// Threads: main thread only, including the bridge's announcements and the tick. The host holds
// the registry reference the engine took for the current track until another track replaces it.
class PlaybackHost {
public:
    enum class State : int64_t {
        Stopped,    // nothing to play until the user asks
        Paused,     // a playlist is loaded or on its way, and held
        Playing,    // the current track is playing
        Buffering,  // asked to play, and waiting for a playlist or for its first track
    };

    // client and preferences outlive the host. Reads the "Volume" preference. Posts on the
    // default notification center.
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

    // Plays the playlist, or asks for one; while one is on its way, asks no second time.
    void play();
    // Holds playback; a playlist on its way is applied paused.
    void pause();
    void stop();
    // Skips the track announced last (the one shown), which the engine reports as skipped unless
    // it has already ended. Without a playlist, asks for one (applied paused when paused).
    void skip();
    void playPlaylist(Playlist *playlist);
    // Stops, makes channel current and plays its next playlist once it arrives.
    void switchChannel(Douban::Channel *channel);
    // Stops and plays the current channel at kbps (64, 128 or 192); the same rate does nothing.
    void changeBitRate(uint32_t kbps);
    void seek(uint32_t seconds);

    // Whether the user has asked to play (true while buffering too).
    bool isPlaying() const { return playing_; }
    State state() const { return state_; }
    Douban::Track *currentTrack() const { return currentTrack_; }
    // How much of the current track has been heard, in milliseconds: it stands still while paused
    // or starved, and it is 0 while the tail of the track before still plays.
    uint64_t positionMilliseconds() const;
    // The current track's length: the service's, else the decoder's; 0 when neither knows it.
    uint64_t durationMilliseconds() const;
    float volume() const { return volume_; }
    // Clamped to 0.0 ... 1.0.
    void setVolume(float value);
    // Any thread: what the engine calls when a track has played to its end.
    void setScrobbler(MasterController::Scrobbler scrobbler);
    MeterTap &meterTap() { return controller_->meterTap(); }

    // Playlist requests made when a playlist ends, before the host gives up until the user acts.
    static constexpr int kPlaylistRequestTries = 5;

private:
    // False for an announcement about a playlist that has been replaced since.
    bool announced(const PlaybackBridge::Announcement &announcement);
    void tick();
    // Asks the client for the next playlist and applies it, playing or paused as the host is
    // then; a failure retries while tries remain. With ahead, the playlist of that generation
    // still plays: the answer is handed to the engine to follow it, and a failure waits for its
    // end.
    void requestPlaylist(int tries, std::optional<uint64_t> ahead = std::nullopt);
    // The engine left the current playlist without handing on to an upcoming one.
    void playlistFinished(PlaybackBridge::Announcement::Finish finish, uint64_t generation);
    void apply(Playlist *playlist);
    // stop() without telling the state, for the operations that go on at once.
    void halt();
    void setCurrentTrack(Douban::Track *track);
    // Posts the state change when the state differs from the one posted last.
    void updateState();

    DoubanClient &client_;                  // outlives the host
    platform::Preferences &preferences_;    // outlives the host
    platform::NotificationCenter &center_;  // the default center
    std::unique_ptr<MasterController> controller_;
    bool playing_ = false;
    State state_ = State::Stopped;
    float volume_ = 1.0f;
    Douban::Track *currentTrack_ = nullptr;  // holds the engine's registry reference
    uint64_t currentSerial_ = 0;             // the current track's announcement serial
    int64_t decoderDuration_ = 0;            // the current track's, in milliseconds
    // Where the current track's position is counted from: the output's byte count and the
    // position there (0 at the start, the target after a seek).
    uint64_t startByte_ = 0;
    uint64_t startMilliseconds_ = 0;
    uint64_t request_ = 0;   // counts playlist requests; only the newest one's answer is applied
    bool fetching_ = false;  // the newest request is in flight
    // The newest request is for the playlist after the one of this generation, asked ahead.
    std::optional<uint64_t> aheadOf_;
    // The request asked ahead for the playlist after the one of this generation failed: one try
    // of those at its end is spent.
    std::optional<uint64_t> aheadFailedFor_;
    // Lets answers that arrive after the host is gone notice it.
    std::shared_ptr<PlaybackHost *> lifetime_ = std::make_shared<PlaybackHost *>(this);
};

}  // namespace engine
