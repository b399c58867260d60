/*
 * Turns a mono float buffer into an MP3 file through FFmpeg. The libmp3lame encoder is opened for
 * planar float stereo at kSampleRate, and the mp3 muxer writes a header carrying the song's title,
 * artist and album. The samples are then fed in encoder-sized frames, each mono sample copied into
 * both channels, with encode draining ready packets after each frame and after the final flush.
 * The unique_ptr deleters release every context on each return path. withId3Padding works on the
 * finished bytes, enlarging the leading tag.
 */
#include "Mp3Writer.h"

#include <algorithm>
#include <memory>

#include "AudioSynth.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace station {

namespace {

std::string avError(const char *what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

struct FormatCloser {
    // Closes the output file only if avio_open set pb, so an early return before the file is
    // opened still frees the muxer.
    void operator()(AVFormatContext *format) const {
        if (format->pb) {
            avio_closep(&format->pb);
        }
        avformat_free_context(format);
    }
};
struct CodecFreer {
    void operator()(AVCodecContext *codec) const { avcodec_free_context(&codec); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

// Sends one frame (null: flush) and writes every packet the encoder has ready.
std::string encode(AVCodecContext *codec, AVFormatContext *format, AVStream *stream, AVFrame *frame,
                   AVPacket *packet) {
    int status = avcodec_send_frame(codec, frame);
    if (status < 0) {
        return avError("sending a frame to the encoder", status);
    }
    while ((status = avcodec_receive_packet(codec, packet)) >= 0) {
        // Packet times come out in the encoder's 1/kSampleRate units and are rescaled to the
        // stream's time base before the muxer takes them.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        status = av_interleaved_write_frame(format, packet);
        if (status < 0) {
            return avError("writing an MP3 frame", status);
        }
    }
    // EAGAIN (the encoder needs more input) and EOF (the flush is finished) end the drain
    // normally. Any other negative status is an error.
    return status == AVERROR(EAGAIN) || status == AVERROR_EOF
               ? std::string{}
               : avError("receiving an MP3 frame", status);
}

}  // namespace

std::string writeMp3(const std::vector<float> &samples, int kbps, const Song &song,
                     const std::filesystem::path &path) {
    const AVCodec *encoder = avcodec_find_encoder_by_name("libmp3lame");
    if (!encoder) {
        return "FFmpeg has no libmp3lame encoder";
    }
    AVFormatContext *rawFormat = nullptr;
    int status = avformat_alloc_output_context2(&rawFormat, nullptr, "mp3", path.c_str());
    if (status < 0) {
        return avError("creating the MP3 muxer", status);
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);
    std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(encoder));
    AVStream *stream = avformat_new_stream(format.get(), nullptr);
    if (!codec || !stream) {
        return "out of memory creating the MP3 encoder";
    }
    codec->bit_rate = static_cast<int64_t>(kbps) * 1000;
    codec->sample_rate = kSampleRate;
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->time_base = {1, kSampleRate};
    // Stereo with the default layout. The mono input is copied into both planes when each frame is
    // filled.
    av_channel_layout_default(&codec->ch_layout, 2);
    if ((status = avcodec_open2(codec.get(), encoder, nullptr)) < 0) {
        return avError("opening the MP3 encoder", status);
    }
    // The parameters are copied after avcodec_open2 so that the stream gets the opened encoder's
    // settings.
    avcodec_parameters_from_context(stream->codecpar, codec.get());
    stream->time_base = codec->time_base;
    av_dict_set(&format->metadata, "title", song.title.c_str(), 0);
    av_dict_set(&format->metadata, "artist", song.artist.c_str(), 0);
    av_dict_set(&format->metadata, "album", song.albumTitle.c_str(), 0);
    // The file is opened after the metadata is set, because the header written next carries the
    // tags.
    if ((status = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        return avError("creating the MP3 file", status);
    }
    if ((status = avformat_write_header(format.get(), nullptr)) < 0) {
        return avError("writing the MP3 header", status);
    }

    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!frame || !packet) {
        return "out of memory encoding MP3";
    }
    // Advances by the encoder's frame_size, so the last frame may be shorter. Example: 2500
    // samples with 1152-sample frames give frames of 1152, 1152 and 196.
    for (size_t offset = 0; offset < samples.size(); offset += codec->frame_size) {
        frame->nb_samples =
            static_cast<int>(std::min<size_t>(codec->frame_size, samples.size() - offset));
        frame->format = codec->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
        // A fresh buffer is needed for every frame because av_frame_unref below releases the
        // previous one.
        if ((status = av_frame_get_buffer(frame.get(), 0)) < 0) {
            return avError("allocating an audio frame", status);
        }
        for (int channel = 0; channel < 2; ++channel) {
            auto *plane = reinterpret_cast<float *>(frame->data[channel]);
            std::copy_n(samples.begin() + static_cast<ptrdiff_t>(offset), frame->nb_samples, plane);
        }
        // pts counts samples, matching the 1/kSampleRate time base.
        frame->pts = static_cast<int64_t>(offset);
        std::string error = encode(codec.get(), format.get(), stream, frame.get(), packet.get());
        av_frame_unref(frame.get());
        if (!error.empty()) {
            return error;
        }
    }
    // A null frame flushes the encoder so that its buffered audio is written before the trailer.
    std::string error = encode(codec.get(), format.get(), stream, nullptr, packet.get());
    if (!error.empty()) {
        return error;
    }
    if ((status = av_write_trailer(format.get())) < 0) {
        return avError("finishing the MP3 file", status);
    }
    return {};
}

std::string withId3Padding(std::string mp3, int64_t bytes) {
    constexpr size_t kHeader = 10;
    // The tag's size is four 7-bit digits, so it stays below 256 MiB.
    constexpr int64_t kMaxTagSize = (int64_t{1} << 28) - 1;
    if (mp3.size() < kHeader || mp3.compare(0, 3, "ID3") != 0 || bytes <= 0) {
        return mp3;
    }
    int64_t size = 0;
    for (size_t i = 6; i < kHeader; ++i) {
        // Bytes 6 to 9 hold the tag size as four 7-bit digits, most significant first. Example: 00
        // 00 02 01 means 2*128+1 = 257 bytes after the 10-byte header.
        size = size << 7 | (static_cast<uint8_t>(mp3[i]) & 0x7f);
    }
    // The padding is capped so that the new size still fits in 28 bits.
    bytes = std::min(bytes, kMaxTagSize - size);
    if (kHeader + static_cast<size_t>(size) > mp3.size()) {
        return mp3;
    }
    // Zero bytes go right after the existing tag body, where the first audio frame began, which
    // moves that frame later by bytes.
    mp3.insert(kHeader + static_cast<size_t>(size), static_cast<size_t>(bytes), '\0');
    size += bytes;
    // Writes the new size back from byte 9 down to byte 6, seven bits each. Example: 257+3 = 260
    // becomes 00 00 02 04.
    for (size_t i = kHeader; i-- > 6;) {
        mp3[i] = static_cast<char>(size & 0x7f);
        size >>= 7;
    }
    return mp3;
}

}  // namespace station
