/*
 * Runs the player in a terminal or on piped input. The constructor puts a terminal into key-by-key
 * mode, watches the input descriptor on the main run loop and observes the host's notifications.
 * readInput sends single keys or whole lines through handleKey and handleLine, which call the
 * shared PlaybackActions or the host. Output goes through say, which clears the status line,
 * prints a line and redraws the status (time, lyric or the channel prompt); when output is not a
 * terminal, nothing is redrawn. The destructor stops observing and watching, ends the status line
 * and restores the saved terminal settings.
 */
#include "app/TerminalPlayer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <utility>
#include <variant>

#include "app/ChannelMenu.h"
#include "app/NotificationNames.h"
#include "app/TerminalText.h"
#include "douban/Channel.h"
#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"
#include "integrations/lastfm/LastFMBridge.h"
#include "platform/NotificationCenter.h"
#include "prefs/OVUserPreferences.h"

namespace app {

namespace {

constexpr float kVolumeStep = 0.1f;

std::string clock(uint32_t seconds) {
    char text[16];
    // Example: 125 seconds gives "2:05"; minutes are not wrapped into hours.
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

std::string trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    // last is found whenever first is, so only an all-blank line yields the empty string.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

constexpr const char *kChannelPrompt = "Channel number, then Enter (Esc cancels): ";

bool needsSignIn(const Douban::Channel &channel) {
    // chooseChannel refuses these two channel ids while the client is not signed in.
    return channel.id == Douban::Channel::kPersonalId || channel.id == Douban::Channel::kRedHeartId;
}

}  // namespace

TerminalPlayer::TerminalPlayer(engine::PlaybackHost &host, DoubanClient &client,
                               LastFMBridge *lastFM, const platform::Preferences &preferences,
                               int inputFd, FILE *output)
    : host_(host),
      client_(client),
      lastFM_(lastFM),
      actions_(host, client),
      inputFd_(inputFd),
      output_(output),
      keys_(isatty(inputFd) == 1),
      statusLine_(isatty(fileno(output)) == 1),
      lyricsFetcher_(preferences) {
    // Key mode needs a terminal on input and the status line a terminal on output, each decided
    // once in the initializers; savedTerminal_ holds what the destructor puts back.
    if (keys_ && tcgetattr(inputFd_, &savedTerminal_) == 0) {
        termios raw = savedTerminal_;
        // Keys arrive one by one without echo; Ctrl-C still raises SIGINT.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // VMIN 1 with VTIME 0: a read waits for at least one byte and has no timer.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(inputFd_, TCSANOW, &raw);
    }
    auto source = platform::RunLoop::main().addFdSource(inputFd_, platform::RunLoop::kReadable,
                                                        [this](uint32_t) { readInput(); });
    // Failing to watch the descriptor is reported but not fatal; playback still runs without
    // commands.
    if (source) {
        inputSource_ = source.value();
    } else {
        say("Commands cannot be read: " + source.error());
    }
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, kPlaybackHostTrackWillPlayNotification,
                       [this](const platform::NotificationCenter::Object &) { trackWillPlay(); });
    center.addObserver(this, kPlaybackHostProgressNotification,
                       [this](const platform::NotificationCenter::Object &object) {
                           // The host reports milliseconds; whole seconds drive the clock and the
                           // lyric.
                           progress(static_cast<uint32_t>(std::get<int64_t>(object) / 1000));
                       });
    center.addObserver(this, kPlaybackHostPlaylistRequestDidFailNotification,
                       [this](const platform::NotificationCenter::Object &object) {
                           // Said once per outage: the retries follow one another at once.
                           if (std::get<bool>(object)) {
                               say("The radio service gives no songs now; press p to ask again");
                           }
                       });
    if (lastFM_) {
        // The callback can outlive the player, so it holds only a weak reference through lifetime_
        // and does nothing once the player is gone.
        std::weak_ptr<TerminalPlayer *> player = lifetime_;
        lastFM_->addAuthorizationDidCompleteBlock([player](bool failed) {
            if (const auto alive = player.lock()) {
                if (!failed) {
                    // Connecting is asking for scrobbles, as the preferences window has it.
                    OVUserPreferences::sharedPreferences().setHasLastFMScrobblingEnabled(true);
                }
                (*alive)->say(failed ? "Last.fm could not be connected" : "Last.fm connected");
            }
        });
    }
}

TerminalPlayer::~TerminalPlayer() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // 0 means no source: none was added, or the end of input removed it.
    if (inputSource_ != 0) {
        platform::RunLoop::main().removeFdSource(inputSource_);
    }
    // time_ is set only while a status line is drawn, and that line ends without a newline, so one
    // is written before leaving.
    if (statusLine_ && !time_.empty()) {
        std::fputs("\n", output_);
    }
    if (keys_) {
        tcsetattr(inputFd_, TCSANOW, &savedTerminal_);
    }
    std::fflush(output_);
}

