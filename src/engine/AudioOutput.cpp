#include "engine/AudioOutput.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/EngineFormat.h"
#include "engine/MeterTap.h"
#include "platform/Preferences.h"

namespace engine {

namespace {

constexpr const char *kVolumeKey = "Volume";
constexpr const char *kThreadName = "com.quillory.audio-output";
// A short target keeps a pause or skip within the ring's bound; the server grants less.
constexpr pa_usec_t kTargetLatency = 50 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRetryInterval = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kDrainTick = 10 * PA_USEC_PER_MSEC;
constexpr size_t kDrainPieceBytes = kSampleRate / 50 * kBytesPerFrame;  // 20 ms

constexpr pa_sample_spec kSampleSpec{PA_SAMPLE_S16LE, kSampleRate, kChannels};

// Operations are fire-and-forget: their outcome shows up in the state callbacks. A null callback
// means nobody may ever wait on them.
void release(pa_operation *operation) {
    if (operation != nullptr) {
        pa_operation_unref(operation);
    }
}

timeval after(pa_usec_t delay) {
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, delay);
    return when;
}

bool isReady(pa_stream *stream) {
    return stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_READY;
}

}  // namespace

AudioOutput::AudioOutput(uint32_t chunkMilliseconds, std::atomic<bool> *silent, MeterTap *meterTap,
                         std::string server)
    : silent_(silent),
      meterTap_(meterTap),
      server_(std::move(server)),
      capacity_(static_cast<uint32_t>(kBytesPerFrame *
                                      (uint64_t{chunkMilliseconds} * kSampleRate / 1000))),
      ring_(std::make_unique<uint8_t[]>(capacity_)),
      drainBuffer_(std::make_unique<uint8_t[]>(kDrainPieceBytes)) {
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ != nullptr) {
        // Named before it starts. The kernel takes at most 15 bytes and the server library
        // silently keeps its default name for a longer one.
        const std::string name(kThreadName);
        pa_threaded_mainloop_set_name(mainloop_, name.substr(0, 15).c_str());
    }
    if (mainloop_ == nullptr || pa_threaded_mainloop_start(mainloop_) < 0) {
        std::fputs("audio output: cannot start the sound server thread\n", stderr);
        std::abort();
    }
    pa_threaded_mainloop_lock(mainloop_);
    connectContext();
    pa_threaded_mainloop_unlock(mainloop_);
}

