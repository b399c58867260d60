#pragma once

#include <cstdint>

#include "douban/Playlist.h"
#include "foundation/XSpinLock.h"

namespace engine {

// A position in a Playlist that the engine walks track by track. Does not own the Playlist: the
// master controller gives it back to the DoubanClient when the cursor is cleared.
//
// Threads: any; every operation takes the cursor's lock.
class PlaylistCursor {
public:
    explicit PlaylistCursor(Playlist *tracks) : tracks_(tracks) {}
    virtual ~PlaylistCursor() = default;
    PlaylistCursor(const PlaylistCursor &) = delete;
    PlaylistCursor &operator=(const PlaylistCursor &) = delete;

    // The track at the position, or null past either end.
    Douban::Track *current();
    // Moves on and returns the track there; at the last track returns null and stays.
    Douban::Track *next();
    // The track next() would move to, without moving; null at the last track.
    Douban::Track *following();
    // Moves past the last track, so that current() is null until the cursor is replaced.
    void finish();
    Playlist *tracks() const { return tracks_; }

private:
    Playlist *const tracks_;  // not owned
    XSpinLock lock_;
    int32_t index_ = 0;  // guarded by lock_
};

}  // namespace engine