void TerminalPlayer::start() {
    if (Douban::Channel *channel = client_.currentChannel()) {
        say(std::string("Channel: ") + channel->name.cString());
    }
    if (keys_) {
        say("Keys: space play/pause, n next, l like, t trash, c channels, + - volume, "
            "a Last.fm, q quit");
    }
    host_.play();
}

void TerminalPlayer::quit() {
    platform::RunLoop::main().stop();
}

void TerminalPlayer::readInput() {
    char buffer[256];
    const ssize_t count = ::read(inputFd_, buffer, sizeof buffer);
    // EAGAIN and EINTR are passing conditions; the source stays and fires again.
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    // 0 is end of input; any other read error is treated the same.
    if (count <= 0) {
        // The end of a pipe ends the commands, not the music.
        platform::RunLoop::main().removeFdSource(inputSource_);
        inputSource_ = 0;
        // A last piped line without a trailing newline still runs.
        if (!keys_ && !trim(pending_).empty()) {
            handleLine(pending_);
        }
        pending_.clear();
        return;
    }
    if (keys_) {
        // In key mode every byte is a command, so a pasted "nn" skips twice.
        for (ssize_t i = 0; i < count; ++i) {
            handleKey(buffer[i]);
        }
        return;
    }
    pending_.append(buffer, static_cast<size_t>(count));
    size_t end;
    // Lines are cut at \n only; a \r before it is removed by trim in handleLine.
    while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        handleLine(line);
    }
}

void TerminalPlayer::handleLine(const std::string &text) {
    const std::string line = trim(text);
    // Right after the menu, the whole next line is taken as the channel number, whatever it says.
    if (choosingChannel_) {
        choosingChannel_ = false;
        chooseChannel(line);
        return;
    }
    // A single character acts as that key, so "n" on its own line skips.
    if (line.size() == 1) {
        handleKey(line[0]);
    } else if (line[0] == 'c' && line.find_first_not_of("0123456789 \t", 1) == std::string::npos) {
        chooseChannel(trim(line.substr(1)));  // "c 3": the channel without the list
    } else if (line == "space") {
        handleKey(' ');
    } else if (!line.empty()) {
        say("Unknown command \"" + line + "\"");
    }
}

void TerminalPlayer::handleKey(char key) {
    // Digits are gathered here only in key mode; in line mode handleLine takes the number as a
    // whole line.
    if (choosingChannel_ && keys_) {
        if (key >= '0' && key <= '9') {
            number_ += key;
        } else if ((key == '\n' || key == '\r') && !number_.empty()) {
            // Enter before any digit ("c", Enter, "3", Enter from a script) keeps the prompt.
            choosingChannel_ = false;
            // The finished prompt is printed as an ordinary line so the choice stays visible once
            // the status line changes.
            say(kChannelPrompt + number_);
            // std::exchange passes the digits on and leaves number_ empty.
            chooseChannel(std::exchange(number_, {}));
            return;
        } else if ((key == 0x7f || key == '\b') && !number_.empty()) {
            number_.pop_back();
        } else if (key == 0x1b) {
            choosingChannel_ = false;
            number_.clear();
        }
        // Every key while choosing, even an ignored one, redraws the prompt.
        drawStatus();
        return;
    }
    switch (key) {
        case ' ':
        case 'p':
            playPause();
            break;
        case 'n':
            actions_.next();
            break;
        case 'l':
            likeToggle();
            break;
        case 't':
            trash();
            break;
        case 'c':
            showChannelMenu();
            break;
        case '+':
        // '=' is the + key without Shift.
        case '=':
            changeVolume(kVolumeStep);
            break;
        case '-':
            changeVolume(-kVolumeStep);
            break;
        case 'a':
            connectLastFM();
            break;
        case 'q':
            quit();
            break;
        default:
            break;
    }
}

