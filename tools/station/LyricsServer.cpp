/*
 * Answers a lyrics search and download protocol from the song library. A search encodes each
 * song's artist and title with queryTerm and compares them with the query's Artist and Title
 * fields. Each match yields two hits: the song's lyrics id, and that id plus kKaraokeOffset. A
 * download maps the id back to its song and recomputes downloadCode over the artist, the title
 * (with " (Karaoke)" for an offset id) and the id as sent; any other Code gets 403.
 */
#include "LyricsServer.h"

#include <charconv>
#include <utility>

#include "Form.h"

namespace station {

namespace {

// A second hit per search: a client that downloads it instead of the first gets the wrong text.
constexpr int32_t kKaraokeOffset = 100000;

// Characters dropped from both artist and title terms. kTitleRemovals below lists inclusive
// [first, last] code point ranges that are dropped only from titles.
constexpr std::u32string_view kArtistAndTitleRemovals = U",.'\" `~!@#$%^&*()-_=+<>/?;:[{";

constexpr std::pair<char32_t, char32_t> kTitleRemovals[] = {
    {U']', U']'},     {U'}', U'}'},     {U'\\', U'\\'},   {U'|', U'|'},     {0x20AC, 0x20AC},
    {0x3000, 0x3000}, {0x3002, 0x3002}, {0xFF0C, 0xFF0C}, {0x3001, 0x3001}, {0xFF1B, 0xFF1B},
    {0xFF1A, 0xFF1A}, {0xFF1F, 0xFF1F}, {0xFF01, 0xFF01}, {0x2026, 0x2026}, {0x2014, 0x2014},
    {0x00B7, 0x00B7}, {0x02C9, 0x02C9}, {0x00A8, 0x00A8}, {0x2018, 0x2019}, {0x201C, 0x201D},
    {0x3005, 0x3005}, {0xFF5E, 0xFF5E}, {0x2016, 0x2016}, {0x2236, 0x2236}, {0xFF02, 0xFF02},
    {0xFF07, 0xFF07}, {0xFF40, 0xFF40}, {0xFF5C, 0xFF5C}, {0x3003, 0x3003}, {0x3014, 0x3015},
    {0x3008, 0x300F}, {0xFF0E, 0xFF0E}, {0x3016, 0x3017}, {0x3010, 0x3011}, {0xFF08, 0xFF09},
    {0xFF3B, 0xFF3B}, {0xFF3D, 0xFF3D}, {0xFF5B, 0xFF5B}, {0xFF5D, 0xFF5D}, {0x2248, 0x2248},
    {0x2261, 0x2261}, {0x2260, 0x2260}, {0xFF1D, 0xFF1D}, {0x2264, 0x2265}, {0xFF1C, 0xFF1C},
    {0xFF1E, 0xFF1E}, {0x226E, 0x226F}, {0x2237, 0x2237}, {0x00B1, 0x00B1}, {0xFF0B, 0xFF0B},
    {0xFF0D, 0xFF0D}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0xFF0F, 0xFF0F}, {0x222B, 0x222B},
    {0x222E, 0x222E}, {0x221D, 0x221E}, {0x2227, 0x2228}, {0x2211, 0x2211}, {0x220F, 0x220F},
    {0x222A, 0x222A}, {0x2229, 0x2229}, {0x2208, 0x2208}, {0x2235, 0x2235}, {0x2234, 0x2234},
    {0x22A5, 0x22A5}, {0x2225, 0x2225}, {0x2220, 0x2220}, {0x2312, 0x2312}, {0x2299, 0x2299},
    {0x224C, 0x224C}, {0x223D, 0x223D}, {0x221A, 0x221A}, {0x00A7, 0x00A7}, {0x2116, 0x2116},
    {0x2606, 0x2606}, {0x2605, 0x2605}, {0x25CB, 0x25CB}, {0x25CF, 0x25CF}, {0x25CE, 0x25CE},
    {0x25C7, 0x25C7}, {0x25C6, 0x25C6}, {0x25A1, 0x25A1}, {0x2103, 0x2103}, {0x2030, 0x2030},
    {0x25A0, 0x25A0}, {0x25B3, 0x25B3}, {0x25B2, 0x25B2}, {0x203B, 0x203B}, {0x2190, 0x2193},
    {0x3013, 0x3013}, {0x00A4, 0x00A4}, {0x00B0, 0x00B0}, {0xFF03, 0xFF03}, {0xFF06, 0xFF06},
    {0xFF20, 0xFF20}, {0xFF3C, 0xFF3C}, {0xFE3F, 0xFE3F}, {0xFF3F, 0xFF3F}, {0xFFE3, 0xFFE3},
    {0x2015, 0x2015}, {0x2642, 0x2642}, {0x2640, 0x2640}, {0x2160, 0x216B}, {0x2488, 0x249B},
    {0x3220, 0x3229}, {0x2460, 0x2469}, {0x2474, 0x2487}, {0x2500, 0x254B}};

// The lead byte alone sets the number of continuation bytes (1 from 0xC0, 2 from 0xE0, 3 from
// 0xF0), and each continuation adds six bits. Example: E4 BD A0 gives 4, then 0x13D, then 0x4F60.
// A byte below 0xC0 passes through as its own value, and a sequence cut short at the end keeps the
// bits read so far.
std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        char32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) {
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out += code;
        i += 1 + extra;
    }
    return out;
}

