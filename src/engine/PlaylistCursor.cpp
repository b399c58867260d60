/*
 * Walks a Playlist's tracks one at a time; each move holds the spin lock, so index_ is checked and
 * changed against the same count.
 */
#include "engine/PlaylistCursor.h"

namespace engine {

Douban::Track *PlaylistCursor::current() {
    XSpinLockGuard guard(&lock_);
    const int32_t count = tracks_->tracks.count();
    return index_ >= 0 && index_ < count ? tracks_->tracks[index_] : nullptr;
}

Douban::Track *PlaylistCursor::next() {
    XSpinLockGuard guard(&lock_);
    const int32_t count = tracks_->tracks.count();
    // With 3 tracks, index_ 2, or the 3 that finish() sets, returns null and leaves index_ alone.
    if (count == 0 || index_ >= count - 1) {
        return nullptr;
    }
    ++index_;
    return tracks_->tracks[index_];
}

Douban::Track *PlaylistCursor::following() {
    XSpinLockGuard guard(&lock_);
    const int32_t count = tracks_->tracks.count();
    return index_ >= 0 && index_ < count - 1 ? tracks_->tracks[index_ + 1] : nullptr;
}

void PlaylistCursor::finish() {
    XSpinLockGuard guard(&lock_);
    index_ = tracks_->tracks.count();
}

}  // namespace engine
