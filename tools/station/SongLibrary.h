#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// One note of a song's melody.
struct Note {
    double start = 0;   // seconds from the song's start
    double length = 0;  // seconds
    double frequency = 0;
    double gain = 0;  // peak amplitude, 0 ... 1
};

struct Song {
    std::string sid;  // decimal digits
    std::string aid;  // album id, decimal digits
    std::string title;
    std::string artist;
    std::string albumTitle;
    int seconds = 0;
    // A steady sine of this frequency when `notes` is empty; for a melody, its key's tonic. Tests
    // tell songs apart by it.
    double toneHz = 0;
    std::vector<Note> notes;
    std::string lrc;               // synchronised lyrics
    bool songInfoHasLyric = true;  // false: "/api/song/info" answers an empty "lyric"
    int32_t lyricsId = 0;          // the song's id on the lyrics server
    double ratingAvg = 0;
};

// A channel of the catalog file, with the songs it plays (indices into the library's songs).
struct CatalogChannel {
    int64_t id = 0;
    std::string name;
    std::vector<size_t> songs;
};

struct CatalogCategory {
    std::string name;
    std::vector<CatalogChannel> channels;
};

// The station's songs and channels; immutable once built, so any thread may read it.
class SongLibrary {
public:
    // Short steady tones of distinct frequencies, `seconds` long each, for tests.
    static SongLibrary tones(int seconds);
    // Melodies of one to two minutes with lyrics in a few categories; a non-zero `seconds`
    // overrides every song's length.
    static SongLibrary demo(int seconds);

    const std::vector<Song> &songs() const { return songs_; }
    const std::vector<CatalogCategory> &catalog() const { return catalog_; }
    int64_t catalogTimestamp() const { return catalogTimestamp_; }
    const Song *find(std::string_view sid) const;
    const Song *findByLyricsId(int32_t id) const;
    // The songs a public channel plays: a catalog file channel its own, a built-in public
    // channel (or a request without a channel) every song. Empty for an unknown channel.
    std::vector<const Song *> channelSongs(std::string_view channel) const;

private:
    std::vector<Song> songs_;
    std::vector<CatalogCategory> catalog_;
    int64_t catalogTimestamp_ = 0;
};

}  // namespace station
