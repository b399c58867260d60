#pragma once

#include "douban/Track.h"
#include "foundation/XList.h"

// Tracks handed to the playback engine in the order the service listed them. Made by the
// DoubanClient and given back to it through releasePlaylist(), which drops the tracks' references.
class Playlist {
public:
    Playlist() = default;
    virtual ~Playlist() = default;
    Playlist(const Playlist &) = delete;
    Playlist &operator=(const Playlist &) = delete;

    XList<Douban::Track *, true, Douban::Track *> tracks;  // each holds one registry reference
};
