#include "engine/PlaybackHost.h"

#include <algorithm>
#include <cmath>

#include "douban/DoubanClient.h"
#include "engine/AudioOutput.h"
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
    if (controller_->hasPlaylist()) {
        controller_->play();
        playing_ = true;
        return;
    }
    requestPlaylist(1, WhenApplied::Play);
}

void PlaybackHost::pause() {
    if (playing_) {
        controller_->pause();
        playing_ = false;
    }
}

void PlaybackHost::stop() {
    controller_->stop();
    controller_->clearPlaylist();
    playing_ = false;
    setCurrentTrack(nullptr);
    elapsedMilliseconds_ = 0;
}

void PlaybackHost::skip() {
    if (!controller_->hasPlaylist()) {
        requestPlaylist(1, playing_ ? WhenApplied::Play : WhenApplied::Pause);
        return;
    }
    client_.reportSkip(controller_->currentTrack());
    if (controller_->nextTrack()) {
        controller_->reloadCurrentTrack();
        return;
    }
    controller_->finishPlaylist();
    playing_ = false;
    setCurrentTrack(nullptr);
    elapsedMilliseconds_ = 0;
}

void PlaybackHost::playPlaylist(Playlist *playlist) {
    apply(playlist, WhenApplied::Play);
}

void PlaybackHost::switchChannel(Douban::Channel *channel) {
    stop();
    client_.setCurrentChannel(channel);
    requestPlaylist(1, WhenApplied::Play);
}

void PlaybackHost::seek(uint32_t seconds) {
    controller_->seek(seconds);
    elapsedMilliseconds_ = uint64_t{seconds} * 1000 + 1000;
}

void PlaybackHost::setVolume(float value) {
    volume_ = clampVolume(value);
    controller_->setVolume(volume_);
}

void PlaybackHost::setProgressCallback(ProgressCallback callback) {
    progressCallback_ = std::move(callback);
}

void PlaybackHost::setPlaylistFailureCallback(PlaylistFailureCallback callback) {
    playlistFailureCallback_ = std::move(callback);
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
            elapsedMilliseconds_ = 0;
            return true;
        case PlaybackBridge::Announcement::Kind::PlaylistDidFinish:
            if (!current) {
                return false;
            }
            controller_->clearPlaylist();
            playing_ = false;
            setCurrentTrack(nullptr);
            elapsedMilliseconds_ = 0;
            requestPlaylist(kPlaylistRequestTries, WhenApplied::Play);
            return true;
    }
    return false;
}

void PlaybackHost::tick() {
    if (!playing_ || !currentTrack_) {
        return;
    }
    if (progressCallback_) {
        progressCallback_(currentTrack_, elapsedSeconds());
    }
    elapsedMilliseconds_ += 1000;
}

void PlaybackHost::requestPlaylist(int triesLeft, WhenApplied whenApplied) {
    std::weak_ptr<PlaybackHost *> host = lifetime_;
    client_.nextPlaylist([host, triesLeft, whenApplied](bool failed, Playlist *playlist) {
        // This may run at once inside the client's lock, where nothing may call the client or
        // the engine: go on from the main loop.
        platform::RunLoop::main().post([host, triesLeft, whenApplied, failed, playlist] {
            const std::shared_ptr<PlaybackHost *> alive = host.lock();
            if (!alive) {
                return;  // the client frees the playlist when it goes
            }
            PlaybackHost &self = **alive;
            // An empty list would end at once and ask again: that is a failed request too, or
            // the host would ask the service without pause for as long as it answers so.
            if (failed || !playlist || playlist->tracks.count() == 0) {
                self.client_.releasePlaylist(playlist);
                if (self.playlistFailureCallback_) {
                    self.playlistFailureCallback_(triesLeft <= 1);
                }
                if (triesLeft > 1) {
                    self.requestPlaylist(triesLeft - 1, whenApplied);
                }
                return;
            }
            self.apply(playlist, whenApplied);
        });
    });
}

void PlaybackHost::apply(Playlist *playlist, WhenApplied whenApplied) {
    client_.releasePlaylist(controller_->setPlaylist(playlist));
    controller_->reloadCurrentTrack();
    // Paused, the engine is not started at all: a start and a pause right after could let the
    // first milliseconds of the song through.
    if (whenApplied == WhenApplied::Play) {
        controller_->play();
    }
    playing_ = whenApplied == WhenApplied::Play;
}

void PlaybackHost::setCurrentTrack(Douban::Track *track) {
    if (currentTrack_) {
        client_.releaseTrack(currentTrack_);
    }
    currentTrack_ = track;
}

}  // namespace engine
