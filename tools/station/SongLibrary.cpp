/*
 * Builds the station's two song libraries, short tones for tests and seeded demo melodies with
 * lyrics, and answers lookups over them. Each builder fills songs_, then a catalog of categories
 * whose channels hold indices into songs_, then a catalog timestamp. Helpers write LRC lyric text,
 * and for the demo a melody whose bar length times the lyric lines. Lookups scan songs_ in order
 * and return pointers into it, or nullptr.
 */
#include "SongLibrary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

namespace station {

namespace {

// The public channels every client knows without a catalog file.
constexpr std::array<int, 26> kBuiltInChannels = {
    1, 2, 6, 22, 17, 18, 8, 7, 13, 27, 9, 14, 16, 15, 10, 3, 4, 5, 20, 28, 32, 61, 76, 26, 77, 78};

// Rounds to hundredths and formats "[mm:ss.cc]": 75.456 s gives 7546 centiseconds, so minute 1,
// second 75 % 60 = 15 and hundredths 46, giving "[01:15.46]".
std::string lrcTime(double seconds) {
    int centis = static_cast<int>(std::lround(seconds * 100));
    char text[32];
    snprintf(text, sizeof text, "[%02d:%02d.%02d]", centis / 6000, centis / 100 % 60, centis % 100);
    return text;
}

// A song whose sound is one steady tone: unmistakable in a spectrum.
Song toneSong(int k, int seconds) {
    Song song;
    // tones() passes k from 1 to 12; k = 5 gives sid "1005", aid "2005", album "Test Tones 2"
    // since (5 + 3) / 4 = 2, 700 Hz, lyrics id 70005 and rating 3.0 because 5 % 5 = 0. Songs 1-4,
    // 5-8 and 9-12 share an album title.
    song.sid = std::to_string(1000 + k);
    song.aid = std::to_string(2000 + k);
    song.title = "Tone " + std::to_string(k);
    song.artist = "Station Band";
    song.albumTitle = "Test Tones " + std::to_string((k + 3) / 4);
    song.seconds = seconds;
    song.toneHz = 200.0 + 100.0 * k;
    song.lyricsId = 70000 + k;
    song.ratingAvg = 3.0 + (k % 5) * 0.4;
    // Every third song has lyrics only on the lyrics server, so clients must fall back to it.
    song.songInfoHasLyric = k % 3 != 0;
    return song;
}

std::string toneLyrics(const Song &song) {
    std::string lrc = "[ti:" + song.title + "]\n[ar:" + song.artist + "]\n";
    // There is at least one line even for a zero-length song; 3 seconds gives lines at 00:00,
    // 00:01 and 00:02, numbered 1 to 3.
    for (int s = 0; s < std::max(song.seconds, 1); ++s) {
        lrc += lrcTime(s) + song.title + " line " + std::to_string(s + 1) + "\n";
    }
    return lrc;
}

struct DemoSong {
    const char *title;
    const char *artist;
    const char *album;
};

struct DemoChannel {
    int id;
    const char *name;
    std::array<DemoSong, 3> songs;
};

struct DemoCategory {
    const char *name;
    std::array<DemoChannel, 2> channels;
};

// Three categories of two channels of three songs each: demo() numbers the songs k = 1 to 18 in
// this order, so reordering entries changes every derived id, seed and tonic.
const std::array<DemoCategory, 3> kDemoCatalog = {{
    {"Morning",
     {{{201,
        "Sunrise",
        {{{"First Light", "Kites over Oslo", "Early Hours"},
          {"Open Windows", "Mira Lund", "Early Hours"},
          {"Kettle Song for a Slow Sunday Morning (Live at the Harbour)", "Juniper Avenue",
           "Small Rooms"}}}},
       {202,
        "Coffee",
        {{{"Two Sugars", "Café Lumen", "Steam"},
          {"Window Seat", "Ada Moreau", "Steam"},
          {"Slow Pour", "The Filter Club", "Grounds"}}}}}}},
    {"Evening",
     {{{203,
        "Dusk",
        {{{"Amber Streets", "Lanterns", "After Six"},
          {"Porch Light", "Hollis & June", "After Six"},
          {"Long Shadows", "Oren Vale", "Westward"}}}},
       {204,
        "Night Drive",
        {{{"Neon Mile", "Static Harbour", "Overpass"},
          {"Tail Lights", "Nova Reyes", "Overpass"},
          {"Last Exit", "Static Harbour", "Overpass"}}}}}}},
    {"Focus",
     {{{205,
        "Study",
        {{{"Margin Notes", "Quiet Library", "Footnotes"},
          {"Index Cards", "Quiet Library", "Footnotes"},
          {"Deep Work", "Tomas Eld", "Hours"}}}},
       {206,
        "Rain",
        {{{"Gutter Music", "Cloudbank", "Drizzle"},
          {"Umbrella Waltz", "Pia Sol", "Drizzle"},
          {"Puddle Jumps", "Cloudbank", "Showers"}}}}}}},
}};

const std::array<const char *, 12> kLyricLines = {
    "the morning opens like a door",      "we walk where the river bends",
    "hold the light a little longer",     "every street knows our names",
    "quiet voices on the radio",          "the city hums a softer tune",
    "leave the window open wide",         "we were never far from home",
    "count the stars above the rooftops", "slow down, the night is young",
    "paper boats on silver water",        "sing it once and let it go"};

// A gentle pentatonic tune over a I-V-vi-IV bass line. Returns the seconds of one bar.
double composeMelody(uint32_t seed, double tonic, int seconds, std::vector<Note> &notes) {
    // A given seed always yields the same tune, but only while the draws keep this order: tempo
    // first, then for each slot the rest test, the step and the length.
    std::mt19937 random(seed);
    // The tempo is 78 to 107 beats per minute; at 80 a beat is 0.75 s and a bar 3 s.
    const double beat = 60.0 / (78 + static_cast<int>(random() % 30));
    const double bar = 4 * beat;
    const int pentatonic[] = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21};
    const int roots[] = {0, 7, 9, 5};
    auto pitch = [tonic](int semitones) { return tonic * std::pow(2.0, semitones / 12.0); };
    int step = 2;
    // Only whole bars that end by `seconds` are written: 60 s at 3 s per bar gives bars 0 to 19,
    // and a song shorter than one bar gets no notes.
    for (int b = 0; b * bar + bar <= seconds; ++b) {
        double start = b * bar;
        int root = roots[b % 4];
        // Both bass notes last the whole bar: the root an octave down, and the pitch five
        // semitones below the root.
        notes.push_back({start, bar, pitch(root - 12), 0.22});
        notes.push_back({start, bar, pitch(root - 5), 0.10});
        for (int half = 0; half < 8; ++half) {
            if (random() % 5 == 0) {
                continue;  // a rest now and then lets the tune breathe
            }
            // A random walk of -2 to +2 scale degrees, held within the ten pentatonic entries; a
            // two-slot note may overlap the next slot.
            step = std::clamp(step + static_cast<int>(random() % 5) - 2, 0, 9);
            double length = (random() % 3 == 0 ? 2 : 1) * beat / 2;
            notes.push_back({start + half * beat / 2, length, pitch(pentatonic[step]), 0.28});
        }
    }
    return bar;
}

std::string demoLyrics(const Song &song, double bar, uint32_t seed) {
    std::string lrc = "[ti:" + song.title + "]\n[ar:" + song.artist + "]\n[al:" + song.albumTitle +
                      "]\n" + lrcTime(0) + song.title + "\n";
    // One line every two bars while its time stays before the song's end: with 3 s bars and 60 s,
    // lines fall at 6, 12, ... 54 s after the title line at 0.
    for (int line = 0; (line + 1) * 2 * bar < song.seconds; ++line) {
        // The text index is (seed + 5 * line) mod 12; since 5 and 12 share no factor, any twelve
        // consecutive lines use every text once.
        lrc += lrcTime((line + 1) * 2 * bar) + kLyricLines[(seed + line * 5) % kLyricLines.size()] +
               "\n";
    }
    return lrc;
}

}  // namespace

