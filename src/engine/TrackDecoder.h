#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/ChunkQueue.h"
#include "engine/EngineFormat.h"
#include "platform/Result.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace engine {

class AudioFileSource;

// Turns an open AudioFileSource into chunks of engine-format PCM (kSampleRate, kChannels, s16),
// any input rate and channel count, with the encoder's priming and padding trimmed away.
//
// Threads: the engine thread calls everything but seek(), which any thread may call: it only
// records the target, so it never waits for a decode that waits for bytes.
class TrackDecoder {
public:
    // source is not owned, open, and outlives the decoder.
    explicit TrackDecoder(AudioFileSource &source, uint32_t chunkSize = kChunkBytes);
    ~TrackDecoder();
    TrackDecoder(const TrackDecoder &) = delete;
    TrackDecoder &operator=(const TrackDecoder &) = delete;

    // Sets up the codec; a second call does nothing.
    platform::Status start();
    // Queues at most one chunk. True while the track goes on: a chunk was queued, the bytes for
    // the next read have not arrived yet (then it has slept kWaitForData), or the source's wait
    // for bytes was interrupted (then the step is taken again by a later call). False at the end
    // of the track or once the download failed; the queue is finished then.
    bool decodeNext();
    // Any thread. Decoding continues from the given time, taking effect at the next decodeNext();
    // queued chunks stay queued.
    void seek(int64_t milliseconds);
    void close();

    ChunkQueue &queue() { return queue_; }
    // Output frames queued (or skipped by a seek) so far.
    int64_t framesProduced() const { return framesProduced_.load(std::memory_order_relaxed); }

    static constexpr auto kWaitForData = std::chrono::milliseconds(40);

private:
    enum class Step { Chunk, Wait, Interrupted, End };
    // Fills pending_ up to a chunk; Wait when the input ran dry first; Interrupted when a read
    // gave way to a command (a seek to the time reached is pending then).
    Step fill();
    // False when interrupted; the demuxer may then stand anywhere until a seek succeeds.
    bool applySeek(int64_t milliseconds);
    // Applies the newest seek request, if any. False when interrupted: the request stays pending
    // unless a newer one came meanwhile.
    bool applySeekRequests();
    bool convert(const AVFrame *frame);
    void flushResampler();
    void ensurePendingRoom(size_t bytes);

    AudioFileSource &source_;  // not owned
    ChunkQueue queue_;
    const uint32_t chunkSize_;

    static constexpr int64_t kNoSeek = -1;

    // Engine thread.
    AVCodecContext *codec_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    SwrContext *resampler_ = nullptr;  // made from the first frame, remade when the input changes
    int resamplerRate_ = 0;
    int resamplerFormat_ = -1;
    uint64_t resamplerLayout_ = 0;
    int resamplerChannels_ = 0;
    std::vector<uint8_t> pending_;  // converted PCM not yet queued; sized at start()
    size_t pendingBytes_ = 0;
    bool inputEnded_ = false;  // the demuxer is done and the codec was told
    bool ended_ = false;       // every frame is out
    bool started_ = false;
    std::vector<uint8_t> output_;  // the chunk being pushed

    // Any thread.
    std::atomic<int64_t> seekRequest_{kNoSeek};  // milliseconds
    std::atomic<int64_t> framesProduced_{0};
};

}  // namespace engine
