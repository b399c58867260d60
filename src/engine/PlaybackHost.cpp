#include "engine/PlaybackHost.h"

#include <algorithm>
#include <cmath>

#include "douban/DoubanClient.h"
#include "engine/AudioOutput.h"
#include "engine/EngineFormat.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/RunLoop.h"

namespace engine {

namespace {

PlaybackHost *sharedHost = nullptr;  // main thread

float clampVolume(float value) {
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

}  // namespace

PlaybackHost::PlaybackHost(DoubanClient &client, platform::Preferences &preferences,
                           std::string soundServer)
    : client_(client),
      preferences_(preferences),
      center_(platform::NotificationCenter::defaultCenter()),
      controller_(std::make_unique<MasterController>(client, std::move(soundServer))) {
    PlaybackBridge &bridge = controller_->bridge();
    bridge.setTick([this] { tick(); });
    bridge.startTick();
    bridge.setAnnouncementHandler([this](const PlaybackBridge::Announcement &announcement) {
        return announced(announcement);
    });
    volume_ = clampVolume(AudioOutput::storedVolume(preferences_));
    controller_->setVolume(volume_);
}

PlaybackHost::~PlaybackHost() {
    AudioOutput::storeVolume(preferences_, volume_);
    controller_->bridge().stopTick();
    controller_->bridge().setAnnouncementHandler({});
    setCurrentTrack(nullptr);
    controller_.reset();
}

PlaybackHost *PlaybackHost::shared() {
    return sharedHost;
}

void PlaybackHost::create() {
    if (!sharedHost) {
        sharedHost = new PlaybackHost(*DoubanClient::shared(), platform::Preferences::standard());
    }
}

void PlaybackHost::destroy() {
    delete std::exchange(sharedHost, nullptr);
}

void PlaybackHost::saveVolume() {
    if (sharedHost) {
        AudioOutput::storeVolume(sharedHost->preferences_, sharedHost->volume_);
    }
}

void PlaybackHost::play() {
    playing_ = true;
    if (controller_->hasPlaylist()) {
        controller_->play();
    } else if (!fetching_) {
        requestPlaylist(1);
    }
    updateState();
}

void PlaybackHost::pause() {
    if (playing_) {
        controller_->pause();
        playing_ = false;
    }
    updateState();
}

void PlaybackHost::stop() {
    halt();
    updateState();
}

void PlaybackHost::skip() {
    if (controller_->hasPlaylist()) {
        controller_->skip(currentSerial_);
    } else if (!fetching_) {
        requestPlaylist(1);
    }
    updateState();
}

void PlaybackHost::playPlaylist(Playlist *playlist) {
    ++request_;
    fetching_ = false;
    aheadOf_.reset();
    playing_ = true;
    apply(playlist);
    updateState();
}

void PlaybackHost::switchChannel(Douban::Channel *channel) {
    halt();
    client_.setCurrentChannel(channel);
    playing_ = true;
    requestPlaylist(1);
    updateState();
}

void PlaybackHost::changeBitRate(uint32_t kbps) {
    if (kbps == client_.bitRate()) {
        return;
    }
    client_.setBitRate(kbps);
    // The songs already handed out or pending name files at the old rate.
    switchChannel(client_.currentChannel());
}

void PlaybackHost::seek(uint32_t seconds) {
    if (!currentTrack_) {
        return;
    }
    controller_->seek(seconds);
    // The engine clamps the same way.
    startMilliseconds_ = uint64_t{seconds} * 1000;
    if (currentTrack_->length > 0) {
        startMilliseconds_ =
            std::min(startMilliseconds_, static_cast<uint64_t>(currentTrack_->length) * 1000);
    }
    startByte_ = controller_->output().writtenBytes();
}

uint64_t PlaybackHost::positionMilliseconds() const {
    if (!currentTrack_) {
        return 0;
    }
    const uint64_t played = controller_->output().playedBytes();
    const uint64_t frames = played > startByte_ ? (played - startByte_) / kBytesPerFrame : 0;
    return startMilliseconds_ + frames * 1000 / kSampleRate;
}

uint64_t PlaybackHost::durationMilliseconds() const {
    if (!currentTrack_) {
        return 0;
    }
    return currentTrack_->length > 0
               ? static_cast<uint64_t>(currentTrack_->length) * 1000
               : static_cast<uint64_t>(std::max<int64_t>(decoderDuration_, 0));
}

void PlaybackHost::setVolume(float value) {
    volume_ = clampVolume(value);
    controller_->setVolume(volume_);
}

void PlaybackHost::setScrobbler(MasterController::Scrobbler scrobbler) {
    controller_->setScrobbler(std::move(scrobbler));
}

bool PlaybackHost::announced(const PlaybackBridge::Announcement &announcement) {
    const bool current = announcement.generation == controller_->playlistGeneration();
    switch (announcement.kind) {
        case PlaybackBridge::Announcement::Kind::TrackWillPlay:
            if (!current || !controller_->hasPlaylist()) {
                client_.releaseTrack(announcement.track);
                return false;
            }
            setCurrentTrack(announcement.track);
            currentSerial_ = announcement.serial;
            decoderDuration_ = announcement.durationMilliseconds;
            startByte_ = announcement.startByte;
            updateState();
            return true;
        case PlaybackBridge::Announcement::Kind::PlaylistWillFinish:
            // A request of the user's own goes first.
            if (current && !fetching_) {
                requestPlaylist(kPlaylistRequestTries, announcement.generation);
            }
            return false;
        case PlaybackBridge::Announcement::Kind::PlaylistDidFinish:
            if (!current) {
                return false;
            }
            if (announcement.finish == PlaybackBridge::Announcement::Finish::HandedOn) {
                return true;  // the next playlist plays on; its first track is announced next
            }
            playlistFinished(announcement.finish, announcement.generation);
            return true;
    }
    return false;
}

void PlaybackHost::playlistFinished(PlaybackBridge::Announcement::Finish finish,
                                    uint64_t generation) {
    const bool skipped = finish == PlaybackBridge::Announcement::Finish::Skipped;
    const bool aheadFailed = std::exchange(aheadFailedFor_, std::nullopt) == generation;
    const int tries = aheadFailed && !skipped ? kPlaylistRequestTries - 1 : kPlaylistRequestTries;
    // One that came too late for a seamless change still plays; after a skip the user wants
    // what the service answers to it, not what was fetched before.
    Playlist *upcoming = skipped ? nullptr : controller_->takeUpcomingPlaylist();
    controller_->clearPlaylist();
    setCurrentTrack(nullptr);
    // The radio plays on: still playing as far as the user is concerned, or still paused when a
    // skip while paused ended the playlist.
    if (upcoming) {
        ++request_;
        fetching_ = false;
        aheadOf_.reset();
        apply(upcoming);
    } else if (fetching_ && aheadOf_ && !skipped) {
        aheadOf_.reset();  // the request on its way serves as the one for the end
    } else {
        requestPlaylist(tries);
    }
    updateState();
}

void PlaybackHost::tick() {
    if (!playing_ || !currentTrack_) {
        return;
    }
    center_.post(kPlaybackHostProgressNotification, static_cast<int64_t>(positionMilliseconds()));
}

void PlaybackHost::requestPlaylist(int tries, std::optional<uint64_t> ahead) {
    const uint64_t request = ++request_;
    fetching_ = true;
    aheadOf_ = ahead;
    std::weak_ptr<PlaybackHost *> host = lifetime_;
    client_.nextPlaylist(
        [host, request, tries](DoubanClient::PlaylistOutcome outcome, Playlist *playlist) {
            // This may run at once inside the client's lock, where nothing may call the client or
            // the engine: go on from the main loop.
            platform::RunLoop::main().post([host, request, tries, outcome, playlist] {
                const std::shared_ptr<PlaybackHost *> alive = host.lock();
                if (!alive) {
                    return;  // the client frees the playlist when it goes
                }
                PlaybackHost &self = **alive;
                if (request != self.request_) {
                    // A newer request, a stop or a playlist handed in took this one's place.
                    self.client_.releasePlaylist(playlist);
                    return;
                }
                self.fetching_ = false;
                const std::optional<uint64_t> ahead = std::exchange(self.aheadOf_, std::nullopt);
                if (outcome == DoubanClient::PlaylistOutcome::Superseded) {
                    // Someone else asked the client meanwhile; nothing failed.
                    self.updateState();
                    return;
                }
                if (ahead) {
                    // The playlist before still plays and runs into this one.
                    if (playlist && playlist->tracks.count() > 0 &&
                        self.controller_->setUpcomingPlaylist(playlist, *ahead)) {
                        return;
                    }
                    self.client_.releasePlaylist(playlist);
                    if (outcome == DoubanClient::PlaylistOutcome::Failed) {
                        // The first of the tries; the end of that playlist makes the others.
                        self.aheadFailedFor_ = *ahead;
                        self.center_.post(kPlaybackHostPlaylistRequestDidFailNotification, false);
                    }
                    return;
                }
                // An empty list would end at once and ask again: that is a failed request too, or
                // the host would ask the service without pause for as long as it answers so.
                if (!playlist || playlist->tracks.count() == 0) {
                    self.client_.releasePlaylist(playlist);
                    const bool giveUp = tries <= 1;
                    if (giveUp) {
                        self.playing_ = false;
                    } else {
                        self.requestPlaylist(tries - 1);
                    }
                    self.updateState();
                    self.center_.post(kPlaybackHostPlaylistRequestDidFailNotification, giveUp);
                    return;
                }
                self.apply(playlist);
                self.updateState();
            });
        },
        ahead ? DoubanClient::NamedTrack::None : DoubanClient::NamedTrack::Current);
}

void PlaybackHost::apply(Playlist *playlist) {
    client_.releasePlaylist(controller_->setPlaylist(playlist));
    controller_->reloadCurrentTrack();
    // Paused, the engine is not started at all: a start and a pause right after could let the
    // first milliseconds of the song through.
    if (playing_) {
        controller_->play();
    }
}

void PlaybackHost::halt() {
    ++request_;  // an answer on its way would start playing again
    fetching_ = false;
    aheadOf_.reset();
    controller_->stop();
    controller_->clearPlaylist();
    playing_ = false;
    setCurrentTrack(nullptr);
}

void PlaybackHost::setCurrentTrack(Douban::Track *track) {
    if (currentTrack_) {
        client_.releaseTrack(currentTrack_);
    }
    currentTrack_ = track;
    currentSerial_ = 0;
    decoderDuration_ = 0;
    startByte_ = 0;
    startMilliseconds_ = 0;
}

void PlaybackHost::updateState() {
    State state = State::Stopped;
    if (playing_) {
        state = currentTrack_ ? State::Playing : State::Buffering;
    } else if (controller_->hasPlaylist() || fetching_) {
        state = State::Paused;
    }
    if (state != state_) {
        state_ = state;
        center_.post(kPlaybackHostStateDidChangeNotification, static_cast<int64_t>(state));
    }
}

}  // namespace engine