// Artist terms drop only the shared set. Title terms also drop any character inside a
// kTitleRemovals range.
bool removed(char32_t c, bool isArtist) {
    if (kArtistAndTitleRemovals.find(c) != std::u32string_view::npos) {
        return true;
    }
    if (isArtist) {
        return false;
    }
    for (auto [first, last] : kTitleRemovals) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    return false;
}

// Lower case for the scripts the station's songs use: ASCII, Latin-1, Greek and Cyrillic.
char32_t lower(char32_t c) {
    // Each listed upper-case range sits 0x20 below its lower case, so one addition covers them
    // all: 'A' 0x41 becomes 0x61, 0xC0 becomes 0xE0, 0x391 becomes 0x3B1 and 0x410 becomes 0x430.
    // 0xD7 is left unchanged.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3A9) || (c >= 0x410 && c <= 0x42F)) {
        return c + 0x20;
    }
    return c;
}

// Escapes '&' and both quote marks, so text cannot end the double-quoted attribute that hit
// writes. Angle brackets pass through.
std::string xmlAttribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Each hit carries the id that the client sends back and the artist and title that the download
// code is computed from.
std::string hit(int32_t id, std::string_view artist, std::string_view title) {
    return "<lrc id=\"" + std::to_string(id) + "\" artist=\"" + xmlAttribute(artist) +
           "\" title=\"" + xmlAttribute(title) + "\"></lrc>\n";
}

// Succeeds only when the whole string is a number in T's range: "12" passes, while "12a", "" and
// an overflowing value fail.
template <typename T>
bool parseNumber(const std::string &text, T &value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::string LyricsServer::queryTerm(std::string_view text, bool isArtist) {
    // Everything from the first '(', '[' or '{' onward is cut before decoding. Example: "Song
    // (Live)" becomes "Song ", and the space is then dropped as a removal.
    text = text.substr(0, text.find_first_of("([{"));
    std::u16string units;
    for (char32_t c : decodeUtf8(text)) {
        if (removed(c, isArtist)) {
            continue;
        }
        c = lower(c);
        // Code points above 0xFFFF become a UTF-16 surrogate pair.
        if (c > 0xFFFF) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (char16_t unit : units) {
        // Each UTF-16 unit is written low byte first in upper-case hex, so "song" becomes
        // "73006F006E006700".
        for (unsigned byte : {unit & 0xFFu, static_cast<unsigned>(unit) >> 8}) {
            hex += kHex[byte >> 4];
            hex += kHex[byte & 15];
        }
    }
    return hex;
}

int64_t LyricsServer::downloadCode(std::string_view artist, std::string_view title, int32_t id) {
    const std::string bytes = std::string(artist) + std::string(title);
    const auto signedByte = [&bytes](size_t i) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(bytes[i])));
    };
    uint32_t h1 = 0;
    // h1 runs over the concatenated bytes back to front and h2 front to back. Each step shifts by
    // an amount that alternates with the index's parity, adds the old hash, and adds the byte
    // sign-extended, so bytes of 0x80 and above count as negative.
    for (size_t i = bytes.size(); i-- > 0;) {
        h1 = (h1 << (4 + i % 2)) + h1 + signedByte(i);
    }
    uint32_t h2 = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        h2 = (h2 << (3 + i % 2)) + h2 + signedByte(i);
    }
    const auto pattern = static_cast<uint32_t>(id);
    const int64_t wide = id;
    const uint32_t i0 = pattern & 0xFF, i1 = pattern >> 8 & 0xFF, i2 = pattern >> 16 & 0xFF,
                   i3 = pattern >> 24;
    // Rebuilds the id's bytes in a new order, replacing a zero top or third byte with an inverted
    // byte. Example: id 5 has i0=5 and the rest 0, giving key 0x05FF00FA.
    const uint32_t key = (i3 ? i3 : i0 ^ 0xFF) | i1 << 8 | (i2 ? i2 : i1 ^ 0xFF) << 16 | i0 << 24;
    // For x >= 0 the result is x mod 2^32, moved into (-2^31, 2^31]; for example 2^32-1 gives -1.
    // For x < 0 the signed remainder gets 2^32 added, so -1 gives 4294967295.
    const auto conv = [](int64_t x) {
        const int64_t span = int64_t{1} << 32;
        int64_t r = x % span;
        if (x >= 0 && r > span / 2) {
            r -= span;
        }
        if (x < 0 && r < span / 2) {
            r += span;
        }
        return r;
    };
    const auto times = [](int64_t a, int64_t b) {
        // The product is taken in uint64_t so that it wraps modulo 2^64 rather than overflowing a
        // signed type.
        return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    };
    int64_t a = conv(static_cast<int64_t>(h1 ^ key));
    int64_t b = conv(a + (static_cast<int64_t>(h2) | wide));
    int64_t c = conv(times(b, static_cast<int64_t>(h2 | key)));
    int64_t d = conv(times(c, static_cast<int64_t>(h1) ^ wide));
    // A result above 2^31 is returned 2^32 lower.
    return d > (int64_t{1} << 31) ? d - (int64_t{1} << 32) : d;
}

