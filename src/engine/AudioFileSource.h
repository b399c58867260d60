#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "engine/ArrivingFile.h"
#include "platform/Result.h"

struct AVFormatContext;
struct AVIOContext;

namespace engine {

// Opens a track's file while it is still arriving and tells the decoder what it holds. libavformat
// reads it through our own I/O callbacks, which only hand out bytes that have arrived: a read
// past them waits for the download instead of meeting a premature end of file. The wait gives up
// as soon as the owner has something more urgent to do (see `interrupted`).
//
// Threads: the engine thread; the decoder calls in under its own lock.
class AudioFileSource {
public:
    // file is not owned and outlives the source; trackLength (may be null), the playing track's
    // length field, gets the duration in seconds when the file opens. interrupted (may be empty)
    // is asked every kWaitStep while a read waits for bytes; true ends the wait, and the open or
    // demuxer call it was in fails with wasInterrupted() set.
    AudioFileSource(ArrivingFile &file, int32_t *trackLength,
                    std::function<bool()> interrupted = {});
    ~AudioFileSource();
    AudioFileSource(const AudioFileSource &) = delete;
    AudioFileSource &operator=(const AudioFileSource &) = delete;

    // Fails for a file that holds no decodable audio, for a download that fails meanwhile, and
    // when interrupted (then wasInterrupted() is true and a later open() starts over).
    platform::Status open();
    void close();
    // Replaces the predicate given at construction; not while a read runs.
    void setInterrupted(std::function<bool()> interrupted) {
        interrupted_ = std::move(interrupted);
    }
    bool isOpen() const { return format_ != nullptr; }

    uint32_t bitRate() const { return bitRate_; }
    int64_t dataOffset() const { return dataOffset_; }
    // Whole seconds.
    int64_t duration() const { return duration_; }

    // For the decoder, while open.
    AVFormatContext *formatContext() const { return format_; }
    int streamIndex() const { return streamIndex_; }
    ArrivingFile &file() const { return file_; }
    // Whether the next demuxer reads can be served at once from what has arrived.
    bool canReadAhead() const;
    bool wasInterrupted() const { return interruptedRead_; }
    // For the decoder after a demuxer call failed: whether a read in it was interrupted. If so,
    // the I/O context forgets the failure, so that a seek can take the demuxer on from there.
    bool takeInterruption();

    static constexpr auto kWaitStep = std::chrono::milliseconds(10);

private:
    static int readPacket(void *opaque, uint8_t *buffer, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);
    int read(uint8_t *buffer, int size);
    void readMetadata();

    ArrivingFile &file_;
    int32_t *const trackLength_;  // not owned; written by open()
    std::function<bool()> interrupted_;
    int fd_ = -1;
    AVIOContext *io_ = nullptr;
    AVFormatContext *format_ = nullptr;
    int streamIndex_ = -1;
    bool opening_ = false;          // open() runs: the end-of-file tag probe may be refused
    int64_t position_ = 0;          // of the next read callback
    bool interruptedRead_ = false;  // a read gave up its wait since open() or takeInterruption()
    uint32_t bitRate_ = 0;
    int64_t dataOffset_ = 0;
    int64_t duration_ = 0;
};

}  // namespace engine
