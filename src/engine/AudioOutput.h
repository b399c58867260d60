#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/XMutex.h"
#include "foundation/XWakeEvent.h"

namespace platform {
class Preferences;
}

namespace engine {

class MeterTap;

// Plays the engine's PCM (see EngineFormat.h) on the sound server's default output device through
// a ring of one chunk. The engine thread writes; the server's thread takes whole requests out in
// the render step. The stream starts only once the ring is full, so a pause, skip or seek is heard
// within one chunk. The server moves the stream when the default device changes; a failed stream
// or a lost server is rebuilt, and while no server is reachable the ring drains in real time into
// nothing, so playback and its clock keep going.
class AudioOutput {
public:
    // silent: the playback bridge's flag, set while the output plays silence for want of data and
    // after a flush, until sound plays again.
    // Both it and meterTap are owned by the caller and outlive the output. server: a PulseAudio
    // server address, empty for the user's default one.
    AudioOutput(uint32_t chunkMilliseconds, std::atomic<bool> *silent, MeterTap *meterTap,
                std::string server = {});
    virtual ~AudioOutput();
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

    // Engine thread. Returns once every byte is in the ring; waits for room while playing.
    void write(const uint8_t *bytes, size_t size);
    // Engine thread. Pauses the stream; buffered audio is kept.
    void stop();
    // Engine or main thread. Drops the buffered audio.
    void flush();
    // Engine thread. Returns once the audio written so far has been played.
    void drain();
    // Main thread. Linear gain, 0.0 to 1.0; kept and applied to every stream built later.
    void setVolume(float value);
    // Any thread. Bytes written so far, and bytes taken out of the ring so far, by the sound
    // server or dropped by a flush: the audio written up to the second count has been heard or
    // never will be.
    uint64_t writtenBytes() const { return writtenBytes_.load(std::memory_order_relaxed); }
    uint64_t playedBytes() const { return playedBytes_.load(std::memory_order_relaxed); }

    // The render step: fills size bytes with a whole piece of the ring, or with silence and
    // nothing consumed when the ring holds less. Sound server thread only; allocates nothing.
    void render(uint8_t *out, size_t size);

    // The "Volume" preference: a stored value is used as it stands, else 1.0.
    static float storedVolume(const platform::Preferences &preferences);
    static void storeVolume(platform::Preferences &preferences, float value);

private:
    void startLocked();

    // Below: sound server thread, or another thread holding the main loop's lock.
    void setPlaying(bool playing);
    void connectContext();
    void connectStream();
    void writeRequested(size_t size);
    void applyVolume();
    void connectionLost();
    void scheduleRetry();
    void updateDrain();
    void drainElapsed();
    void dropConnection();
    void dropStream();

    static void onContextState(pa_context *context, void *self);
    static void onStreamState(pa_stream *stream, void *self);
    static void onStreamWrite(pa_stream *stream, size_t size, void *self);
    static void onStreamMoved(pa_stream *stream, void *self);
    static void onRetry(pa_mainloop_api *api, pa_time_event *event, const timeval *when,
                        void *self);
    static void onDrain(pa_mainloop_api *api, pa_time_event *event, const timeval *when,
                        void *self);

    // Immutable after construction.
    std::atomic<bool> *const silent_;  // not owned
    MeterTap *const meterTap_;         // not owned
    const std::string server_;
    const uint32_t capacity_;

    XMutex lock_;
    XWakeEvent spaceEvent_;  // signalled whenever room is made in the ring; the engine thread waits
    // Guarded by lock_.
    bool running_ = false;
    std::unique_ptr<uint8_t[]> ring_;
    uint32_t readPos_ = 0;
    uint32_t fill_ = 0;
    // Changed under lock_, read without it.
    std::atomic<uint64_t> writtenBytes_{0};
    std::atomic<uint64_t> playedBytes_{0};

    pa_threaded_mainloop *mainloop_ = nullptr;  // immutable after construction
    // Guarded by the main loop's lock (the sound server thread holds it while it runs callbacks).
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    pa_time_event *retryTimer_ = nullptr;
    pa_time_event *drainTimer_ = nullptr;
    bool playing_ = false;  // the stream should be uncorked
    bool retryPending_ = false;
    bool lostReported_ = false;  // "no sound server" said for the current outage
    pa_usec_t retryDelay_ = 0;
    pa_usec_t drainStart_ = 0;    // monotonic time the drain began
    uint64_t drainedFrames_ = 0;  // frames drained since drainStart_
    float volume_ = 1.0f;
    std::unique_ptr<uint8_t[]> drainBuffer_;
};

}  // namespace engine