void TerminalPlayer::playPause() {
    say(actions_.playPause() ? "Playing" : "Paused");
}

void TerminalPlayer::likeToggle() {
    if (const Douban::Track *track = actions_.likeToggle()) {
        // like is read after the action, so it names the new state.
        say(track->like ? "Liked" : "Unliked");
    }
}

void TerminalPlayer::trash() {
    if (const Douban::Track *track = actions_.trash()) {
        // The returned track stays valid until the host shows another, so its title can still be
        // read after the skip.
        say(std::string("Trashed: ") + track->title.cString());
    }
}

void TerminalPlayer::showChannelMenu() {
    const DoubanClient::ChannelList &channels = client_.channels();
    Douban::Channel *current = client_.currentChannel();
    std::vector<ChannelMenuEntry> entries;
    // Each entry keeps its catalog index, so the menu's numbers are i + 1 and chooseChannel maps
    // them back with index - 1.
    for (int32_t i = 0; i < channels.count(); ++i) {
        entries.push_back(
            {channels[i]->category.cString(), channels[i]->name.cString(), channels[i] == current});
    }
    // One cell is kept free, as for the status line; when output is not a terminal, 0 lays the
    // list out in one column.
    for (const std::string &line : channelMenuLines(entries, statusLine_ ? columns() - 1 : 0)) {
        say(line);
    }
    choosingChannel_ = true;
    number_.clear();
    // On a terminal the prompt and the digits typed stay on the status line, redrawn with it.
    if (keys_ && statusLine_) {
        drawStatus();
    } else {
        // Piped input gets a plain prompt, since the number comes as the next line.
        say(keys_ ? kChannelPrompt : "Channel number:");
    }
}

void TerminalPlayer::chooseChannel(const std::string &number) {
    const DoubanClient::ChannelList &channels = client_.channels();
    int32_t index = 0;
    // The whole text must be a number from 1 to the channel count: "3" picks channels[2], while
    // "", "3x" and "0" are refused.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (error != std::errc() || end != number.data() + number.size() || index < 1 ||
        index > channels.count()) {
        say("No channel \"" + number + "\"");
        return;
    }
    Douban::Channel *channel = channels[index - 1];
    if (needsSignIn(*channel) && !client_.isSignedIn()) {
        say(std::string("Signing in is needed for ") + channel->name.cString());
        return;
    }
    say(std::string("Channel: ") + channel->name.cString());
    // The notification carries the 0-based index, unlike the 1-based number typed.
    platform::NotificationCenter::defaultCenter().post(kMenuChannelSelectionDidTrigger,
                                                       int64_t{index - 1});
    host_.switchChannel(channel);
}

void TerminalPlayer::changeVolume(float delta) {
    // The volume is read back after setting, so the message shows the value the host kept.
    host_.setVolume(host_.volume() + delta);
    platform::NotificationCenter::defaultCenter().post(kVolumeDidChange);
    // Example: a read-back 0.8 that is slightly off in float still rounds to 80 through lround.
    say("Volume " + std::to_string(static_cast<int>(std::lround(host_.volume() * 100))) + "%");
}

void TerminalPlayer::connectLastFM() {
    if (!lastFM_) {
        say("Last.fm is not available");
    } else if (lastFM_->isAuthorized()) {
        say("Last.fm is connected");
    } else {
        say("Connecting Last.fm: allow Orvella on the page that opens");
        lastFM_->authorize();
    }
}