AudioOutput::~AudioOutput() {
    stop();
    pa_threaded_mainloop_lock(mainloop_);
    dropConnection();
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(mainloop_);
    if (retryTimer_ != nullptr) {
        api->time_free(retryTimer_);
    }
    if (drainTimer_ != nullptr) {
        api->time_free(drainTimer_);
    }
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

void AudioOutput::write(const uint8_t *bytes, size_t size) {
    while (size > 0) {
        lock_.lock();
        while (fill_ == capacity_) {
            if (!running_) {
                startLocked();
            } else {
                spaceEvent_.wait(lock_);
            }
        }
        const uint32_t writePos = (readPos_ + fill_) % capacity_;
        const size_t count =
            std::min({size, size_t{capacity_ - fill_}, size_t{capacity_ - writePos}});
        std::memcpy(ring_.get() + writePos, bytes, count);
        fill_ += static_cast<uint32_t>(count);
        writtenBytes_.fetch_add(count, std::memory_order_relaxed);
        bytes += count;
        size -= count;
        // Start as soon as the ring is full, also when this write filled it exactly: otherwise a
        // last chunk would wait for a write that never comes.
        if (fill_ == capacity_ && !running_) {
            startLocked();
        }
        lock_.unlock();
    }
}

void AudioOutput::startLocked() {
    running_ = true;
    // The render step takes lock_ under the main loop's lock, so the order is main loop first.
    lock_.unlock();
    pa_threaded_mainloop_lock(mainloop_);
    setPlaying(true);
    pa_threaded_mainloop_unlock(mainloop_);
    lock_.lock();
}

void AudioOutput::stop() {
    meterTap_->reset();
    lock_.lock();
    const bool wasRunning = running_;
    running_ = false;
    lock_.unlock();
    if (wasRunning) {
        pa_threaded_mainloop_lock(mainloop_);
        setPlaying(false);
        pa_threaded_mainloop_unlock(mainloop_);
    }
}

void AudioOutput::flush() {
    meterTap_->reset();
    lock_.lock();
    playedBytes_.fetch_add(fill_, std::memory_order_relaxed);
    readPos_ = 0;
    fill_ = 0;
    lock_.unlock();
    // Nothing is left to play until the ring fills again.
    silent_->store(true, std::memory_order_relaxed);
    spaceEvent_.signal();
    // The server holds up to a target length more; drop that too so the change is heard at once.
    pa_threaded_mainloop_lock(mainloop_);
    if (isReady(stream_)) {
        release(pa_stream_flush(stream_, nullptr, nullptr));
    }
    pa_threaded_mainloop_unlock(mainloop_);
}

void AudioOutput::drain() {
    lock_.lock();
    const bool idle = fill_ == 0 && !running_;
    lock_.unlock();
    if (idle) {
        return;
    }
    // A ring of silence behind the last sound pushes all of it out to the server, which plays it
    // within its latency. Without this the end of the last song would be cut.
    const std::vector<uint8_t> silence(capacity_, 0);
    write(silence.data(), silence.size());
    std::this_thread::sleep_for(std::chrono::microseconds(kTargetLatency));
}

void AudioOutput::setVolume(float value) {
    // A gain above 1 would clip and NaN has no meaning; the range is the caller's, but a bad
    // value must not reach the speakers.
    value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    pa_threaded_mainloop_lock(mainloop_);
    volume_ = value;
    applyVolume();
    pa_threaded_mainloop_unlock(mainloop_);
}

void AudioOutput::render(uint8_t *out, size_t size) {
    lock_.lock();
    if (size > 0 && fill_ >= size) {
        silent_->store(false, std::memory_order_relaxed);
        const size_t first = std::min(size, size_t{capacity_ - readPos_});
        std::memcpy(out, ring_.get() + readPos_, first);
        std::memcpy(out + first, ring_.get(), size - first);
        meterTap_->feed(reinterpret_cast<const int16_t *>(out), size / sizeof(int16_t));
        fill_ -= static_cast<uint32_t>(size);
        playedBytes_.fetch_add(size, std::memory_order_relaxed);
        readPos_ = static_cast<uint32_t>((readPos_ + size) % capacity_);
        lock_.unlock();
        spaceEvent_.signal();
        return;
    }
    // Underrun: no partial piece is played and nothing is consumed.
    meterTap_->reset();
    silent_->store(true, std::memory_order_relaxed);
    std::memset(out, 0, size);
    lock_.unlock();
}

float AudioOutput::storedVolume(const platform::Preferences &preferences) {
    return preferences.floatValue(kVolumeKey).value_or(1.0f);
}

void AudioOutput::storeVolume(platform::Preferences &preferences, float value) {
    preferences.setFloat(kVolumeKey, value);
}

void AudioOutput::setPlaying(bool playing) {
    playing_ = playing;
    if (isReady(stream_)) {
        release(pa_stream_cork(stream_, playing ? 0 : 1, nullptr, nullptr));
        if (playing) {
            // Requests that came while corked were left unanswered; answer them now.
            writeRequested(pa_stream_writable_size(stream_));
        }
    }
    updateDrain();
}

void AudioOutput::connectContext() {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Orvella");
    if (context_ == nullptr) {
        connectionLost();
        return;
    }
    pa_context_set_state_callback(context_, onContextState, this);
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        connectionLost();
    }
}

void AudioOutput::connectStream() {
    stream_ = pa_stream_new(context_, "Orvella", &kSampleSpec, nullptr);
    if (stream_ == nullptr) {
        connectionLost();
        return;
    }
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_write_callback(stream_, onStreamWrite, this);
    pa_stream_set_moved_callback(stream_, onStreamMoved, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatency, &kSampleSpec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    pa_cvolume volume;
    pa_cvolume_set(&volume, kChannels, pa_sw_volume_from_linear(volume_));
    // Not pinned to a device, so the server moves it to each new default output.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, &volume, nullptr) < 0) {
        connectionLost();
    }
}

