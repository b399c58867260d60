#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The lyrics server's side of a lookup: the search terms it expects, the first hit of its search
// answer, and the code it demands with a download. Pure functions; any thread.
namespace lyrics {

enum class QueryField { Artist, Title };

// The hexadecimal search term for an artist or a title: the text before any "(", "[" or "{",
// without punctuation (titles lose more of it, fullwidth forms included), lower-cased by the
// user's locale, as upper-case hex of its UTF-16LE bytes.
std::string lyricsQueryTerm(std::string_view text, QueryField field);

// The verification code the server wants with the download of hit `id`.
int64_t lyricsDownloadCode(std::string_view artist, std::string_view title, int32_t id);

struct LyricsHit {
    int32_t id = 0;
    std::string artist;  // XML entities resolved
    std::string title;   // XML entities resolved
};

// The first hit of a search answer. Nothing when the answer has no hit, the hit lacks one of its
// attributes, or its artist and title are both empty (no code can be made for it).
std::optional<LyricsHit> parseLyricsSearchAnswer(std::string_view answer);

// The download query for a hit: "Id=<id>&Code=<code>".
std::string lyricsDownloadQuery(const LyricsHit &hit);

}  // namespace lyrics
