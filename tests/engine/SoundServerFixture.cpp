/*
 * Test helpers for driving a sound server through the PulseAudio client API and checking what it
 * plays, all on interleaved stereo 16-bit PCM at 44100 Hz. MonitorRecorder connects and starts
 * recording in its constructor, holding the threaded mainloop's lock. Its read callback runs on
 * the mainloop thread and appends under mutex_, while waitForData and samples read under the same
 * mutex from the test thread. A setup failure is kept in error_, which makes waitForData return
 * false at once. tone, leadSilence, soundFrames, findIn and matchingPrefix count two values per
 * frame, so offsets step by two and findIn reports frames.
 */
#include "SoundServerFixture.h"

#include <pulse/error.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace enginetest {

// Returns the command's whole stdout with trailing newlines stripped, or an empty string when
// popen fails; the exit status is discarded.
std::string run(const std::string &command) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[256];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    pclose(pipe);
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

std::string defaultSink() {
    return run("pactl get-default-sink 2>/dev/null");
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Checks once more past the deadline, so a condition that came true during the last 10
            // ms sleep still counts as success.
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

MonitorRecorder::MonitorRecorder(const std::string &source, const std::string &server) {
    mainloop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(mainloop_);
    pa_threaded_mainloop_lock(mainloop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "orvella-test");
    pa_context_set_state_callback(
        context_,
        [](pa_context *, void *m) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(m), 0);
        },
        mainloop_);
    // An empty server name passes nullptr, which selects the default server; NOAUTOSPAWN keeps the
    // library from starting one.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) {
        // The state callback signals the mainloop on every state change, which wakes this wait
        // until the context is ready or has failed.
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
               pa_context_get_state(context_) != PA_CONTEXT_READY) {
            pa_threaded_mainloop_wait(mainloop_);
        }
    }
    // Also catches a connect call that failed at once, before any waiting.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        error_ = std::string("cannot reach the sound server: ") +
                 pa_strerror(pa_context_errno(context_));
        // The lock must be released on this early return too, or the destructor's lock call would
        // deadlock.
        pa_threaded_mainloop_unlock(mainloop_);
        return;
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
    stream_ = pa_stream_new(context_, "monitor", &spec, nullptr);
    pa_stream_set_read_callback(stream_, onRead, this);
    pa_buffer_attr attr{};
    // Lets the server choose the maximum; fragsize 3528 bytes is 882 frames × 2 channels × 2
    // bytes, and 882 / 44100 = 20 ms.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = 3528;  // 20 ms
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
        error_ =
            std::string("cannot record ") + source + ": " + pa_strerror(pa_context_errno(context_));
    }
    pa_threaded_mainloop_unlock(mainloop_);
}

MonitorRecorder::~MonitorRecorder() {
    pa_threaded_mainloop_lock(mainloop_);
    if (stream_ != nullptr) {
        // The callback is cleared first so no read can reach a recorder being destroyed.
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

void MonitorRecorder::onRead(pa_stream *stream, size_t, void *self) {
    auto *recorder = static_cast<MonitorRecorder *>(self);
    const void *data = nullptr;
    size_t size = 0;
    // Drains every fragment available in one callback; each successful peek must be matched by a
    // drop.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &size) == 0 &&
           size > 0) {
        {
            std::lock_guard lock(recorder->mutex_);
            if (data != nullptr) {
                const auto *samples = static_cast<const int16_t *>(data);
                recorder->samples_.insert(recorder->samples_.end(), samples,
                                          samples + size / sizeof(int16_t));
            } else {  // a hole in the recording
                // A hole is filled with zeros so the samples after it keep their place in time.
                recorder->samples_.resize(recorder->samples_.size() + size / sizeof(int16_t));
            }
        }
        pa_stream_drop(stream);
    }
}

bool MonitorRecorder::waitForData() {
    if (!error_.empty()) {
        return false;
    }
    return waitUntil(
        [this] {
            std::lock_guard lock(mutex_);
            return !samples_.empty();
        },
        std::chrono::seconds(5));
}

std::vector<int16_t> MonitorRecorder::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::vector<int16_t> tone(size_t frames, double amplitude) {
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        // Rising from 300 Hz by 200 Hz a second: no stretch of it repeats another.
        const double t = static_cast<double>(i) / 44100.0;
        // The phase is the integral of 300 + 200t Hz, so the frequency is 300 Hz at the start and
        // 500 Hz after one second.
        const double phase = 2.0 * std::numbers::pi * (300.0 * t + 100.0 * t * t);
        // With amplitude 1 the left channel stays between 4000 and 20000 and the right between
        // -15000 and -3000, so no frame of the tone is all zero and soundFrames keeps it whole.
        const double value = amplitude * (12000.0 + 8000.0 * std::sin(phase));
        pcm[2 * i] = static_cast<int16_t>(std::lround(value));
        pcm[2 * i + 1] = static_cast<int16_t>(-std::lround(value * 0.75));
    }
    return pcm;
}

std::vector<int16_t> leadSilence(std::vector<int16_t> pcm, size_t frames) {
    pcm.insert(pcm.begin(), frames * 2, int16_t{0});
    return pcm;
}

// Drops frames where both channels are exactly zero; a trailing odd sample is ignored.
std::vector<int16_t> soundFrames(const std::vector<int16_t> &recording) {
    std::vector<int16_t> sound;
    for (size_t i = 0; i + 1 < recording.size(); i += 2) {
        if (recording[i] != 0 || recording[i + 1] != 0) {
            sound.push_back(recording[i]);
            sound.push_back(recording[i + 1]);
        }
    }
    return sound;
}

std::optional<size_t> findIn(std::span<const int16_t> expected, std::span<const int16_t> part,
                             int tolerance) {
    // Steps one frame at a time; an empty part matches at frame 0.
    for (size_t offset = 0; offset + part.size() <= expected.size(); offset += 2) {
        if (matchingPrefix(part, expected.subspan(offset), tolerance) == part.size()) {
            return offset / 2;
        }
    }
    return std::nullopt;
}

size_t matchingPrefix(std::span<const int16_t> a, std::span<const int16_t> b, int tolerance) {
    size_t i = 0;
    // The int16 values are promoted to int before subtracting, so the difference cannot overflow.
    while (i < a.size() && i < b.size() && std::abs(a[i] - b[i]) <= tolerance) {
        ++i;
    }
    return i;
}

}  // namespace enginetest
