// The radio service's answers on arbitrary bytes: the catalog file, a playlist answer's song
// entries and a Set-Cookie field. Beyond crashes and leaks (the sanitizers), it checks that a
// parsed cookie can never carry a line break or another control character (tab, legal inside a
// header value, aside) into a header we send later.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "douban/CatalogFile.h"
#include "douban/SetCookie.h"
#include "douban/Track.h"
#include "douban/TrackFields.h"
#include "json/XJSONArray.h"
#include "json/XJSONDictionary.h"
#include "json/xjson.h"

namespace {

bool headerSafe(const XString &text) {
    for (unsigned char c : text.view()) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return true;
}

void readSongs(std::string_view text) {
    XJSONRef<XJSONValue> root = xjson_parse(text);
    XJSONDictionary *answer = root ? root->asDictionary() : nullptr;
    XJSONValue *songs = answer ? answer->objectForKey("song") : nullptr;
    XJSONArray *list = songs ? songs->asArray() : nullptr;
    for (uint64_t i = 0; list && i < list->count(); ++i) {
        if (XJSONDictionary *song = list->objectAtIndex(i)->asDictionary()) {
            Douban::Track track;
            Douban::fillTrack(track, *song);
            Douban::songSubtype(*song);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    if (auto cookie = Douban::parseSetCookie(text)) {
        if (cookie->first.isEmpty() || !headerSafe(cookie->first) || !headerSafe(cookie->second)) {
            abort();
        }
    }
    Douban::CatalogFile::parse(text);
    readSongs(text);
    return 0;
}
