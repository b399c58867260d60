#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lyrics {

// A track's time-synchronised lyrics and the line that playback has reached. The line only moves
// forward: a seek backwards keeps the line shown. Not thread-safe; the owner's thread only (the
// main thread in the player).
class LyricsTimeline {
public:
    struct Line {
        double time = 0;  // seconds from the start of the track
        std::string text;
    };

    LyricsTimeline() = default;
    // Lines by time; the map keeps them sorted with no two at one time.
    explicit LyricsTimeline(const std::map<double, std::string> &lines);

    const std::vector<Line> &lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }

    // The line to show, or null when there are no lines. Line 0 is current from the start,
    // whatever its time.
    const Line *currentLine() const { return empty() ? nullptr : &lines_[index_]; }
    size_t currentIndex() const { return index_; }

    // Follows playback to `elapsedSeconds` (whole seconds): a line becomes current once the
    // elapsed time is past its time, so a progress equal to the next line's time still shows the
    // current one. True when the current line changed.
    bool advance(uint32_t elapsedSeconds);
    // The same for a finer elapsed time, so that a line can change on time rather than at the
    // next whole second.
    bool advanceTo(double elapsedSeconds);
    // The line after the current one, or null at the last line or without lines.
    const Line *nextLine() const {
        return index_ + 1 < lines_.size() ? &lines_[index_ + 1] : nullptr;
    }

private:
    std::vector<Line> lines_;
    size_t index_ = 0;  // below lines_.size() whenever there are lines
};

// The LRC text's time-tagged lines. Tags without a time ([ti:], [ar:], [offset:]) are ignored;
// several time tags before a text give it at each time; a later line at an equal time replaces
// the earlier one. A malformed time tag (no ":" or "]" anywhere after it) gives an empty
// timeline; a tag with no digit after its ":" ends the parse, keeping the lines before it.
LyricsTimeline parseLyrics(std::string_view text);

}  // namespace lyrics
