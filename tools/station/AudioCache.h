#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "SongLibrary.h"

namespace station {

// Encoded songs, made on first request and kept on disk so that later runs (and other stations
// sharing the folder) skip the encoder. Called from the server's worker threads.
class AudioCache {
public:
    explicit AudioCache(std::filesystem::path directory);

    struct Mp3 {
        std::shared_ptr<const std::string> bytes;  // null on failure
        std::string error;
    };
    // kbps is 64, 128 or 192.
    Mp3 mp3(const Song &song, int kbps);

private:
    const std::filesystem::path directory_;  // immutable
    // Guards loaded_ and serialises encoding, so one file is never encoded twice at once.
    std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<const std::string>> loaded_;
};

}  // namespace station
