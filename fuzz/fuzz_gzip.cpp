// The gzip decoder on arbitrary bytes, fed in chunks whose size the first byte picks, so chunk
// boundaries fall inside headers, blocks and trailers. Beyond crashes and leaks (the sanitizers),
// it checks that chunking never changes the outcome or the decoded bytes, and that what the
// encoder writes decodes back to the same bytes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/Gzip.h"

namespace {

// Far more than any service answer; keeps a decompression bomb from filling memory.
constexpr size_t kOutputCap = 1 << 20;

struct Outcome {
    std::string bytes;
    bool ok = true;
    bool finished = false;
    bool capped = false;
};

Outcome decodeInChunks(std::string_view stream, size_t chunk) {
    Outcome outcome;
    net::GzipDecoder decoder;
    const auto sink = [&](std::string_view piece) {
        if (piece.empty()) {
            abort();  // a sink is only ever given decoded bytes
        }
        outcome.bytes.append(piece);
        outcome.capped = outcome.bytes.size() > kOutputCap;
        return !outcome.capped;
    };
    for (size_t at = 0; at < stream.size() && outcome.ok; at += chunk) {
        outcome.ok = decoder.decode(stream.substr(at, chunk), sink).ok();
    }
    outcome.finished = decoder.finished();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t chunk = data[0] + 1u;
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);

    const Outcome whole = decodeInChunks(input, std::max<size_t>(input.size(), 1));
    const Outcome pieces = decodeInChunks(input, chunk);
    if (whole.capped || pieces.capped) {
        const size_t common = std::min(whole.bytes.size(), pieces.bytes.size());
        if (whole.bytes.compare(0, common, pieces.bytes, 0, common) != 0) {
            abort();
        }
    } else if (whole.ok != pieces.ok || whole.finished != pieces.finished ||
               (whole.ok && whole.bytes != pieces.bytes)) {
        abort();
    }

    const auto compressed = net::gzipCompress(input);
    if (!compressed.ok()) {
        abort();
    }
    const Outcome back = decodeInChunks(compressed.value(), chunk);
    if (!back.ok || !back.finished || back.bytes != input) {
        abort();
    }
    return 0;
}
