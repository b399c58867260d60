#pragma once

#include <zlib.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace net {

// Compresses bytes in one pass into a gzip stream (default level, window bits 31). Empty input
// gives an empty gzip stream (header and trailer only).
platform::Result<std::string> gzipCompress(std::string_view bytes);

// Decodes a gzip or zlib stream that arrives in chunks (window bits 47 detect the header).
// Bytes after the end of the stream are ignored. A stream that inflates far beyond the ratio of
// any real answer fails, so a small body cannot fill memory or disk.
class GzipDecoder {
public:
    // Gets each piece of decoded bytes; valid only during the call. Returns false to stop.
    using Sink = std::function<bool(std::string_view decoded)>;

    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder &) = delete;
    GzipDecoder &operator=(const GzipDecoder &) = delete;

    // Decodes one chunk, handing the output to sink piece by piece. An error is a corrupt stream,
    // an inflation beyond the ratio, or a sink that asked to stop.
    platform::Status decode(std::string_view chunk, const Sink &sink);
    // True once the stream's trailer has been read.
    bool finished() const { return finished_; }

private:
    z_stream stream_{};
    bool finished_ = false;
};

}  // namespace net
