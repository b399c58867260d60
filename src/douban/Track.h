#pragma once

#include <cstdint>

#include "foundation/XString.h"

namespace Douban {

// One song of a playlist, as the radio service describes it. Owned by the DoubanClient's track
// registry, which counts references to it.
//
// Threads: filled on the main thread before it is handed out; afterwards the engine thread reads
// the strings and `length`, and only the main thread changes `like` (rate, unrate).
class Track {
public:
    Track() = default;
    virtual ~Track() = default;
    Track(const Track &) = delete;
    Track &operator=(const Track &) = delete;

    XString album;  // the album's page: a full address, or a path on the music site
    XString picture;
    XString artist;
    XString url;  // the audio file
    XString title;
    int64_t length = 0;  // whole seconds
    XString sid;
    XString albumtitle;
    bool like = false;
    float rating_avg = 0.0f;
};

}  // namespace Douban
