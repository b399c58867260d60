#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Reply.h"
#include "SongLibrary.h"

namespace station {

// The lyrics server: a search by hex-encoded artist and title terms, then a download by hit id
// that must carry the code derived from the hit's artist, title and id.
class LyricsServer {
public:
    explicit LyricsServer(const SongLibrary &library) : library_(library) {}

    // Answers "/dll/lyricsvr.dll" with the raw query "sh?Artist=..&Title=..&Flags=0" or
    // "dl?Id=..&Code=..".
    Reply answer(std::string_view rawQuery) const;

    // The hex term a client sends for an artist (isArtist) or a title.
    static std::string queryTerm(std::string_view text, bool isArtist);
    static int64_t downloadCode(std::string_view artist, std::string_view title, int32_t id);

private:
    Reply search(std::string_view fields) const;
    Reply download(std::string_view fields) const;

    const SongLibrary &library_;  // outlives the server; immutable
};

}  // namespace station
