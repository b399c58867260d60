#include "engine/AudioFileSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "engine/EngineFormat.h"

namespace engine {

namespace {

constexpr int kIoBufferSize = 4096;
// Enough for the format probe and the first frames; more only slows the start.
constexpr int64_t kProbeSize = 16384;
// The demuxer looks for an ID3v1 or APE tag at the end of the file while opening; before those
// bytes have arrived it is told the file has none.
constexpr int64_t kTrailingTagBytes = 128;
// A demuxer read fits in this much beyond the last callback read: one I/O buffer plus the rest of
// a packet. Less left the parser with partial frames in trials.
constexpr int64_t kReadAheadBytes = 2 * kIoBufferSize;

}  // namespace

AudioFileSource::AudioFileSource(ArrivingFile &file, int32_t *trackLength,
                                 std::function<bool()> interrupted)
    : file_(file), trackLength_(trackLength), interrupted_(std::move(interrupted)) {}

AudioFileSource::~AudioFileSource() {
    close();
}

platform::Status AudioFileSource::open() {
    close();
    interruptedRead_ = false;
    const std::string path = file_.path();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        return platform::Error{"could not open " + path + ": " + std::strerror(errno)};
    }
    auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBufferSize));
    io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &AudioFileSource::readPacket, nullptr,
                             &AudioFileSource::seek);
    if (!io_) {
        av_free(buffer);
        close();
        return platform::Error{"out of memory"};
    }
    AVFormatContext *format = avformat_alloc_context();
    format->pb = io_;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->probesize = kProbeSize;
    // The audio containers a desktop player is expected to play, and nothing else: every other
    // demuxer FFmpeg carries would be one more parser exposed to bytes from the network.
    format->format_whitelist = av_strdup("mp3,aac,mov,wav,aiff,flac,ogg,caf");
    opening_ = true;
    const int opened = avformat_open_input(&format, nullptr, nullptr, nullptr);
    opening_ = false;
    if (opened < 0) {  // avformat_open_input frees the context on failure
        close();
        return platform::Error{interruptedRead_ ? "the open was interrupted"
                                                : "the file is not audio that can be played"};
    }
    format_ = format;
    // The demuxer shrugs off some failed reads (an Info tag it could not check); a header read
    // in part is not trusted.
    if (interruptedRead_) {
        close();
        return platform::Error{"the open was interrupted"};
    }
    // No avformat_find_stream_info: it reads up to the arrived boundary, and the decoder learns
    // rate and channels from the first decoded frame anyway.
    // Picked by type: av_find_best_stream passes over streams whose rate is not known yet.
    for (unsigned i = 0; i < format_->nb_streams && streamIndex_ < 0; ++i) {
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            streamIndex_ = static_cast<int>(i);
        }
    }
    if (streamIndex_ < 0 ||
        !avcodec_find_decoder(format_->streams[streamIndex_]->codecpar->codec_id)) {
        close();
        return platform::Error{"the file holds no audio that can be played"};
    }
    // MP3 streams read 0 here (the rate comes with the first frame); a claim that is known must
    // be plausible.
    const AVCodecParameters *codec = format_->streams[streamIndex_]->codecpar;
    if ((codec->sample_rate != 0 || codec->ch_layout.nb_channels != 0) &&
        !isPlausibleSource(codec->sample_rate, codec->ch_layout.nb_channels)) {
        close();
        return platform::Error{"the file claims an impossible sample rate or channel count"};
    }
    if (file_.hasFailed()) {
        close();
        return platform::Error{"the download failed"};
    }
    readMetadata();
    if (trackLength_) {
        *trackLength_ = static_cast<int32_t>(duration_);
    }
    return platform::success();
}

void AudioFileSource::readMetadata() {
    const AVStream *stream = format_->streams[streamIndex_];
    dataOffset_ = avio_tell(io_);
    double seconds = 0;
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
        seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (format_->duration > 0 && format_->duration != AV_NOPTS_VALUE) {
        seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
    }
    int64_t bitRate =
        stream->codecpar->bit_rate > 0 ? stream->codecpar->bit_rate : format_->bit_rate;
    const int64_t audioBytes = std::max<int64_t>(0, file_.expectedLength() - dataOffset_);
    if (bitRate <= 0 && seconds > 0) {
        bitRate = static_cast<int64_t>(static_cast<double>(audioBytes) * 8 / seconds);
    }
    if (seconds <= 0 && bitRate > 0) {
        seconds = static_cast<double>(audioBytes) * 8 / static_cast<double>(bitRate);
    }
    bitRate_ = static_cast<uint32_t>(std::clamp<int64_t>(bitRate, 0, UINT32_MAX));
    duration_ = static_cast<int64_t>(seconds);
}

void AudioFileSource::close() {
    if (format_) {
        avformat_close_input(&format_);  // leaves our custom I/O context alone
    }
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    streamIndex_ = -1;
    position_ = 0;
}

bool AudioFileSource::canReadAhead() const {
    return file_.isComplete() || file_.receivedBytes() >= position_ + kReadAheadBytes;
}

int AudioFileSource::readPacket(void *opaque, uint8_t *buffer, int size) {
    return static_cast<AudioFileSource *>(opaque)->read(buffer, size);
}

int AudioFileSource::read(uint8_t *buffer, int size) {
    int64_t wanted;
    for (;;) {
        // Completeness first: once complete, the counts read after it are final.
        const bool complete = file_.isComplete();
        const int64_t length = file_.expectedLength();  // 0 while the server has not said
        if (length > 0 && position_ >= length) {
            return AVERROR_EOF;
        }
        wanted = length > 0 ? std::min<int64_t>(size, length - position_) : size;
        const int64_t available = file_.receivedBytes() - position_;
        if (available >= wanted) {
            break;
        }
        if (complete) {
            if (available <= 0) {
                return AVERROR_EOF;
            }
            wanted = available;
            break;
        }
        // Returning short or at the arrival boundary would make the parser flush a partial
        // frame, so the read waits for the whole piece: until the download fails, or the owner
        // has a command waiting.
        if (file_.hasFailed()) {
            return AVERROR(EIO);
        }
        if (opening_ && length > 0 && position_ >= length - kTrailingTagBytes) {
            return AVERROR_EOF;
        }
        if (interrupted_ && interrupted_()) {
            interruptedRead_ = true;
            return AVERROR_EXIT;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    ssize_t got;
    do {
        got = pread(fd_, buffer, static_cast<size_t>(wanted), position_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return AVERROR(errno);
    }
    if (got == 0) {
        return AVERROR_EOF;
    }
    position_ += got;
    return static_cast<int>(got);
}

bool AudioFileSource::takeInterruption() {
    if (!std::exchange(interruptedRead_, false)) {
        return false;
    }
    // The failed read left these behind; a later avio_seek clears only the end-of-file mark.
    io_->eof_reached = 0;
    io_->error = 0;
    return true;
}

int64_t AudioFileSource::seek(void *opaque, int64_t offset, int whence) {
    auto *self = static_cast<AudioFileSource *>(opaque);
    const int64_t length = self->file_.expectedLength();
    // The announced length, not what has arrived: the demuxer needs it to trust the frame count
    // of the Info tag, which trimming relies on. Without one the size is unknown.
    if (whence & AVSEEK_SIZE) {
        return length > 0 ? length : AVERROR(ENOSYS);
    }
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = self->position_ + offset;
            break;
        case SEEK_END:
            if (length <= 0) {
                return AVERROR(ENOSYS);
            }
            target = length + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0) {
        return AVERROR(EINVAL);
    }
    self->position_ = target;
    return target;
}

}  // namespace engine
