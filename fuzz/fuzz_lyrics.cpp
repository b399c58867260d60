// LRC lyrics text on arbitrary bytes. Beyond crashes and leaks (the sanitizers), it checks that
// the timeline is strictly ordered by time with no NaN, and that following playback never moves
// the current line backwards or past the last line.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "integrations/lyrics/LyricsTimeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    lyrics::LyricsTimeline timeline = lyrics::parseLyrics(text);

    const auto &lines = timeline.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (std::isnan(lines[i].time) || (i > 0 && !(lines[i - 1].time < lines[i].time))) {
            abort();
        }
    }
    size_t previous = timeline.currentIndex();
    for (uint32_t seconds : {0u, 1u, 7u, 3u, 60u, 3600u, UINT32_MAX}) {
        const bool changed = timeline.advance(seconds);
        const size_t index = timeline.currentIndex();
        if (index < previous || changed != (index != previous) ||
            (lines.empty() ? timeline.currentLine() != nullptr
                           : index >= lines.size() || timeline.currentLine() != &lines[index])) {
            abort();
        }
        previous = index;
    }
    return 0;
}