Reply LyricsServer::answer(std::string_view rawQuery) const {
    // The raw query keeps its second '?', so the action is the text before it: "sh?Artist=.." goes
    // to search with "Artist=..".
    if (rawQuery.starts_with("sh?")) {
        return search(rawQuery.substr(3));
    }
    if (rawQuery.starts_with("dl?")) {
        return download(rawQuery.substr(3));
    }
    return Reply::text(400, "lyrics server: expected sh? or dl?\n");
}

Reply LyricsServer::search(std::string_view text) const {
    auto fields = parseForm(text);
    // Artist and Title must equal queryTerm's upper-case hex exactly, and Flags must read "0".
    if (!fields || !fields->count("Artist") || !fields->count("Title") ||
        (*fields)["Flags"] != "0") {
        return Reply::text(400, "lyrics server: a search needs Artist, Title and Flags=0\n");
    }
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<result>\n";
    for (const Song &song : library_.songs()) {
        if (queryTerm(song.artist, true) == (*fields)["Artist"] &&
            queryTerm(song.title, false) == (*fields)["Title"]) {
            body += hit(song.lyricsId, song.artist, song.title);
            // The second hit has an id kKaraokeOffset higher and a title ending in " (Karaoke)",
            // and its download code depends on both.
            body += hit(song.lyricsId + kKaraokeOffset, song.artist, song.title + " (Karaoke)");
        }
    }
    return Reply::xml(body + "</result>\n");
}

Reply LyricsServer::download(std::string_view text) const {
    auto fields = parseForm(text);
    int64_t id = 0;
    int64_t code = 0;
    if (!fields || !parseNumber((*fields)["Id"], id) || !parseNumber((*fields)["Code"], code)) {
        return Reply::text(400, "lyrics server: a download needs a numeric Id and Code\n");
    }
    // Ids above kKaraokeOffset are karaoke hits, so 100007 maps to lyrics id 7. Exactly 100000 is
    // looked up as a plain id.
    const bool karaoke = id > kKaraokeOffset;
    const Song *song =
        library_.findByLyricsId(static_cast<int32_t>(karaoke ? id - kKaraokeOffset : id));
    if (!song) {
        return Reply::text(404, "lyrics server: no lyrics with id " + std::to_string(id) + "\n");
    }
    const std::string title = karaoke ? song->title + " (Karaoke)" : song->title;
    // The code is checked against the id and title of the hit as sent. A karaoke id therefore
    // needs the code for its own id and " (Karaoke)" title, and the plain song's code gets 403.
    if (code != downloadCode(song->artist, title, static_cast<int32_t>(id))) {
        return Reply::text(403, "lyrics server: wrong code for id " + std::to_string(id) + "\n");
    }
    // A karaoke download gets a one-line LRC made from the title; a plain one gets the song's own
    // lyrics.
    return Reply::text(200, karaoke ? "[00:00.00]" + title + " (no vocals)\n" : song->lrc);
}

}  // namespace station
