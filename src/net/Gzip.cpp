#include "net/Gzip.h"

#include <cstdio>
#include <cstdlib>

namespace net {

namespace {

constexpr int kGzipWindowBits = 31;
constexpr int kAutoDetectWindowBits = 47;
constexpr int kMemoryLevel = 8;
constexpr size_t kOutputPiece = 64 * 1024;
// Real answers stay far inside these; a decompression bomb (deflate reaches about 1000:1) does
// not. Output up to the floor is always allowed, beyond it at most kMaxRatio times the input.
constexpr uLong kRatioFloor = 8 * 1024 * 1024;
constexpr uLong kMaxRatio = 200;

}  // namespace

platform::Result<std::string> gzipCompress(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return platform::Error{"cannot start gzip compression"};
    }
    // deflateBound covers the gzip header and trailer, so one pass in finish mode always ends.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return platform::Error{"cannot gzip the request body"};
    }
    return out;
}

GzipDecoder::GzipDecoder() {
    if (inflateInit2(&stream_, kAutoDetectWindowBits) != Z_OK) {
        std::fputs("out of memory: cannot start gzip decoding\n", stderr);
        std::abort();
    }
}

GzipDecoder::~GzipDecoder() {
    inflateEnd(&stream_);
}

platform::Status GzipDecoder::decode(std::string_view chunk, const Sink &sink) {
    if (finished_) {
        return platform::success();
    }
    char out[kOutputPiece];
    stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.data()));
    stream_.avail_in = static_cast<uInt>(chunk.size());
    do {
        stream_.next_out = reinterpret_cast<Bytef *>(out);
        stream_.avail_out = sizeof out;
        int status = inflate(&stream_, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            return platform::Error{"the response's gzip body is corrupt"};
        }
        if (stream_.total_out > kRatioFloor &&
            stream_.total_out - kRatioFloor > kMaxRatio * stream_.total_in) {
            return platform::Error{"the response's gzip body inflates beyond any real answer"};
        }
        size_t produced = sizeof out - stream_.avail_out;
        if (produced > 0 && !sink(std::string_view(out, produced))) {
            return platform::Error{"decoding stopped"};
        }
        if (status == Z_STREAM_END) {
            finished_ = true;
        } else if (status == Z_BUF_ERROR) {
            break;  // nothing more can be done until the next chunk
        }
        // A full output piece may leave decoded bytes inside zlib even with no input left.
    } while (!finished_ && (stream_.avail_in > 0 || stream_.avail_out == 0));
    return platform::success();
}

}  // namespace net
