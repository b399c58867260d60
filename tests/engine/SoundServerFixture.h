#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

// Helpers for tests that play through the session's sound server (scripts/with-services starts a
// PulseAudio daemon whose default output is a 44.1 kHz null sink) and read what reached it.
namespace enginetest {

// Runs a shell command and returns its standard output without the trailing newline.
std::string run(const std::string &command);
std::string defaultSink();

// Polls until done() or the timeout; returns done().
bool waitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds timeout = std::chrono::seconds(3));

// Records a sink's monitor from construction to destruction. The recording stays on that monitor
// when the default device changes.
class MonitorRecorder {
public:
    // server: empty for the session's server.
    explicit MonitorRecorder(const std::string &source, const std::string &server = {});
    ~MonitorRecorder();

    // A null sink's monitor may take up to two seconds to deliver its first block: play only
    // after this returned true.
    bool waitForData();
    // Interleaved stereo samples recorded so far.
    std::vector<int16_t> samples() const;
    std::string error() const { return error_; }

private:
    static void onRead(pa_stream *stream, size_t size, void *self);

    pa_threaded_mainloop *mainloop_ = nullptr;
    pa_context *context_ = nullptr;  // guarded by the main loop's lock
    pa_stream *stream_ = nullptr;    // guarded by the main loop's lock
    std::string error_;
    mutable std::mutex mutex_;
    std::vector<int16_t> samples_;  // guarded by mutex_
};

// A test tone whose every sample is far from zero (left positive, right negative), so that the
// frames where a recording is not silent are exactly the frames of the tone that were played.
std::vector<int16_t> tone(size_t frames, double amplitude = 1.0);
// Silence followed by a tone: the monitor misses the first milliseconds of a stream that
// starts with sound.
std::vector<int16_t> leadSilence(std::vector<int16_t> pcm, size_t frames);
// The frames of a recording that are not silent, interleaved.
std::vector<int16_t> soundFrames(const std::vector<int16_t> &recording);
// The frame of expected from which part continues for all of its length, if any.
std::optional<size_t> findIn(std::span<const int16_t> expected, std::span<const int16_t> part,
                             int tolerance = 0);
// Number of leading samples where a and b agree within tolerance.
size_t matchingPrefix(std::span<const int16_t> a, std::span<const int16_t> b, int tolerance = 0);

}  // namespace enginetest
