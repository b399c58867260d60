#pragma once

#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/PlaybackActions.h"
#include "integrations/lyrics/LyricsFetcher.h"
#include "integrations/lyrics/LyricsTimeline.h"
#include "platform/RunLoop.h"

class DoubanClient;
class LastFMBridge;

namespace Douban {
class Channel;
class Track;
}  // namespace Douban

namespace engine {
class PlaybackHost;
}

namespace app {

// The headless front end: plays the current channel and takes one-key commands from a terminal
// (space or p, n, l, t, c, +, -, a, q), or the same commands one per line from a pipe ("c"
// followed by a line with the channel's number, or "c 3" on one line). It shows each track as it
// starts, its lyrics line by line when it has any, and, on a terminal, the elapsed and total time
// on one updating line; to anything else it writes plain lines. It sends Last.fm's now-playing
// update when a track starts, and "a" connects Last.fm.
//
// Main thread; input is read on the main loop.
class TerminalPlayer {
public:
    // host, client, lastFM (null without Last.fm) and preferences outlive the player; input is
    // read from inputFd, output written to output.
    TerminalPlayer(engine::PlaybackHost &host, DoubanClient &client, LastFMBridge *lastFM,
                   const platform::Preferences &preferences, int inputFd, FILE *output);
    // Gives the terminal back as it was.
    ~TerminalPlayer();
    TerminalPlayer(const TerminalPlayer &) = delete;
    TerminalPlayer &operator=(const TerminalPlayer &) = delete;

    // Shows the channel and starts playing.
    void start();
    // Ends the main loop's run.
    void quit();

private:
    void readInput();
    void handleLine(const std::string &line);
    void handleKey(char key);
    void playPause();
    void likeToggle();
    void trash();
    void showChannelMenu();
    void chooseChannel(const std::string &number);
    void changeVolume(float delta);
    void connectLastFM();

    void trackWillPlay();
    void progress(uint32_t seconds);
    void fetchLyrics(Douban::Track *track);
    void showLyric();
    // A line of its own above the status line.
    void say(const std::string &line);
    // The status line: the elapsed time and the lyric, or the channel prompt while it is open.
    void drawStatus();
    // The terminal's width in cells.
    int columns() const;

    engine::PlaybackHost &host_;
    DoubanClient &client_;
    LastFMBridge *const lastFM_;  // may be null
    PlaybackActions actions_;
    const int inputFd_;
    FILE *const output_;
    const bool keys_;        // input is a terminal: single keys, no echo
    const bool statusLine_;  // output is a terminal: the time is redrawn in place
    termios savedTerminal_{};
    platform::RunLoop::SourceId inputSource_ = 0;

    std::string pending_;           // piped input read but not yet a whole line
    bool choosingChannel_ = false;  // the next number names a channel
    std::string number_;            // digits typed so far for the channel menu
    std::string time_;              // the status line's elapsed and total time
    std::string lyric_;             // the status line's lyric

    lyrics::LyricsFetcher lyricsFetcher_;
    lyrics::LyricsFetcher::FetchId lyricsFetch_ = 0;  // of the current track; 0 when none runs
    lyrics::LyricsTimeline lyrics_;                   // of the current track
    // Lets Last.fm's completion blocks, which live as long as the bridge, see the player is gone.
    std::shared_ptr<TerminalPlayer *> lifetime_ = std::make_shared<TerminalPlayer *>(this);
};

}  // namespace app
