/*
 * Keeps the scrobbles Last.fm has not taken yet in a deque, oldest at the front, and mirrors it to
 * a JSON file. The constructor loads the file, and add, removeThrough and clear change the deque
 * and then rewrite or delete it. Ids are handed out afresh from 1 in each run and never written. A
 * sender takes a batch with oldest, and after Last.fm accepts it calls removeThrough with the
 * batch's last id, so scrobbles added meanwhile stay queued.
 */
#include "integrations/lastfm/ScrobbleQueue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "json/XJSONArray.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONMutableArray.h"
#include "json/XJSONMutableDictionary.h"
#include "json/XJSONNumber.h"
#include "json/XJSONString.h"
#include "json/xjson.h"
#include "platform/AtomicFile.h"

namespace {

// Null both when the key is missing and when its value is not a string, so load treats the two
// cases alike.
const XJSONString *stringMember(const XJSONDictionary &entry, std::string_view key) {
    const XJSONValue *value = entry.objectForKey(key);
    return value ? value->asString() : nullptr;
}

}  // namespace

ScrobbleQueue::ScrobbleQueue(std::string path) : path_(std::move(path)) {
    load();
}

void ScrobbleQueue::load() {
    const platform::FileContents contents = platform::readWholeFile(path_);
    // No file means nothing was left waiting; the queue simply starts empty.
    if (contents.error == ENOENT) {
        return;
    }
    if (contents.error != 0) {
        std::fprintf(stderr, "orvella: cannot read the scrobbles waiting for Last.fm (%s): %s\n",
                     path_.c_str(), std::strerror(contents.error));
        return;
    }
    XJSONRef<XJSONValue> root = xjson_parse(contents.bytes);
    const XJSONArray *array = root ? root->asArray() : nullptr;
    // The same path is taken when the text does not parse and when it parses to something other
    // than an array. A rename failure is ignored and the queue starts empty either way.
    if (!array) {
        std::error_code error;
        std::filesystem::rename(path_, path_ + ".unreadable", error);
        std::fprintf(stderr,
                     "orvella: the scrobbles waiting for Last.fm could not be read; "
                     "the file was moved to %s.unreadable\n",
                     path_.c_str());
        return;
    }
    // Ids follow file order, so the front of the deque stays the oldest and has the smallest id.
    for (const XJSONValue *value : *array) {
        const XJSONDictionary *entry = value ? value->asDictionary() : nullptr;
        const XJSONValue *timestamp = entry ? entry->objectForKey("timestamp") : nullptr;
        const XJSONString *track = entry ? stringMember(*entry, "track") : nullptr;
        const XJSONString *artist = entry ? stringMember(*entry, "artist") : nullptr;
        // An entry of another shape cannot be sent; the others still can.
        if (!timestamp || timestamp->kind() != XJSONValue::Kind::Integer || !track || !artist) {
            continue;
        }
        // The timestamp is read as an integer only after its kind was checked, so a timestamp
        // stored as a float or a string drops its entry.
        scrobbles_.push_back({nextId_++, timestamp->asNumber()->integerValue(),
                              std::string(track->view()), std::string(artist->view())});
    }
}

void ScrobbleQueue::add(int64_t timestamp, std::string track, std::string artist) {
    scrobbles_.push_back({nextId_++, timestamp, std::move(track), std::move(artist)});
    // At most one entry is over the limit here: with 10000 queued, the 10001st add pops the oldest
    // and leaves 10000. The warning prints once per queue object.
    if (scrobbles_.size() > kCapacity) {
        scrobbles_.pop_front();
        if (!saidDropping_) {
            saidDropping_ = true;
            std::fprintf(stderr,
                         "orvella: %zu scrobbles are waiting for Last.fm; the oldest are "
                         "dropped to make room for new ones\n",
                         kCapacity);
        }
    }
    save();
}

// Copies, so later changes to the queue do not touch the batch. Asking for 0 gives an empty
// vector, and asking for more than size() gives all of them.
std::vector<ScrobbleQueue::Scrobble> ScrobbleQueue::oldest(size_t count) const {
    const size_t taken = std::min(count, scrobbles_.size());
    return {scrobbles_.begin(), scrobbles_.begin() + static_cast<std::ptrdiff_t>(taken)};
}

void ScrobbleQueue::removeThrough(uint64_t id) {
    const size_t before = scrobbles_.size();
    // Only the leading run is removed, which works because ids rise towards the back: with ids 5
    // to 9 queued, removeThrough(7) leaves 8 and 9, and an id below 5 removes nothing.
    while (!scrobbles_.empty() && scrobbles_.front().id <= id) {
        scrobbles_.pop_front();
    }
    if (scrobbles_.size() != before) {
        save();
    }
}

void ScrobbleQueue::clear() {
    scrobbles_.clear();
    std::error_code error;
    // The file is deleted rather than written empty. An already missing file is not an error.
    std::filesystem::remove(path_, error);
}

size_t ScrobbleQueue::size() const {
    return scrobbles_.size();
}

void ScrobbleQueue::save() {
    // The whole file is rebuilt from memory on each call, without the ids.
    auto array = XJSONMutableArray::make();
    array->reserve(scrobbles_.size());
    for (const Scrobble &scrobble : scrobbles_) {
        auto entry = XJSONMutableDictionary::make();
        entry->setObject("timestamp", XJSONNumber::integer(scrobble.timestamp));
        entry->setObject("track", XJSONString::make(scrobble.track));
        entry->setObject("artist", XJSONString::make(scrobble.artist));
        array->addObject(std::move(entry));
    }
    const std::optional<XString> text = xjson_serialize(*array);
    std::error_code error;
    // Creates the parent directory so that the first save can succeed. Errors here are ignored;
    // any failure shows up as the write failing.
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
    const platform::Status written =
        text ? platform::AtomicFile::write(path_, text->view())
             : platform::Status(platform::Error{"the scrobbles could not be written as JSON"});
    if (!written.ok()) {
        // They stay queued in memory and go out this run if Last.fm answers.
        std::fprintf(stderr, "orvella: cannot keep the scrobbles waiting for Last.fm in %s: %s\n",
                     path_.c_str(), written.error().c_str());
    }
}