void AudioOutput::writeRequested(size_t size) {
    if (!playing_ || size == static_cast<size_t>(-1)) {
        return;
    }
    while (size >= kBytesPerFrame) {
        void *data = nullptr;
        size_t length = size;
        if (pa_stream_begin_write(stream_, &data, &length) < 0 || data == nullptr) {
            return;
        }
        length = std::min(length, size);
        length -= length % kBytesPerFrame;
        if (length == 0) {
            pa_stream_cancel_write(stream_);
            return;
        }
        render(static_cast<uint8_t *>(data), length);
        if (pa_stream_write(stream_, data, length, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return;
        }
        size -= length;
    }
}

void AudioOutput::applyVolume() {
    if (!isReady(stream_)) {
        return;
    }
    pa_cvolume volume;
    pa_cvolume_set(&volume, kChannels, pa_sw_volume_from_linear(volume_));
    release(pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_), &volume,
                                             nullptr, nullptr));
}

void AudioOutput::connectionLost() {
    const bool serverLost =
        context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY;
    if (serverLost && !lostReported_) {
        lostReported_ = true;
        std::fprintf(
            stderr, "no sound server: %s\n",
            pa_strerror(context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL));
    }
    scheduleRetry();
    updateDrain();
}

void AudioOutput::scheduleRetry() {
    if (retryPending_) {
        return;
    }
    retryPending_ = true;
    const timeval when = after(retryDelay_);
    if (retryTimer_ == nullptr) {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(mainloop_);
        retryTimer_ = api->time_new(api, &when, onRetry, this);
    } else {
        pa_threaded_mainloop_get_api(mainloop_)->time_restart(retryTimer_, &when);
    }
    // The first retry after a loss is at once (a stream whose device went away); then every
    // interval, since each attempt against a missing server fails at once.
    retryDelay_ = kRetryInterval;
}

void AudioOutput::updateDrain() {
    const bool needed = playing_ && !isReady(stream_);
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(mainloop_);
    if (!needed) {
        if (drainTimer_ != nullptr) {
            api->time_free(drainTimer_);
            drainTimer_ = nullptr;
        }
        return;
    }
    if (drainTimer_ == nullptr) {
        drainStart_ = pa_rtclock_now();
        drainedFrames_ = 0;
        const timeval when = after(kDrainTick);
        drainTimer_ = api->time_new(api, &when, onDrain, this);
    }
}

void AudioOutput::drainElapsed() {
    const uint64_t due = (pa_rtclock_now() - drainStart_) * kSampleRate / PA_USEC_PER_SEC;
    while (drainedFrames_ < due) {
        const size_t frames =
            std::min<uint64_t>(due - drainedFrames_, kDrainPieceBytes / kBytesPerFrame);
        render(drainBuffer_.get(), frames * kBytesPerFrame);
        drainedFrames_ += frames;
    }
}

void AudioOutput::dropConnection() {
    dropStream();
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            pa_context_disconnect(context_);
        }
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

void AudioOutput::dropStream() {
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            pa_stream_disconnect(stream_);
        }
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
}

void AudioOutput::onContextState(pa_context *context, void *self) {
    auto *output = static_cast<AudioOutput *>(self);
    if (context != output->context_) {
        return;
    }
    switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            output->lostReported_ = false;
            output->retryDelay_ = 0;
            output->connectStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            output->connectionLost();
            break;
        default:
            break;
    }
}

void AudioOutput::onStreamState(pa_stream *stream, void *self) {
    auto *output = static_cast<AudioOutput *>(self);
    if (stream != output->stream_) {
        return;
    }
    switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            output->retryDelay_ = 0;
            output->applyVolume();
            output->setPlaying(output->playing_);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            output->connectionLost();
            break;
        default:
            break;
    }
}

void AudioOutput::onStreamWrite(pa_stream *, size_t size, void *self) {
    static_cast<AudioOutput *>(self)->writeRequested(size);
}

void AudioOutput::onStreamMoved(pa_stream *, void *self) {
    // The new device may carry its own idea of this stream's volume; ours is the one the user set.
    static_cast<AudioOutput *>(self)->applyVolume();
}

void AudioOutput::onRetry(pa_mainloop_api *, pa_time_event *, const timeval *, void *self) {
    auto *output = static_cast<AudioOutput *>(self);
    output->retryPending_ = false;
    if (output->context_ != nullptr && pa_context_get_state(output->context_) == PA_CONTEXT_READY) {
        // Only the stream failed (its device went away with no other to move to).
        output->dropStream();
        output->connectStream();
    } else {
        output->dropConnection();
        output->connectContext();
    }
    output->updateDrain();
}

void AudioOutput::onDrain(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *self) {
    static_cast<AudioOutput *>(self)->drainElapsed();
    const timeval when = after(kDrainTick);
    api->time_restart(event, &when);
}

}  // namespace engine
