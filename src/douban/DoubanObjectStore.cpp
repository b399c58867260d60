/*
 * Builds each tracked object by placement new in memory from its kind's ObjectPool, records it in
 * a container, and takes both steps back through destroyInto. Tracks carry a count in registry_
 * that starts at 1 and destroys the track when releaseTrack brings it to 0. Playlists and accounts
 * go on request, and channels only with the store. Each removal checks the record first, so a
 * pointer the store did not make, or has already destroyed, is ignored.
 */
#include "douban/DoubanObjectStore.h"

#include <new>

#include "foundation/XPageSource.h"

namespace {

// The pool hands out raw storage only, so the destructor must run here before the memory goes
// back; this pairs with the placement new in each create method.
template <typename T>
void destroyInto(ObjectPool &pool, T *object) {
    object->~T();
    pool.release(object);
}

}  // namespace

DoubanObjectStore::DoubanObjectStore()
    : names_(XPageSource::shared()),
      trackPool_(sizeof(Douban::Track), 64),
      playlistPool_(sizeof(Playlist), 16),
      accountPool_(sizeof(Douban::Account), 2),
      channelPool_(sizeof(Douban::Channel), 64) {}

DoubanObjectStore::~DoubanObjectStore() {
    for (auto &[track, count] : registry_) {
        // Registry keys are const, hence the cast; a track is destroyed here whatever count it
        // still has.
        destroyInto(trackPool_, const_cast<Douban::Track *>(track));
    }
    for (Playlist *playlist : playlists_) {
        destroyInto(playlistPool_, playlist);
    }
    for (Douban::Account *account : accounts_) {
        destroyInto(accountPool_, account);
    }
    for (Douban::Channel *channel : channels_) {
        destroyInto(channelPool_, channel);
    }
}

XName DoubanObjectStore::intern(std::string_view text) {
    return names_.intern(text.data(), static_cast<uint32_t>(text.size())).name;
}

Douban::Track *DoubanObjectStore::createTrack() {
    auto *track = new (trackPool_.allocate()) Douban::Track();
    // Never overwrites a live entry: releaseTrack erases a track's entry before its memory returns
    // to the pool for reuse.
    registry_[track] = 1;
    return track;
}

void DoubanObjectStore::retainTrack(Douban::Track *track) {
    auto entry = registry_.find(track);
    if (entry != registry_.end()) {
        ++entry->second;
    }
}

void DoubanObjectStore::releaseTrack(Douban::Track *track) {
    auto entry = registry_.find(track);
    if (entry == registry_.end()) {
        return;
    }
    if (--entry->second == 0) {
        registry_.erase(entry);
        destroyInto(trackPool_, track);
    }
}

int32_t DoubanObjectStore::trackRetainCount(const Douban::Track *track) const {
    auto entry = registry_.find(track);
    return entry == registry_.end() ? 0 : entry->second;
}

Playlist *DoubanObjectStore::createPlaylist() {
    auto *playlist = new (playlistPool_.allocate()) Playlist();
    playlists_.insert(playlist);
    return playlist;
}

void DoubanObjectStore::destroyPlaylist(Playlist *playlist) {
    // erase returns 0 for an unknown playlist, which is then left alone.
    if (playlists_.erase(playlist)) {
        destroyInto(playlistPool_, playlist);
    }
}

Douban::Account *DoubanObjectStore::createAccount(int32_t userId, XName userName) {
    auto *account = new (accountPool_.allocate()) Douban::Account(userId, userName);
    accounts_.insert(account);
    return account;
}

void DoubanObjectStore::destroyAccount(Douban::Account *account) {
    if (accounts_.erase(account)) {
        destroyInto(accountPool_, account);
    }
}

Douban::Channel *DoubanObjectStore::createChannel(uint32_t id, XName category, XName subCategory,
                                                  XName name) {
    auto *channel = new (channelPool_.allocate()) Douban::Channel(id, category, subCategory, name);
    channels_.insert(channel);
    return channel;
}
