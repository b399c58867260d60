#include "app/TerminalPlayer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <utility>

#include "app/NotificationNames.h"
#include "douban/Channel.h"
#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"
#include "platform/NotificationCenter.h"

namespace app {

namespace {

constexpr float kVolumeStep = 0.1f;

std::string clock(uint32_t seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
    return text;
}

std::string trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool needsSignIn(const Douban::Channel &channel) {
    return channel.id == Douban::Channel::kPersonalId || channel.id == Douban::Channel::kRedHeartId;
}

}  // namespace

TerminalPlayer::TerminalPlayer(engine::PlaybackHost &host, DoubanClient &client, int inputFd,
                               FILE *output)
    : host_(host),
      client_(client),
      inputFd_(inputFd),
      output_(output),
      keys_(isatty(inputFd) == 1),
      statusLine_(isatty(fileno(output)) == 1) {
    if (keys_ && tcgetattr(inputFd_, &savedTerminal_) == 0) {
        termios raw = savedTerminal_;
        // Keys arrive one by one without echo; Ctrl-C still raises SIGINT.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(inputFd_, TCSANOW, &raw);
    }
    auto source = platform::RunLoop::main().addFdSource(inputFd_, platform::RunLoop::kReadable,
                                                        [this](uint32_t) { readInput(); });
    if (source) {
        inputSource_ = source.value();
    } else {
        say("Commands cannot be read: " + source.error());
    }
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kPlaybackHostTrackWillPlayNotification,
        [this](const platform::NotificationCenter::Object &) { trackWillPlay(); });
    host_.setProgressCallback(
        [this](Douban::Track *track, uint32_t seconds) { progress(track, seconds); });
}

TerminalPlayer::~TerminalPlayer() {
    host_.setProgressCallback({});
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (inputSource_ != 0) {
        platform::RunLoop::main().removeFdSource(inputSource_);
    }
    if (statusLine_ && !status_.empty()) {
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
        say("Keys: space play/pause, n next, l like, t trash, c channels, + - volume, q quit");
    }
    host_.play();
}

void TerminalPlayer::quit() {
    platform::RunLoop::main().stop();
}

void TerminalPlayer::readInput() {
    char buffer[256];
    const ssize_t count = ::read(inputFd_, buffer, sizeof buffer);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (count <= 0) {
        // The end of a pipe ends the commands, not the music.
        platform::RunLoop::main().removeFdSource(inputSource_);
        inputSource_ = 0;
        if (!keys_ && !trim(pending_).empty()) {
            handleLine(pending_);
        }
        pending_.clear();
        return;
    }
    if (keys_) {
        for (ssize_t i = 0; i < count; ++i) {
            handleKey(buffer[i]);
        }
        return;
    }
    pending_.append(buffer, static_cast<size_t>(count));
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        handleLine(line);
    }
}

void TerminalPlayer::handleLine(const std::string &text) {
    const std::string line = trim(text);
    if (choosingChannel_) {
        choosingChannel_ = false;
        chooseChannel(line);
        return;
    }
    if (line.size() == 1) {
        handleKey(line[0]);
    } else if (line == "space") {
        handleKey(' ');
    } else if (!line.empty()) {
        say("Unknown command \"" + line + "\"");
    }
}

void TerminalPlayer::handleKey(char key) {
    if (choosingChannel_ && keys_) {
        if (key >= '0' && key <= '9') {
            number_ += key;
            std::fputc(key, output_);
            std::fflush(output_);
        } else if (key == '\n' || key == '\r') {
            choosingChannel_ = false;
            std::fputs("\n", output_);
            chooseChannel(std::exchange(number_, {}));
        } else if (key == 0x7f && !number_.empty()) {
            number_.pop_back();
            std::fputs("\b \b", output_);
            std::fflush(output_);
        } else if (key == 0x1b) {
            choosingChannel_ = false;
            number_.clear();
            say("");
        }
        return;
    }
    switch (key) {
        case ' ':
        case 'p':
            playPause();
            break;
        case 'n':
            next();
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
        case '=':
            changeVolume(kVolumeStep);
            break;
        case '-':
            changeVolume(-kVolumeStep);
            break;
        case 'q':
            quit();
            break;
        default:
            break;
    }
}

void TerminalPlayer::playPause() {
    if (host_.isPlaying()) {
        host_.pause();
        say("Paused");
    } else {
        host_.play();
        say("Playing");
    }
    platform::NotificationCenter::defaultCenter().post(kPlayPauseDidTrigger);
}

void TerminalPlayer::next() {
    if (host_.currentTrack()) {
        host_.skip();
    }
}

void TerminalPlayer::likeToggle() {
    Douban::Track *track = host_.currentTrack();
    if (!track) {
        return;
    }
    if (track->like) {
        client_.unrate(track);
        say("Unliked");
    } else {
        client_.rate(track);
        say("Liked");
    }
    platform::NotificationCenter::defaultCenter().post(kRateUnrateDidTrigger);
}

void TerminalPlayer::trash() {
    Douban::Track *track = host_.currentTrack();
    if (!track) {
        return;
    }
    say(std::string("Trashed: ") + track->title.cString());
    client_.ban(track);
    host_.skip();
}

void TerminalPlayer::showChannelMenu() {
    const DoubanClient::ChannelList &channels = client_.channels();
    Douban::Channel *current = client_.currentChannel();
    for (int32_t i = 0; i < channels.count(); ++i) {
        char line[256];
        std::snprintf(line, sizeof line, "%3d. %s%s", i + 1, channels[i]->name.cString(),
                      channels[i] == current ? "  (playing)" : "");
        say(line);
    }
    say(keys_ ? "Channel number, then Enter (Esc cancels):" : "Channel number:");
    choosingChannel_ = true;
    number_.clear();
}

void TerminalPlayer::chooseChannel(const std::string &number) {
    const DoubanClient::ChannelList &channels = client_.channels();
    int32_t index = 0;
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
    platform::NotificationCenter::defaultCenter().post(kMenuChannelSelectionDidTrigger,
                                                       int64_t{index - 1});
    host_.switchChannel(channel);
}

void TerminalPlayer::changeVolume(float delta) {
    host_.setVolume(host_.volume() + delta);
    platform::NotificationCenter::defaultCenter().post(kVolumeDidChange);
    say("Volume " + std::to_string(static_cast<int>(std::lround(host_.volume() * 100))) + "%");
}

void TerminalPlayer::trackWillPlay() {
    Douban::Track *track = host_.currentTrack();
    if (!track) {
        return;
    }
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

void TerminalPlayer::progress(Douban::Track *track, uint32_t seconds) {
    if (!statusLine_) {
        return;
    }
    status_ = "  " + clock(seconds);
    if (track->length > 0) {
        status_ += " / " + clock(static_cast<uint32_t>(track->length));
    }
    drawStatus();
}

void TerminalPlayer::say(const std::string &line) {
    if (statusLine_) {
        std::fputs("\r\033[K", output_);
    }
    if (!line.empty()) {
        std::fputs(line.c_str(), output_);
        std::fputc('\n', output_);
    }
    drawStatus();
}

void TerminalPlayer::drawStatus() {
    if (statusLine_ && !status_.empty()) {
        std::fputs("\r\033[K", output_);
        std::fputs(status_.c_str(), output_);
    }
    std::fflush(output_);
}

}  // namespace app
