#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The scrobbles Last.fm has not taken yet, kept in a file so that none is lost to a missing
// network, an outage of the service, a quit or a crash: a JSON array of {"timestamp", "track",
// "artist"}, oldest first, replaced atomically (mode 0600) on every change.
//
// Main thread.
class ScrobbleQueue {
public:
    struct Scrobble {
        uint64_t id;  // increasing in the order added; not stored
        int64_t timestamp;
        std::string track;
        std::string artist;
    };

    // Past this, the oldest scrobbles give way to new ones.
    static constexpr size_t kCapacity = 10000;

    // Reads what an earlier run left. A file that does not parse is moved aside to
    // "<path>.unreadable" rather than overwritten.
    explicit ScrobbleQueue(std::string path);

    void add(int64_t timestamp, std::string track, std::string artist);
    // The oldest scrobbles, at most count of them.
    std::vector<Scrobble> oldest(size_t count) const;
    // Removes the scrobbles up to and including id (those added at or before it).
    void removeThrough(uint64_t id);
    void clear();
    size_t size() const;

private:
    void load();
    void save();

    const std::string path_;
    std::deque<Scrobble> scrobbles_;
    uint64_t nextId_ = 1;
    bool saidDropping_ = false;
};