SongLibrary SongLibrary::tones(int seconds) {
    SongLibrary library;
    for (int k = 1; k <= 12; ++k) {
        library.songs_.push_back(toneSong(k, seconds));
    }
    // Punctuation, an ampersand and CJK text exercise the lyrics search terms and XML escapes.
    library.songs_[3].title = "Rock 'n' Roll (Live)";
    library.songs_[3].artist = "Tom & Jerry's Band";
    library.songs_[4].title = "晴空";
    library.songs_[4].artist = "林木";
    for (Song &song : library.songs_) {
        song.lrc = toneLyrics(song);
    }
    library.catalogTimestamp_ = 1700000000;
    // Channel 101 plays indices 0 to 5 and 102 indices 6 to 11; neither id is built in, so each
    // gets only its half.
    library.catalog_ = {
        {"Station",
         {{101, "Tones A", {0, 1, 2, 3, 4, 5}}, {102, "Tones B", {6, 7, 8, 9, 10, 11}}}}};
    return library;
}

SongLibrary SongLibrary::demo(int seconds) {
    SongLibrary library;
    const double tonics[] = {261.63, 293.66, 329.63, 349.23, 392.00, 220.00};
    int k = 0;
    for (const DemoCategory &category : kDemoCatalog) {
        CatalogCategory out{category.name, {}};
        for (const DemoChannel &channel : category.channels) {
            CatalogChannel outChannel{channel.id, channel.name, {}};
            for (const DemoSong &demoSong : channel.songs) {
                ++k;
                // k runs from 1 to 18 across all channels: sids 3001 to 3018, lyrics ids 80001 to
                // 80018, and (k + 1) / 2 gives each pair of consecutive songs one aid, so k = 1
                // and 2 share 4001.
                uint32_t seed = 7919u * k;
                Song song;
                song.sid = std::to_string(3000 + k);
                song.aid = std::to_string(4000 + (k + 1) / 2);
                song.title = demoSong.title;
                song.artist = demoSong.artist;
                song.albumTitle = demoSong.album;
                // A zero or negative `seconds` picks 60 plus seed % 61, a length of 60 to 120 s
                // that is the same on every run.
                song.seconds = seconds > 0 ? seconds : 60 + static_cast<int>(seed % 61);
                song.toneHz = tonics[k % 6];
                song.lyricsId = 80000 + k;
                song.ratingAvg = 3.6 + (k % 4) * 0.3;
                song.songInfoHasLyric = k % 4 != 0;
                double bar = composeMelody(seed, song.toneHz, song.seconds, song.notes);
                song.lrc = demoLyrics(song, bar, seed);
                outChannel.songs.push_back(library.songs_.size());
                library.songs_.push_back(std::move(song));
            }
            out.channels.push_back(std::move(outChannel));
        }
        library.catalog_.push_back(std::move(out));
    }
    // Newer than the catalog that comes with the program, so that the demo's own channels,
    // once downloaded, are not replaced by it at the next start.
    library.catalogTimestamp_ = 1900000000;
    return library;
}

