/*
 * Checks that the lyrics visualizer shows the line for the playback position, keeps "artist -
 * title" when a song has no lyrics, keeps pace with a song that is playing, and ignores lyrics
 * that arrive for a song already skipped. The fixture builds on the station engine harness and
 * points the song-info and lyrics endpoints, through preferences, at either a scripted service or
 * the test station. Waiting is done by pumping both the platform run loop and Qt's event queue
 * until a condition holds. Progress is injected by posting the playback host's progress
 * notification, with the host paused so its own reports do not interfere.
 */
#include "visualizers/OVLyricsVisualizer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "douban/Track.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/ScriptedService.h"
#include "support/StationEngineTest.h"
#include "visualizers/OVLyricsVisualizerTextView.h"

namespace {

using namespace std::chrono_literals;
using visualizers::OVLyricsVisualizer;

// Serves both the main loop and Qt's until `done`; false when `limit` passes first.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 15s) {
    // The deadline is fixed once, and `done` is tested before it, so a condition that already
    // holds returns true even with a zero limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Each pass gives the main loop up to 2 ms and then drains Qt's queue, so work posted on
        // either side keeps advancing.
        platform::RunLoop::main().runOnce(2ms);
        QCoreApplication::processEvents();
    }
    return true;
}

// Escapes text as a JSON string literal: a newline becomes \n, and a quote or backslash gets a
// backslash in front. Other characters pass through unchanged.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
    }
    return out + "\"";
}

class OVLyricsVisualizerTest : public testsupport::StationEngineTest {
protected:
    OVLyricsVisualizerTest() : StationEngineTest(Catalog::Station), fetcher_(preferences_) {}
    // The view is released in the body so that it goes before fetcher_ and the base's objects that
    // it was built from.
    ~OVLyricsVisualizerTest() override { view_.reset(); }

    // Song information from `service`, nothing from the lyrics server.
    void useSongInfo(const testsupport::ScriptedService &service) {
        // Pointing the lyrics server at port 1 on loopback, where nothing is expected to listen,
        // leaves the song-info answer as the only source of lyrics.
        preferences_.setString(Douban::endpointPreferenceKey(Douban::Endpoint::SongInfo),
                               service.baseUrl());
        preferences_.setString(Douban::endpointPreferenceKey(Douban::Endpoint::LyricsServer),
                               "http://127.0.0.1:1");
    }
    // The test station serves both endpoints, and its songs carry timed lyrics.
    void useStationLyrics() {
        for (auto endpoint : {Douban::Endpoint::SongInfo, Douban::Endpoint::LyricsServer}) {
            preferences_.setString(Douban::endpointPreferenceKey(endpoint), station_->baseUrl());
        }
    }

    // Plays until a track is current.
    Douban::Track *startTrack() {
        host_->play();
        // This is EXPECT rather than ASSERT, so a timeout returns nullptr and each caller asserts
        // on that.
        EXPECT_TRUE(pumpUntil([this] { return host_->currentTrack() != nullptr; }));
        return host_->currentTrack();
    }

    QString shown() const { return view_->text().value_or(QStringLiteral("<none>")); }

    // Reports a position as if the host had sent it, so the test can pick any position, including
    // one behind the last.
    void progress(int64_t milliseconds) {
        platform::NotificationCenter::defaultCenter().post(
            engine::kPlaybackHostProgressNotification, milliseconds);
    }

    lyrics::LyricsFetcher fetcher_;
    std::unique_ptr<OVLyricsVisualizer> view_;
};

}  // namespace

TEST_F(OVLyricsVisualizerTest, LinesFollowProgressForwardOnly) {
    testsupport::ScriptedService songInfo;
    // The source text Th\\ird holds two backslashes. The JSON escaping keeps both, and the view
    // strips them, which is why the case below expects "Third".
    songInfo.setAnswer(200, "{\"lyric\": " +
                                quoted("[ti:Fixture]\n[00:00.00]First\n[00:05.00]Second\n"
                                       "[00:10.00]Th\\\\ird\n") +
                                "}");
    useSongInfo(songInfo);
    Douban::Track *track = startTrack();
    ASSERT_NE(track, nullptr);
    // Held, so that the host's progress leaves the lines to the test.
    host_->pause();
    view_ = std::make_unique<OVLyricsVisualizer>(*host_, *client_, fetcher_);
    view_->resize(1000, 60);
    const QString fallback = QStringLiteral("%1 - %2").arg(
        QString::fromUtf8(track->artist.cString()), QString::fromUtf8(track->title.cString()));
    EXPECT_EQ(shown(), fallback);
    // Lyrics arrive asynchronously, and until they do the artist and title fallback is shown.
    ASSERT_TRUE(pumpUntil([this] { return shown() == QStringLiteral("First"); }));

    struct Case {
        int64_t milliseconds;
        const char *line;
    };
    // A line replaces the previous one only strictly after its time: at 5000 ms "First" is still
    // shown and at 5001 ms "Second" appears. Going back to 3000 ms leaves "Third", and a position
    // past the last line keeps it.
    const Case cases[] = {
        {0, "First"},      {4999, "First"},  {5000, "First"}, {5001, "Second"},
        {10000, "Second"}, {10500, "Third"}, {3000, "Third"}, {60000, "Third"},
    };
    for (const Case &c : cases) {
        progress(c.milliseconds);
        EXPECT_EQ(shown(), QString::fromUtf8(c.line)) << c.milliseconds;
    }
}

