// The lyrics server's search answer on arbitrary bytes, and the search terms made of them.
// Beyond crashes and leaks (the sanitizers), it checks that a hit always has an artist or a
// title, that its download query is "Id=<digits>&Code=<signed digits>", and that a search term
// is whole UTF-16 code units in upper-case hex.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "integrations/lyrics/LyricsServerProtocol.h"

namespace {

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isDownloadQuery(std::string_view query) {
    if (!query.starts_with("Id=")) {
        return false;
    }
    const size_t code = query.find("&Code=");
    if (code == std::string_view::npos || !isDigits(query.substr(3, code - 3))) {
        return false;
    }
    std::string_view value = query.substr(code + 6);
    if (value.starts_with('-')) {
        value.remove_prefix(1);
    }
    return isDigits(value);
}

bool isTerm(std::string_view term) {
    return term.size() % 4 == 0 &&
           term.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    if (auto hit = lyrics::parseLyricsSearchAnswer(text)) {
        if ((hit->artist.empty() && hit->title.empty()) ||
            !isDownloadQuery(lyrics::lyricsDownloadQuery(*hit))) {
            abort();
        }
    }
    if (!isTerm(lyrics::lyricsQueryTerm(text, lyrics::QueryField::Artist)) ||
        !isTerm(lyrics::lyricsQueryTerm(text, lyrics::QueryField::Title))) {
        abort();
    }
    return 0;
}
