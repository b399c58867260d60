#pragma once

#include <QWidget>

class DoubanClient;

namespace engine {
class PlaybackHost;
}

namespace lyrics {
class LyricsFetcher;
}

namespace visualizers {

class OVLyricsVisualizer;

// The lyrics window: a borderless, see-through strip that floats above other windows, has no
// taskbar entry, lets the pointer through, and sits centred 20 points above the bottom of the
// work area of its screen, placed again whenever the screens change.
// Main thread only.
class OVLyricsVisualizerWindow : public QWidget {
public:
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 60;
    static constexpr int kGapAboveWorkAreaBottom = 20;

    // host, client and fetcher outlive the window.
    OVLyricsVisualizerWindow(engine::PlaybackHost &host, DoubanClient &client,
                             lyrics::LyricsFetcher &fetcher);
    ~OVLyricsVisualizerWindow() override;

    // Centres the window at the bottom of its screen's work area (the primary screen's when it
    // has none); a work area narrower than the window gets a window as wide as the work area.
    void place();

private:
    void watchScreen(QScreen *screen);

    OVLyricsVisualizer *visualizer_;  // a child widget
};

}  // namespace visualizers
