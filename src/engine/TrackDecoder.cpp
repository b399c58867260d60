/*
 * Decodes an AudioFileSource's audio stream with libavcodec and converts it with libswresample to
 * 16-bit stereo at kSampleRate, pushing it to queue_ in chunks of chunkSize_ bytes. After start(),
 * each decodeNext() call applies any pending seek, lets fill() decode into pending_ until a chunk
 * is ready, and pushes one chunk. seek() only records an atomic request, which the next
 * decodeNext() carries out; an interruption reported by the source becomes a seek to the position
 * reached.
 */
#include "engine/TrackDecoder.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/AudioFileSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace engine {

namespace {

// Native-order layouts are told apart by their bit mask; any other order gives 0, so convert()
// then compares them by channel count alone.
uint64_t layoutMask(const AVChannelLayout &layout) {
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

}  // namespace

// Rounds chunkSize down to whole frames, at least one: were kBytesPerFrame 4, 4099 would become
// 4096 and 2 would become 4.
TrackDecoder::TrackDecoder(AudioFileSource &source, uint32_t chunkSize)
    : source_(source),
      chunkSize_(std::max<uint32_t>(chunkSize / kBytesPerFrame, 1) * kBytesPerFrame) {}

TrackDecoder::~TrackDecoder() {
    close();
}

platform::Status TrackDecoder::start() {
    if (started_) {
        return platform::success();
    }
    if (!source_.isOpen()) {
        return platform::Error{"the track's file is not open"};
    }
    const AVStream *stream = source_.formatContext()->streams[source_.streamIndex()];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    codec_ = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!codec_ || avcodec_parameters_to_context(codec_, stream->codecpar) < 0) {
        avcodec_free_context(&codec_);
        return platform::Error{"no decoder for the track's audio"};
    }
    // With the stream's time base the decoder trims the encoder delay and padding that the
    // demuxer read from the file's Info tag.
    codec_->pkt_timebase = stream->time_base;
    if (avcodec_open2(codec_, decoder, nullptr) < 0) {
        avcodec_free_context(&codec_);
        return platform::Error{"the track's decoder could not start"};
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    pending_.assign(2 * size_t{chunkSize_}, 0);
    output_.assign(chunkSize_, 0);
    pendingBytes_ = 0;
    inputEnded_ = ended_ = false;
    framesProduced_ = 0;
    started_ = true;
    return platform::success();
}

void TrackDecoder::close() {
    avcodec_free_context(&codec_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    swr_free(&resampler_);
    started_ = false;
}

// Clamps to 0 and sets the produced-frame count at once, so the position reads as the target
// before decoding applies it: 1500 ms at 44100 Hz gives 66150 frames.
void TrackDecoder::seek(int64_t milliseconds) {
    const int64_t target = std::max<int64_t>(0, milliseconds);
    seekRequest_.store(target, std::memory_order_release);
    framesProduced_.store(target * kSampleRate / 1000, std::memory_order_relaxed);
}

// Returns false, after finishing the queue, once the track can yield nothing more; true means call
// again, whether or not a chunk was pushed.
bool TrackDecoder::decodeNext() {
    if (!started_ || source_.file().hasFailed()) {
        queue_.finish();
        return false;
    }
    if (!applySeekRequests()) {
        return true;
    }
    switch (fill()) {
        case Step::Chunk:
            break;
        case Step::Wait:
            std::this_thread::sleep_for(kWaitForData);
            return true;
        case Step::Interrupted:
            return true;
        case Step::End:
            queue_.finish();
            return false;
    }
    // Pushes at most one chunk and shifts the rest forward: with 6000 bytes pending and 4096-byte
    // chunks, 1904 wait; a track's last chunk may be shorter.
    const size_t size = std::min<size_t>(pendingBytes_, chunkSize_);
    std::memcpy(output_.data(), pending_.data(), size);
    std::memmove(pending_.data(), pending_.data() + size, pendingBytes_ - size);
    pendingBytes_ -= size;
    framesProduced_ += static_cast<int64_t>(size / kBytesPerFrame);
    queue_.push(output_.data(), static_cast<uint32_t>(size));
    return true;
}

bool TrackDecoder::applySeekRequests() {
    // exchange() takes the newest request and clears it; the loop picks up one arriving meanwhile.
    // On failure the target goes back only if nothing newer came in.
    for (int64_t target; (target = seekRequest_.exchange(kNoSeek)) != kNoSeek;) {
        if (!applySeek(target)) {
            int64_t none = kNoSeek;  // a newer request wins over the interrupted one
            seekRequest_.compare_exchange_strong(none, target);
            return false;
        }
    }
    return true;
}

// Drains decoded frames before reading more packets, until a chunk's worth is pending or the
// stream has ended; yields Chunk whenever any bytes are pending, even after the end.
TrackDecoder::Step TrackDecoder::fill() {
    AVFormatContext *format = source_.formatContext();
    while (pendingBytes_ < chunkSize_ && !ended_) {
        const int received = avcodec_receive_frame(codec_, frame_);
        if (received == 0) {
            const bool converted = convert(frame_);
            av_frame_unref(frame_);
            if (!converted) {
                // A frame that cannot be converted ends the track; what is already pending is
                // still delivered.
                ended_ = true;
            }
            continue;
        }
        if (received != AVERROR(EAGAIN) || inputEnded_) {
            // The decoder is drained (or broken): what the resampler holds is the tail.
            flushResampler();
            ended_ = true;
            break;
        }
        if (!source_.canReadAhead()) {
            return Step::Wait;
        }
        const int read = av_read_frame(format, packet_);
        if (source_.takeInterruption()) {
            // The packet may lack its end, or be lost; a seek to the time reached puts the
            // demuxer back on a frame boundary.
            av_packet_unref(packet_);
            int64_t none = kNoSeek;
            // Keeps a seek asked for meanwhile; otherwise resumes at framesProduced() converted to
            // milliseconds.
            seekRequest_.compare_exchange_strong(none, framesProduced() * 1000 / kSampleRate);
            return Step::Interrupted;
        }
        if (read < 0) {
            // End of input or a read error: a null packet makes the decoder hand out what it
            // holds, after which any non-zero receive ends the stream.
            avcodec_send_packet(codec_, nullptr);
            inputEnded_ = true;
            continue;
        }
        if (packet_->stream_index == source_.streamIndex()) {
            // A packet the decoder rejects (damaged bytes) is skipped; the next one resyncs.
            avcodec_send_packet(codec_, packet_);
        }
        av_packet_unref(packet_);
    }
    return pendingBytes_ > 0 ? Step::Chunk : Step::End;
}

// Converts milliseconds to the stream's time base (1500 ms at 1/44100 is 66150) and seeks back to
// a frame at or before it.
bool TrackDecoder::applySeek(int64_t milliseconds) {
    AVFormatContext *format = source_.formatContext();
    const AVStream *stream = format->streams[source_.streamIndex()];
    const int64_t target = av_rescale_q(milliseconds, AVRational{1, 1000}, stream->time_base);
    av_seek_frame(format, source_.streamIndex(), target, AVSEEK_FLAG_BACKWARD);
    if (source_.takeInterruption()) {
        return false;
    }
    avcodec_flush_buffers(codec_);
    // The resampler's history belongs to the old position.
    swr_free(&resampler_);
    pendingBytes_ = 0;
    inputEnded_ = ended_ = false;
    framesProduced_.store(milliseconds * kSampleRate / 1000, std::memory_order_relaxed);
    return true;
}

// False for an implausible rate or channel count, or when the resampler cannot be built or fails;
// the caller then ends the track.
bool TrackDecoder::convert(const AVFrame *frame) {
    if (!isPlausibleSource(frame->sample_rate, frame->ch_layout.nb_channels)) {
        return false;
    }
    AVChannelLayout inLayout;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0) {
        return false;
    }
    const bool changed =
        !resampler_ || resamplerRate_ != frame->sample_rate || resamplerFormat_ != frame->format ||
        resamplerChannels_ != inLayout.nb_channels || resamplerLayout_ != layoutMask(inLayout);
    if (changed) {
        // The old resampler's tail goes into pending_ before it is replaced, so a format change
        // mid-track keeps those samples.
        flushResampler();
        swr_free(&resampler_);
        AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&resampler_, &outLayout, AV_SAMPLE_FMT_S16, kSampleRate, &inLayout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(resampler_) < 0) {
            swr_free(&resampler_);
            av_channel_layout_uninit(&inLayout);
            return false;
        }
        resamplerRate_ = frame->sample_rate;
        resamplerFormat_ = frame->format;
        resamplerChannels_ = inLayout.nb_channels;
        resamplerLayout_ = layoutMask(inLayout);
    }
    av_channel_layout_uninit(&inLayout);
    // The most frames this input can yield, including what the resampler already buffers; pending_
    // grows to hold them after its current bytes.
    const int room = swr_get_out_samples(resampler_, frame->nb_samples);
    if (room < 0) {
        return false;
    }
    ensurePendingRoom(static_cast<size_t>(room) * kBytesPerFrame);
    uint8_t *out = pending_.data() + pendingBytes_;
    const int frames =
        swr_convert(resampler_, &out, room, const_cast<const uint8_t **>(frame->extended_data),
                    frame->nb_samples);
    if (frames < 0) {
        return false;
    }
    pendingBytes_ += static_cast<size_t>(frames) * kBytesPerFrame;
    return true;
}

void TrackDecoder::flushResampler() {
    if (!resampler_) {
        return;
    }
    // Null input drains what the resampler still buffers, at the end of the stream and before a
    // rebuild.
    const int room = swr_get_out_samples(resampler_, 0);
    if (room <= 0) {
        return;
    }
    ensurePendingRoom(static_cast<size_t>(room) * kBytesPerFrame);
    uint8_t *out = pending_.data() + pendingBytes_;
    const int frames = swr_convert(resampler_, &out, room, nullptr, 0);
    if (frames > 0) {
        pendingBytes_ += static_cast<size_t>(frames) * kBytesPerFrame;
    }
}

void TrackDecoder::ensurePendingRoom(size_t bytes) {
    // Only grows: with 5000 bytes pending, 4000 more needed and a size of 8192, pending_ becomes
    // 9000 bytes.
    if (pendingBytes_ + bytes > pending_.size()) {
        pending_.resize(pendingBytes_ + bytes);
    }
}

}  // namespace engine
