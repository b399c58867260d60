/*
 * Joins a track's title and artist into the now-playing line.
 */
#include "integrations/desktop/NowPlayingText.h"

#include "douban/Track.h"

std::string nowPlayingText(const Douban::Track &track) {
    const std::string title(track.title.view());
    const std::string artist(track.artist.view());
    if (!title.empty() && !artist.empty()) {
        return "\u266B " + title + " - " + artist;
    }
    if (!title.empty() || !artist.empty()) {
        // At most one of the two is non-empty here, so the join yields just that one.
        return "\u266B " + title + artist;
    }
    return {};
}
