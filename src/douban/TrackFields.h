#pragma once

#include "douban/Track.h"
#include "json/XJSONDictionary.h"

namespace Douban {

// Fills a new track from one "song" element of a playlist answer. A text field holding another
// kind stays empty; "length", "like" and "rating_avg" accept a number or its text (and "like" a
// boolean), anything else leaves 0, false and 0.0.
void fillTrack(Track &track, const XJSONDictionary &song);

// The element's "subtype" text; empty when missing or not text. "T" marks an entry that is not a
// song.
XString songSubtype(const XJSONDictionary &song);

}  // namespace Douban
