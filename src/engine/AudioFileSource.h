#pragma once

#include <cstdint>

#include "engine/ArrivingFile.h"
#include "platform/Result.h"

struct AVFormatContext;
struct AVIOContext;

namespace engine {

// Opens a track's file while it is still arriving and tells the decoder what it holds. libavformat
// reads it through our own I/O callbacks, which only hand out bytes that have arrived: a read
// past them waits for the download instead of meeting a premature end of file.
//
// Threads: the engine thread; the decoder calls in under its own lock.
class AudioFileSource {
public:
    // file is not owned and outlives the source; trackLength (may be null), the playing track's
    // length field, gets the duration in seconds when the file opens.
    AudioFileSource(ArrivingFile &file, int32_t *trackLength);
    ~AudioFileSource();
    AudioFileSource(const AudioFileSource &) = delete;
    AudioFileSource &operator=(const AudioFileSource &) = delete;

    // Fails for a file that holds no decodable audio, and for a download that fails meanwhile.
    platform::Status open();
    void close();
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

private:
    static int readPacket(void *opaque, uint8_t *buffer, int size);
    static int64_t seek(void *opaque, int64_t offset, int whence);
    int read(uint8_t *buffer, int size);
    void readMetadata();

    ArrivingFile &file_;
    int32_t *const trackLength_;  // not owned; written by open()
    int fd_ = -1;
    AVIOContext *io_ = nullptr;
    AVFormatContext *format_ = nullptr;
    int streamIndex_ = -1;
    bool opening_ = false;  // open() runs: the end-of-file tag probe may be refused
    int64_t position_ = 0;  // of the next read callback
    uint32_t bitRate_ = 0;
    int64_t dataOffset_ = 0;
    int64_t duration_ = 0;
};

}  // namespace engine
