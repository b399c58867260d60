/*
 * Copies one playlist "song" dictionary into a Track, taking each field by key and tolerating the
 * service sending numbers as text. text and integerOf turn missing or wrongly typed values into an
 * empty string or 0, so fillTrack never fails. songSubtype reads one more text field for the
 * caller to tell songs from other entries.
 */
#include "douban/TrackFields.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "json/XJSONBoolean.h"
#include "json/XJSONNumber.h"
#include "json/XJSONString.h"

namespace Douban {

namespace {

XString text(const XJSONDictionary &song, std::string_view key) {
    XJSONValue *value = song.objectForKey(key);
    const XJSONString *string = value ? value->asString() : nullptr;
    return string ? string->string() : XString();
}

int64_t integerOf(const XJSONValue *value) {
    if (!value) {
        return 0;
    }
    if (const XJSONNumber *number = value->asNumber()) {
        return number->integerValue();
    }
    if (const XJSONString *string = value->asString()) {
        // strtoll reads leading digits only: "240s" gives 240, and "abc" gives 0.
        return std::strtoll(std::string(string->view()).c_str(), nullptr, 10);
    }
    return 0;
}

}  // namespace

void fillTrack(Track &track, const XJSONDictionary &song) {
    track.album = text(song, "album");
    track.albumtitle = text(song, "albumtitle");
    track.artist = text(song, "artist");
    track.picture = text(song, "picture");
    track.sid = text(song, "sid");
    track.title = text(song, "title");
    track.url = text(song, "url");
    track.length = integerOf(song.objectForKey("length"));

    XJSONValue *like = song.objectForKey("like");
    if (like && like->asBoolean()) {
        track.like = like->asBoolean()->value();
    } else if (like && like->asNumber()) {
        // Any nonzero number counts, so 0.5 is true.
        track.like = like->asNumber()->realValue() != 0.0;
    } else {
        // Covers text and a missing key: "1" gives true, while "0", "yes" or no key give false.
        track.like = integerOf(like) != 0;
    }

    XJSONValue *rating = song.objectForKey("rating_avg");
    // When rating_avg is neither a number nor text, the track keeps the value it already had.
    if (rating && rating->asNumber()) {
        track.rating_avg = static_cast<float>(rating->asNumber()->realValue());
    } else if (rating && rating->asString()) {
        // from_chars, unlike strtof, ignores the user's decimal separator.
        const std::string_view number = rating->asString()->view();
        // from_chars leaves this untouched when the text does not start with a number, so "n/a"
        // gives 0.0, while "4.5x" gives 4.5.
        float value = 0.0f;
        std::from_chars(number.data(), number.data() + number.size(), value);
        track.rating_avg = value;
    }
}

XString songSubtype(const XJSONDictionary &song) {
    return text(song, "subtype");
}

}  // namespace Douban
