#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "douban/Playlist.h"
#include "douban/Track.h"
#include "engine/AudioOutput.h"
#include "engine/MeterTap.h"
#include "engine/PlaybackBridge.h"
#include "engine/PlaylistCursor.h"
#include "engine/TrackDecoder.h"
#include "foundation/XMutex.h"
#include "foundation/XSpinLock.h"
#include "foundation/XWakeEvent.h"

class DoubanClient;

namespace engine {

class AudioFileSource;
class TrackDownload;

// The playback engine's core: an engine thread that walks a playlist track by track, downloading
// each track, decoding it while it arrives and writing the PCM to the audio output. It reports the
// end or the skip of each track to the DoubanClient and announces track starts and the end of the
// playlist through the bridge. Other threads steer it through command flags and the playlist
// pointer.
//
// Songs follow one another without a gap: once a track's own download is complete, the next one
// (the playlist's, or the first of the upcoming playlist the host hands in) is downloaded and its
// decoder opened, so that its first samples go into the output right behind the last ones of the
// track before.
//
// Locks, never two of the engine's own at once: commandLock_ (the flags), playlistLock_ (the
// cursor pointer), decoderLock_ (the decoder pointer against seek). playlistLock_ comes before the
// DoubanClient's lock (a track is retained while the cursor cannot go away), so nobody may call
// into the controller while holding the client's lock.
class MasterController {
public:
    // Called on the engine thread when a track has played to its end.
    using Scrobbler = std::function<void(const Douban::Track &track)>;

    // client outlives the controller. soundServer: a PulseAudio server address, empty for the
    // user's default one.
    explicit MasterController(DoubanClient &client, std::string soundServer = {});
    // Stops the engine thread and joins it; the current download and its file are gone after.
    virtual ~MasterController();
    MasterController(const MasterController &) = delete;
    MasterController &operator=(const MasterController &) = delete;

    // Commands, any thread; none waits for the engine thread.
    void play();
    void pause();
    void stop();
    void reloadCurrentTrack();
    // Skips the track whose announcement carried serial, reporting "s" for it, unless it has
    // already ended (then it has its "e" and the track after it plays on). Serial 0 skips the
    // track being fetched before it was announced. The engine thread decides, so that a track
    // gets exactly one of "e" and "s" however the skip and the end of the track meet.
    void skip(uint64_t serial);

    // Main thread. Replaces the playlist (null clears it) and returns the one replaced, which the
    // caller gives back to the client. An upcoming playlist goes back to the client at once.
    [[nodiscard]] Playlist *setPlaylist(Playlist *playlist);
    // Main thread. Gives the playlist back to the client, and the upcoming one too.
    void clearPlaylist();
    // Main thread. The playlist to play after the current one of generation, once the engine
    // asked for it (PlaylistWillFinish). False when that playlist is no longer the current one
    // or has one already: the caller keeps it.
    [[nodiscard]] bool setUpcomingPlaylist(Playlist *playlist, uint64_t generation);
    // Main thread. The upcoming playlist the engine has not taken, or null; the caller owns it.
    [[nodiscard]] Playlist *takeUpcomingPlaylist();
    bool hasPlaylist();
    // Counts playlist replacements; an announcement carries the value it was made under.
    uint64_t playlistGeneration();

    // Main thread. Decoding goes on from seconds (clamped to the track's length when known).
    void seek(uint32_t seconds);
    void setVolume(float value);
    // Any thread; installed by a higher layer at start-up.
    void setScrobbler(Scrobbler scrobbler);

    MeterTap &meterTap() { return *meterTap_; }
    const AudioOutput &output() const { return *output_; }
    PlaybackBridge &bridge() { return *bridge_; }

    static constexpr const char *kThreadName = "com.quillory.music-engine.master-controller";
    // How much of a playlist's last track is left, at most, when the next playlist is asked for:
    // time for a slow answer and the first song's download, not so early that the service's
    // choice misses what the listener does meanwhile.
    static constexpr int64_t kUpcomingLeadSeconds = 15;

private:
    struct Commands {
        bool play = false;
        bool pause = false;
        bool stop = false;
        bool reload = false;
        bool quit = false;
        std::optional<uint64_t> skip;  // the serial of the track to skip
    };
    // What the engine thread finds in the playlist. UpcomingTrack: the first track of the
    // upcoming playlist, which has taken the finished one's place.
    enum class Pick { NoPlaylist, End, Track, UpcomingTrack };
    // NextOrUpcoming: at the end of the playlist, the upcoming one takes its place.
    enum class Position { Current, Next, NextOrUpcoming };
    // What follows the engine's current track, for fetching it ahead.
    enum class Ahead { Nothing, Following, Upcoming, LastTrack };

    void run();
    // How the sound of a playlist's last track ends.
    enum class Ending { PlayOut, Cut };

    // Engine thread. On Pick::Track, *track holds a registry reference for the engine.
    // *generation is the playlist's, given the one the last track came from: the next track of a
    // playlist that has been replaced since is the new playlist's current one.
    Pick pick(Position position, Douban::Track **track, uint64_t *generation);
    // Engine thread. The track after the current one of the playlist of generation, or the
    // upcoming playlist's first; *track then holds a registry reference for the engine.
    // LastTrack: the current track is the last and nothing is upcoming yet.
    Ahead peek(uint64_t generation, Douban::Track **track);
    // Engine thread: plays out what is buffered (or drops it, after a skip), marks the playlist
    // done and announces its end.
    void endPlaylist(uint64_t generation, Ending ending);
    // Gives a playlist's cursor back to the client; no lock of ours may be held.
    void release(std::unique_ptr<PlaylistCursor> cursor);
    // Engine thread: takes the skip asked for the track with serial, if one was.
    bool takeSkip(uint64_t serial);
    void scrobble(const Douban::Track &track);

    DoubanClient &client_;  // outlives the controller; thread-safe

    // Immutable after construction (the objects themselves are thread-safe where shared).
    std::unique_ptr<PlaybackBridge> bridge_;
    std::unique_ptr<MeterTap> meterTap_;
    std::unique_ptr<AudioOutput> output_;

    XMutex decoderLock_;
    // Replaced only by the engine thread, under decoderLock_; other threads read it under the lock.
    std::unique_ptr<TrackDecoder> decoder_;

    XMutex playlistLock_;
    std::unique_ptr<PlaylistCursor> playlist_;  // guarded by playlistLock_
    std::unique_ptr<PlaylistCursor> upcoming_;  // guarded by playlistLock_; plays after playlist_
    uint64_t generation_ = 0;                   // guarded by playlistLock_

    XMutex commandLock_;
    XWakeEvent wakeEvent_;  // the engine thread sleeps on it with commandLock_
    Commands commands_;     // guarded by commandLock_
    // Set by every command and seek, cleared by the engine thread as it takes them up; while set,
    // the engine thread's waits for a download's bytes give up.
    std::atomic<bool> commandPending_{false};

    XSpinLock scrobblerLock_;
    Scrobbler scrobbler_;  // guarded by scrobblerLock_

    std::thread thread_;
};

}  // namespace engine
