#pragma once

#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>

#include "integrations/lyrics/LyricsFetcher.h"
#include "integrations/lyrics/LyricsTimeline.h"
#include "toolkit/UINSView.h"

class DoubanClient;

namespace Douban {
class Track;
}

namespace engine {
class PlaybackHost;
}

namespace visualizers {

class OVLyricsVisualizerTextView;

// Shows the current track's lyrics one line at a time, following playback; until lyrics arrive,
// and for a track without any, "artist - title". Fetches the lyrics when a track starts, and
// again whenever playback turns out to be on a track it has not fetched for (a start it missed).
// Lines follow the playback host's progress, and a timer set for the next line's time makes each
// line change on time rather than at the next once-a-second progress.
//
// Holds its own registry reference on the track it shows: pooled track slots are reused, so an
// unretained pointer could stand for another track later.
// Main thread only.
class OVLyricsVisualizer : public UINSView {
public:
    // host, client and fetcher outlive the view.
    OVLyricsVisualizer(engine::PlaybackHost &host, DoubanClient &client,
                       lyrics::LyricsFetcher &fetcher, QWidget *parent = nullptr);
    ~OVLyricsVisualizer() override;

    // The line shown, or nothing.
    const std::optional<QString> &text() const;

private:
    void fetchLyrics();
    void didFetchLyrics(std::optional<std::string> text);
    // Playback of the current track has reached `milliseconds`.
    void progress(uint64_t milliseconds);
    void scheduleNextLine(uint64_t milliseconds);
    void showCurrentLine();
    void setTrack(Douban::Track *track);

    engine::PlaybackHost &host_;                    // outlives the view
    DoubanClient &client_;                          // outlives the view
    lyrics::LyricsFetcher &fetcher_;                // outlives the view
    OVLyricsVisualizerTextView *textView_;          // the root view, owned by the UINSView
    Douban::Track *track_ = nullptr;                // retained while held
    std::optional<lyrics::LyricsTimeline> lyrics_;  // of track_
    lyrics::LyricsFetcher::FetchId fetch_ = 0;      // for track_, 0 when none is in flight
    QTimer nextLineTimer_;
};

}  // namespace visualizers
