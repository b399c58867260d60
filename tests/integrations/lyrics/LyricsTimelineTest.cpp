/*
 * Checks that parseLyrics turns "[mm:ss]text" lines into a timeline sorted by time, and how
 * LyricsTimeline then follows playback. advance takes the playback position in whole seconds,
 * moves only forward and reports whether the current line changed. currentIndex and currentLine
 * then name that line.
 */
#include "integrations/lyrics/LyricsTimeline.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace {

using Lines = std::vector<std::pair<double, std::string>>;

// Flattens the timeline into (time, text) pairs so that a whole parse can be compared with one
// table row in a single EXPECT_EQ.
Lines linesOf(const lyrics::LyricsTimeline &timeline) {
    Lines lines;
    for (const auto &line : timeline.lines()) {
        lines.emplace_back(line.time, line.text);
    }
    return lines;
}

TEST(ParseLyricsTest, EdgeCases) {
    struct Case {
        const char *name;
        std::string text;
        Lines lines;
    };
    // Per the table, a time is minutes times 60 plus the seconds, so "[01:02]" is 62 and
    // "[01:-05]" is 60 − 5 = 55. Several tags in front of one text give that text at each of their
    // times. A tag whose seconds start with no digit stops the whole parse, keeping only the lines
    // before it.
    const Case cases[] = {
        {"empty text", "", {}},
        {"fraction", "[00:10.50]Line", {{10.5, "Line"}}},
        {"minutes", "[01:02]x", {{62.0, "x"}}},
        {"spaces after the last tag", "[00:05][00:15] Chorus", {{5.0, "Chorus"}, {15.0, "Chorus"}}},
        {"several tags", "[00:01][00:05]Hello", {{1.0, "Hello"}, {5.0, "Hello"}}},
        {"a tag inside a line starts the next", "[00:01]A[00:05]B", {{1.0, "A"}, {5.0, "B"}}},
        {"a later line at the same time wins", "[00:20]first\n[00:20]second", {{20.0, "second"}}},
        {"sorted by time", "[02:00]late\n[00:01]early", {{1.0, "early"}, {120.0, "late"}}},
        {"tags without a time", "[ti:Song]\n[ar:Singer]\n[offset:500]", {}},
        {"tags without a time, then lines", "[ti:Song]\n[ar:Singer]\n[00:01]x", {{1.0, "x"}}},
        {"no digit after the colon ends the parse",
         "[00:01]a\n[00:xx]Text\n[00:03]c",
         {{1.0, "a"}}},
        {"no colon anywhere after the tag", "[00:01]a\n[0010.00]x", {}},
        {"a later colon completes the tag", "[0010.00]x\n[00:05]y", {{605.0, "y"}}},
        {"no closing bracket anywhere", "[00:01]a\n[00:02", {}},
        {"seconds end at the first non-number byte", "[00:12:34]x", {{12.0, "x"}}},
        {"negative seconds", "[01:-05]x", {{55.0, "x"}}},
        {"empty lines stay", "[00:01]\n[00:02]b", {{1.0, ""}, {2.0, "b"}}},
        {"CR LF and bare CR",
         "[00:01]a\r\n[00:02]b\r[00:03]c",
         {{1.0, "a"}, {2.0, "b"}, {3.0, "c"}}},
        {"brackets inside a line", "[00:01]a [x] b", {{1.0, "a [x] b"}}},
        {"untagged text at the end keeps the lines", "[00:01]a\ntrailing words", {{1.0, "a"}}},
        {"untagged text before a tag is skipped", "words\n[00:01]a", {{1.0, "a"}}},
        {"multi-byte text", "[00:01]晴空万里", {{1.0, "晴空万里"}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(linesOf(lyrics::parseLyrics(c.text)), c.lines) << c.name;
    }
}

TEST(LyricsTimelineTest, StepsForwardOnceProgressPassesALine) {
    lyrics::LyricsTimeline timeline = lyrics::parseLyrics("[00:00]zero\n[00:05]five\n[00:10]ten");
    struct Step {
        uint32_t seconds;
        size_t line;
        bool changed;
    };
    // A line becomes current only once the position is past its time. At 5 s the timeline stays on
    // "zero" and moves to "five" at 6. At 10 it stays on "five" and moves to "ten" at 11. advance
    // returns true only at those two steps.
    const Step steps[] = {
        {0, 0, false},  {1, 0, false}, {2, 0, false},  {3, 0, false}, {4, 0, false},
        {5, 0, false},  {6, 1, true},  {7, 1, false},  {8, 1, false}, {9, 1, false},
        {10, 1, false}, {11, 2, true}, {12, 2, false},
    };
    for (const Step &step : steps) {
        EXPECT_EQ(timeline.advance(step.seconds), step.changed) << step.seconds;
        EXPECT_EQ(timeline.currentIndex(), step.line) << step.seconds;
        ASSERT_NE(timeline.currentLine(), nullptr);
        // currentLine must point into the lines() vector itself, at the element for the current
        // index.
        EXPECT_EQ(timeline.currentLine(), &timeline.lines()[step.line]);
    }
}

TEST(LyricsTimelineTest, NeverStepsBackAndMaySkipLines) {
    lyrics::LyricsTimeline timeline = lyrics::parseLyrics("[00:00]zero\n[00:05]five\n[00:10]ten");
    EXPECT_TRUE(timeline.advance(11));  // a seek forward skips line 1
    EXPECT_EQ(timeline.currentIndex(), 2u);
    EXPECT_FALSE(timeline.advance(3));  // a seek backwards keeps the line
    EXPECT_EQ(timeline.currentIndex(), 2u);
}

// Before any advance, the first line is already current even though its time of 30 s lies ahead,
// and advance(0) leaves it in place. A text with no timed line yields no current line, and advance
// then reports no change.
TEST(LyricsTimelineTest, ShowsTheFirstLineBeforeItsTime) {
    lyrics::LyricsTimeline timeline = lyrics::parseLyrics("[00:30]late start\n[00:40]next");
    ASSERT_NE(timeline.currentLine(), nullptr);
    EXPECT_EQ(timeline.currentLine()->text, "late start");
    EXPECT_FALSE(timeline.advance(0));
    EXPECT_EQ(timeline.currentIndex(), 0u);

    lyrics::LyricsTimeline empty = lyrics::parseLyrics("[ti:Nothing timed]");
    EXPECT_EQ(empty.currentLine(), nullptr);
    EXPECT_FALSE(empty.advance(100));
}

}  // namespace