void TerminalPlayer::trackWillPlay() {
    Douban::Track *track = host_.currentTrack();
    if (!track) {
        return;
    }
    // Now-playing is sent only when shouldSubmit allows it, the same check the engine's scrobbler
    // makes.
    if (lastFM_ && lastFM_->shouldSubmit()) {
        lastFM_->updateNowPlaying(track->title, track->artist);
    }
    // Clearing time_ leaves the status without a clock until the new track's first progress.
    time_.clear();
    fetchLyrics(track);
    std::string line =
        std::string("Playing: ") + track->title.cString() + " - " + track->artist.cString();
    if (!track->albumtitle.isEmpty()) {
        line += std::string(" (") + track->albumtitle.cString() + ")";
    }
    if (track->like) {
        line += " [liked]";
    }
    say(line);
}

void TerminalPlayer::progress(uint32_t seconds) {
    if (lyrics_.advance(seconds)) {
        showLyric();
    }
    if (!statusLine_) {
        return;
    }
    // Example: at 65 seconds of a 200-second track the status reads "  1:05 / 3:20".
    time_ = "  " + clock(seconds);
    if (const uint64_t duration = host_.durationMilliseconds(); duration > 0) {
        time_ += " / " + clock(static_cast<uint32_t>(duration / 1000));
    }
    drawStatus();
}

void TerminalPlayer::fetchLyrics(Douban::Track *track) {
    // A fetch still running for the previous track is cancelled so that its answer cannot land on
    // this one.
    if (lyricsFetch_ != 0) {
        lyricsFetcher_.cancel(lyricsFetch_);
    }
    lyrics_ = {};
    lyric_.clear();
    // lyricsFetch_ is reset first so a later track does not cancel a finished fetch; the
    // current-track check drops an answer that arrives after the host moved on.
    lyricsFetch_ = lyricsFetcher_.fetchLyrics(
        track->title.cString(), track->artist.cString(), track->sid.cString(),
        [this, track](std::optional<std::string> text) {
            lyricsFetch_ = 0;
            if (!text || host_.currentTrack() != track) {
                return;
            }
            lyrics_ = lyrics::parseLyrics(*text);
            // Lyrics arriving mid-song start at the position already reached, not at the first
            // line.
            lyrics_.advance(static_cast<uint32_t>(host_.positionMilliseconds() / 1000));
            showLyric();
        });
}

void TerminalPlayer::showLyric() {
    const lyrics::LyricsTimeline::Line *line = lyrics_.currentLine();
    if (!line) {
        return;
    }
    // On a terminal the lyric lives in the status line, where an empty lyric line clears it;
    // otherwise each non-empty line is printed once.
    if (statusLine_) {
        lyric_ = line->text;
        drawStatus();
    } else if (!line->text.empty()) {
        say("Lyric: " + line->text);
    }
}

void TerminalPlayer::say(const std::string &line) {
    if (statusLine_) {
        // "\r\033[K" returns to the first column and erases the status line, so the message takes
        // its place; drawStatus then writes the status again below.
        std::fputs("\r\033[K", output_);
    }
    if (!line.empty()) {
        std::fputs(line.c_str(), output_);
        std::fputc('\n', output_);
    }
    drawStatus();
}

void TerminalPlayer::drawStatus() {
    std::string status = lyric_.empty() ? time_ : time_ + "   " + lyric_;
    if (choosingChannel_ && keys_) {
        // While a number is typed, the prompt replaces the time and the lyric.
        status = kChannelPrompt + number_;
    }
    // No newline follows the status, so the next say or redraw can overwrite it in place.
    if (statusLine_ && !status.empty()) {
        std::fputs("\r\033[K", output_);
        std::fputs(fitToWidth(status, columns() - 1).c_str(), output_);
    }
    std::fflush(output_);
}

int TerminalPlayer::columns() const {
    winsize size{};
    // Falls back to 80 when the size cannot be read or is 0 or 1 cells, so the width passed on
    // after subtracting 1 is never below 1.
    return ioctl(fileno(output_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
}

}  // namespace app
