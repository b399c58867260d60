#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/TrackDecoder.h"
#include "support/LocalFile.h"
#include "support/MainLoop.h"

namespace decodertest {

using testsupport::LocalFile;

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
