/*
 * Serves MP3s of synthesized songs. Each file is named by a hash of everything that shapes its
 * bytes, so a changed song or kSoundVersion leads to a new file. mp3() looks in the in-memory map
 * first, then on disk. Only when both miss does it synthesize and encode, writing a temporary file
 * that is renamed into place and then read back. The whole lookup and encode runs under one mutex,
 * so concurrent callers wait rather than encode the same file twice.
 */
#include "AudioCache.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "AudioSynth.h"
#include "Mp3Writer.h"

namespace station {

namespace {

// Bump when the synthesis changes, so that stale files on disk are not served.
constexpr uint64_t kSoundVersion = 1;

// Folds the bytes into the running hash by xoring each one in, then multiplying, wrapping modulo
// 2^64. Chaining calls hashes the concatenation of all inputs.
uint64_t fnv(uint64_t hash, const void *data, size_t size) {
    auto bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    return hash;
}

// Names the file after everything that shapes its bytes.
std::string fileName(const Song &song, int kbps) {
    uint64_t hash = fnv(14695981039346656037ull, &kSoundVersion, sizeof kSoundVersion);
    hash = fnv(hash, &song.seconds, sizeof song.seconds);
    hash = fnv(hash, &song.toneHz, sizeof song.toneHz);
    for (const Note &note : song.notes) {
        hash = fnv(hash, &note, sizeof note);
    }
    // Texts are hashed by their characters, not by the string objects, whose bytes hold pointers.
    for (const std::string *text : {&song.title, &song.artist, &song.albumTitle}) {
        hash = fnv(hash, text->data(), text->size());
    }
    std::ostringstream name;
    // For 128 kbps this gives "<sid>-128k-<hex hash>.mp3". kbps is not part of the hash, so it
    // must appear in the name to keep bitrates apart.
    name << song.sid << '-' << kbps << "k-" << std::hex << hash << ".mp3";
    return name.str();
}

// Null when the file cannot be opened, which mp3() takes to mean that the song is not cached yet.
std::shared_ptr<const std::string> readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::make_shared<const std::string>(std::move(bytes).str());
}

}  // namespace

AudioCache::AudioCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

AudioCache::Mp3 AudioCache::mp3(const Song &song, int kbps) {
    const std::filesystem::path path = directory_ / fileName(song, kbps);
    std::lock_guard lock(mutex_);
    if (auto it = loaded_.find(path); it != loaded_.end()) {
        return {it->second, {}};
    }
    if (auto bytes = readFile(path)) {
        loaded_[path] = bytes;
        return {bytes, {}};
    }
    std::error_code code;
    std::filesystem::create_directories(directory_, code);
    if (code) {
        return {nullptr, "cannot create " + directory_.string() + ": " + code.message()};
    }
    // Written aside and renamed into place: another station sharing the folder never reads a
    // half-written file.
    std::filesystem::path temporary = path;
    // The process id and a random number keep temporary names apart across stations and across
    // calls.
    temporary += ".tmp" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
    std::string error = writeMp3(synthesize(song), kbps, song, temporary);
    if (error.empty()) {
        std::filesystem::rename(temporary, path, code);
        if (code) {
            error = "cannot rename " + temporary.string() + ": " + code.message();
        }
    }
    if (!error.empty()) {
        std::filesystem::remove(temporary, code);
        return {nullptr, error};
    }
    auto bytes = readFile(path);
    if (!bytes) {
        return {nullptr, "cannot read " + path.string()};
    }
    loaded_[path] = bytes;
    return {bytes, {}};
}

}  // namespace station