TEST_F(OVLyricsVisualizerTest, ATrackWithoutLyricsKeepsArtistAndTitle) {
    testsupport::ScriptedService songInfo;
    songInfo.setAnswer(200, "{\"lyric\": \"\"}");
    useSongInfo(songInfo);
    Douban::Track *track = startTrack();
    ASSERT_NE(track, nullptr);
    host_->pause();
    view_ = std::make_unique<OVLyricsVisualizer>(*host_, *client_, fetcher_);
    const QString fallback = QStringLiteral("%1 - %2").arg(
        QString::fromUtf8(track->artist.cString()), QString::fromUtf8(track->title.cString()));
    EXPECT_EQ(shown(), fallback);
    // This waits until the query was made, then another 500 ms so any answer is handled before the
    // last check.
    ASSERT_TRUE(pumpUntil([&] { return !songInfo.queries().empty(); }));
    pumpUntil([] { return false; }, 500ms);
    progress(5000);
    EXPECT_EQ(shown(), fallback);
}

// The station's test songs have a line for every second: "Tone N line 1" from 0 s, "... line 2"
// from 1 s and so on. The line shown must be the one for the position heard, not up to a
// second behind it.
TEST_F(OVLyricsVisualizerTest, LinesChangeOnTimeWhileASongPlays) {
    useStationLyrics();
    view_ = std::make_unique<OVLyricsVisualizer>(*host_, *client_, fetcher_);
    ASSERT_NE(startTrack(), nullptr);
    const QString title = QString::fromUtf8(host_->currentTrack()->title.cString());
    ASSERT_TRUE(pumpUntil([&] { return shown().startsWith(title + QStringLiteral(" line")); }));

    int checked = 0;
    int wrong = 0;
    QString lastWrong;
    pumpUntil(
        [&] {
            const uint64_t position = host_->positionMilliseconds();
            const uint64_t intoSecond = position % 1000;
            // Away from the line boundaries, where the check itself would race the change.
            if (intoSecond >= 150 && intoSecond <= 850 && position >= 1000) {
                const QString expected =
                    title + QStringLiteral(" line %1").arg(position / 1000 + 1);
                ++checked;
                if (shown() != expected) {
                    ++wrong;
                    lastWrong = shown() + QStringLiteral(" at ") + QString::number(position);
                }
            }
            // Sampling stops at 5 s or when the track ends.
            return host_->positionMilliseconds() >= 5000 || host_->currentTrack() == nullptr;
        },
        20s);
    // More than 20 samples are required, so a run that checked almost nothing cannot pass.
    EXPECT_GT(checked, 20);
    EXPECT_EQ(wrong, 0) << lastWrong.toStdString();
}

// Lyrics that arrive after their song was skipped are never shown over the next song's.
TEST_F(OVLyricsVisualizerTest, LyricsOfASkippedSongNeverShowOverTheNext) {
    useStationLyrics();
    Douban::Track *first = startTrack();
    ASSERT_NE(first, nullptr);
    const std::string firstTitle = first->title.cString();
    // The first song's lyrics take their time, until after the next song has started; the next
    // song's come at once.
    station_->setFaults({{.path = "/api/song/info", .delayMs = 3000, .times = 1}});
    view_ = std::make_unique<OVLyricsVisualizer>(*host_, *client_, fetcher_);
    host_->skip();
    ASSERT_TRUE(pumpUntil([&] {
        return host_->currentTrack() != nullptr &&
               host_->currentTrack()->title.view() != firstTitle;
    }));
    const QString next = QString::fromUtf8(host_->currentTrack()->title.cString());
    bool wrong = false;
    // The 3500 ms window outlasts the 3000 ms delay, so the late answer lands inside it. Every
    // sample is checked for the first song's lines.
    pumpUntil(
        [&] {
            wrong = wrong || shown().startsWith(QString::fromStdString(firstTitle + " line"));
            return false;
        },
        3500ms);
    EXPECT_FALSE(wrong);
    EXPECT_TRUE(shown().startsWith(next + QStringLiteral(" line"))) << shown().toStdString();
}