// Linear scan; the first song with this sid wins.
const Song *SongLibrary::find(std::string_view sid) const {
    for (const Song &song : songs_) {
        if (song.sid == sid) {
            return &song;
        }
    }
    return nullptr;
}

const Song *SongLibrary::findByLyricsId(int32_t id) const {
    for (const Song &song : songs_) {
        if (song.lyricsId == id) {
            return &song;
        }
    }
    return nullptr;
}

std::vector<const Song *> SongLibrary::channelSongs(std::string_view channel) const {
    std::vector<const Song *> all;
    for (const Song &song : songs_) {
        all.push_back(&song);
    }
    // An empty channel or a built-in id returns every song, and a catalog id its own songs in
    // catalog order. Anything else returns nothing, including "01" for channel 1, since ids
    // compare as text.
    if (channel.empty()) {
        return all;
    }
    for (int id : kBuiltInChannels) {
        if (channel == std::to_string(id)) {
            return all;
        }
    }
    for (const CatalogCategory &category : catalog_) {
        for (const CatalogChannel &entry : category.channels) {
            if (channel == std::to_string(entry.id)) {
                std::vector<const Song *> songs;
                for (size_t index : entry.songs) {
                    songs.push_back(&songs_[index]);
                }
                return songs;
            }
        }
    }
    return {};
}

}  // namespace station
