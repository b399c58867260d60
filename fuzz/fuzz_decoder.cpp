// Arbitrary bytes as a downloaded track: open, then decode to the end. Only crashes, hangs and
// sanitizer reports count; rejecting the input is fine.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/AudioFileSource.h"
#include "engine/TrackDecoder.h"
#include "support/LocalFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = [] {
        av_log_set_level(AV_LOG_QUIET);
        return "/tmp/fuzz_decoder-" + std::to_string(getpid()) + ".mp3";
    }();
    // Registered after the path is made, so it runs before the path is destroyed.
    static const bool removedAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
    (void)removedAtExit;
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        return 0;
    }
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    testsupport::LocalFile file(path);
    engine::AudioFileSource source(file, nullptr);
    if (!source.open().ok()) {
        return 0;
    }
    engine::TrackDecoder decoder(source);
    if (!decoder.start().ok()) {
        return 0;
    }
    for (int calls = 0; calls < 2000 && decoder.decodeNext(); ++calls) {
        while (decoder.queue().pop()) {
        }
    }
    return 0;
}
