#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string_view>

#include "douban/Account.h"
#include "douban/Channel.h"
#include "douban/Playlist.h"
#include "douban/Track.h"
#include "foundation/ObjectPool.h"
#include "foundation/XName.h"

// The DoubanClient's records: names, tracks counted in a registry, playlists, account records and
// channels, each kind from a fixed-size pool. No lock of its own: the client's lock guards it.
class DoubanObjectStore {
public:
    DoubanObjectStore();
    // Destroys whatever is still alive: channels, tracks, playlists and accounts.
    ~DoubanObjectStore();
    DoubanObjectStore(const DoubanObjectStore &) = delete;
    DoubanObjectStore &operator=(const DoubanObjectStore &) = delete;

    XName intern(std::string_view text);

    // A new empty track with a count of 1.
    Douban::Track *createTrack();
    void retainTrack(Douban::Track *track);
    // At 0 the track leaves the registry and is destroyed. A track not in the registry is ignored.
    void releaseTrack(Douban::Track *track);
    // 0 for a track not in the registry.
    int32_t trackRetainCount(const Douban::Track *track) const;

    Playlist *createPlaylist();
    // Frees the playlist only; its tracks' counts are the caller's business.
    void destroyPlaylist(Playlist *playlist);

    Douban::Account *createAccount(int32_t userId, XName userName);
    void destroyAccount(Douban::Account *account);

    // Channels live as long as the store.
    Douban::Channel *createChannel(uint32_t id, XName category, XName subCategory, XName name);

private:
    XNamePool names_;
    ObjectPool trackPool_;
    ObjectPool playlistPool_;
    ObjectPool accountPool_;
    ObjectPool channelPool_;
    std::map<const Douban::Track *, int32_t> registry_;
    std::set<Playlist *> playlists_;
    std::set<Douban::Account *> accounts_;
    std::set<Douban::Channel *> channels_;
};
