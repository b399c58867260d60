#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace engine {

// The file a track download writes into: named after its URL in the caches folder, created at
// its announced size (empty when none was announced) and written at absolute offsets, so that a
// resumed transfer continues in place. Removed when the owner is done with it. Not locked: the
// owner serialises the calls.
//
// While open the file carries a shared flock, which tells the stale-file sweep of any process
// that someone still uses it.
class TemporaryAudioFile {
public:
    TemporaryAudioFile() = default;
    ~TemporaryAudioFile() { remove(); }
    TemporaryAudioFile(const TemporaryAudioFile &) = delete;
    TemporaryAudioFile &operator=(const TemporaryAudioFile &) = delete;

    // "orvella-" + the SHA-256 hex of the URL + ".tmp".
    static std::string nameFor(std::string_view url);
    // The caches folder the files live in.
    static const std::string &directory();
    // Deletes every "orvella-*.tmp" in directory that no open TemporaryAudioFile of any process
    // holds: what a crashed run left behind.
    static void removeStale(const std::string &directory);
    // Deletes the files this process still holds, by name, then the stale ones: for the end of
    // the process, when the owners may not get to remove their own.
    static void removeOwnAndStale(const std::string &directory);

    // Creates (or truncates) the file at path, zero-filled to size.
    platform::Status create(std::string path, int64_t size);
    platform::Status write(int64_t offset, std::string_view bytes);
    // Ends writing; the file, and its lock, stay until remove().
    void close();
    // Closes and unlinks the file; path() is empty afterwards.
    void remove();

    // Open for writing: created and not yet closed.
    bool isOpen() const { return fd_ >= 0 && writing_; }
    const std::string &path() const { return path_; }

private:
    int fd_ = -1;  // holds the lock from create() to remove()
    bool writing_ = false;
    std::string path_;
};

}  // namespace engine
