#pragma once

#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/RunLoop.h"

class DoubanClient;

namespace Douban {
class Channel;
class Track;
}  // namespace Douban

namespace engine {
class PlaybackHost;
}

namespace app {

// The headless front end: plays the current channel and takes one-key commands from a terminal
// (space or p, n, l, t, c, +, -, q), or the same commands one per line from a pipe ("c" followed
// by a line with the channel's number). It shows each track as it starts and, on a terminal, the
// elapsed and total time on one updating line; to anything else it writes plain lines.
//
// Main thread; input is read on the main loop.
class TerminalPlayer {
public:
    // host and client outlive the player; input is read from inputFd, output written to output.
    TerminalPlayer(engine::PlaybackHost &host, DoubanClient &client, int inputFd, FILE *output);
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
    void next();
    void likeToggle();
    void trash();
    void showChannelMenu();
    void chooseChannel(const std::string &number);
    void changeVolume(float delta);

    void trackWillPlay();
    void progress(Douban::Track *track, uint32_t seconds);
    // A line of its own above the status line.
    void say(const std::string &line);
    void drawStatus();

    engine::PlaybackHost &host_;
    DoubanClient &client_;
    const int inputFd_;
    FILE *const output_;
    const bool keys_;        // input is a terminal: single keys, no echo
    const bool statusLine_;  // output is a terminal: the time is redrawn in place
    termios savedTerminal_{};
    platform::RunLoop::SourceId inputSource_ = 0;

    std::string pending_;           // piped input read but not yet a whole line
    bool choosingChannel_ = false;  // the next number names a channel
    std::string number_;            // digits typed so far for the channel menu
    std::string status_;            // what the status line shows
};

}  // namespace app
