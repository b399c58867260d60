/*
 * Helpers for the decoder tests. On load, the process gets a caches folder of its own. encodedTone
 * runs the ffmpeg program once for each distinct set of arguments and gives later callers the
 * cached path. decodeAll drives a TrackDecoder with decodeNext, drains its queue into one PCM
 * buffer after every call, and runs a caller's hook between calls.
 */
#include "DecoderTestSupport.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/RunLoop.h"

namespace decodertest {

namespace {

// ctest runs test processes side by side, and each process's first download sweeps the caches
// folder of "orvella-*.tmp" files: every process gets a caches folder of its own.
const bool privateCachesFolder = [] {
    // An unset or empty XDG_CACHE_HOME falls back to the system temporary folder; the subfolder
    // under it is named by the pid.
    const char *base = std::getenv("XDG_CACHE_HOME");
    // Static so that the captureless atexit handler can name it. It is built before the handler is
    // registered, so it outlives the handler.
    static const std::filesystem::path folder =
        std::filesystem::path(base && *base ? base : std::filesystem::temp_directory_path()) /
        ("engine-decoder-tests-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    return std::atexit([] {
               std::error_code ignored;
               std::filesystem::remove_all(folder, ignored);
           }) == 0;
}();

}  // namespace

std::string encodedTone(int sampleRate, int channels, double seconds, int kbps) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    // Not std::to_string: ffmpeg reads a point, whatever decimal separator the locale has.
    char secondsText[32];
    // Six fixed digits turn 0.5 seconds into "0.500000", so equal durations always give the same
    // key and the same ffmpeg argument.
    const std::string duration(secondsText,
                               std::to_chars(secondsText, secondsText + sizeof secondsText, seconds,
                                             std::chars_format::fixed, 6)
                                   .ptr);
    const std::string key = std::to_string(sampleRate) + "-" + std::to_string(channels) + "-" +
                            duration + "-" + std::to_string(kbps);
    // Held through the encode as well, so two threads asking for one tone run ffmpeg only once.
    std::lock_guard lock(mutex);
    if (auto found = made.find(key); found != made.end()) {
        return found->second;
    }
    static const std::filesystem::path folder = [] {
        auto made = std::filesystem::temp_directory_path() /
                    ("orvella-decoder-fixtures-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        return made;
    }();
    // Registered after the path is made, so it runs before the path is destroyed.
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ignored;
                                          std::filesystem::remove_all(folder, ignored);
                                      }) == 0;
    (void)removedAtExit;
    const std::string path = (folder / (key + ".mp3")).string();
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=" +
        std::to_string(sampleRate) + ":duration=" + duration + " -ac " + std::to_string(channels) +
        " -c:a libmp3lame -b:a " + std::to_string(kbps) + "k " + path;
    // The map records a path only after ffmpeg succeeds, so the next call with the same key
    // retries a failed encode.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("could not encode a fixture: " + command);
    }
    made[key] = path;
    return path;
}

std::vector<uint8_t> readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

Decoded decodeAll(engine::TrackDecoder &decoder, const std::function<void()> &between,
                  int maxCalls) {
    Decoded decoded;
    for (int call = 0; call < maxCalls; ++call) {
        const bool goesOn = decoder.decodeNext();
        bool queued = false;
        while (auto chunk = decoder.queue().pop()) {
            decoded.pcm.insert(decoded.pcm.end(), chunk->bytes.get(),
                               chunk->bytes.get() + chunk->size);
            ++decoded.chunks;
            queued = true;
        }
        if (!goesOn) {
            break;
        }
        // A wait is a call that reported the track goes on yet queued nothing. The final call is
        // never counted, though its chunks are still drained above.
        decoded.waits += queued ? 0 : 1;
        if (between) {
            between();
        }
    }
    return decoded;
}

}  // namespace decodertest
