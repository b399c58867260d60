#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ArrivingFile.h"
#include "engine/TrackDecoder.h"
#include "support/MainLoop.h"

namespace decodertest {

// A file on disk that the test hands out as far as it likes: all of it, or a growing prefix.
class LocalFile : public engine::ArrivingFile {
public:
    explicit LocalFile(std::string path);
    std::string path() const override { return path_; }
    int64_t receivedBytes() const override { return received_; }
    int64_t expectedLength() const override { return length_; }
    bool isComplete() const override { return received_ >= length_; }
    bool hasFailed() const override { return failed_; }

    void setReceived(int64_t bytes) { received_ = std::min(bytes, length_); }
    void fail() { failed_ = true; }

private:
    std::string path_;
    int64_t length_ = 0;
    std::atomic<int64_t> received_;
    std::atomic<bool> failed_{false};
};

// An MP3 of a sine tone encoded by the ffmpeg program (LAME, with the gapless Info tag), made once
// per test run in a temporary folder.
std::string encodedTone(int sampleRate, int channels, double seconds, int kbps = 128);
std::vector<uint8_t> readFile(const std::filesystem::path &path);

struct Decoded {
    std::vector<uint8_t> pcm;
    int chunks = 0;
    int waits = 0;  // decodeNext calls that queued nothing
};

// Runs decodeNext until the track ends (or maxCalls), draining the queue; between calls runs
// `between` (pumping the main loop, growing a file).
Decoded decodeAll(engine::TrackDecoder &decoder, const std::function<void()> &between = {},
                  int maxCalls = 100000);

using testsupport::runMainUntil;

inline int64_t frames(const Decoded &decoded) {
    return static_cast<int64_t>(decoded.pcm.size() / engine::kBytesPerFrame);
}

}  // namespace decodertest
