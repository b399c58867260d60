#include "engine/MasterController.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "douban/DoubanClient.h"
#include "engine/AudioFileSource.h"
#include "engine/EngineFormat.h"
#include "engine/TrackDownload.h"

namespace engine {

namespace {

constexpr uint32_t kChunkMilliseconds = 200;
constexpr auto kPollInterval = std::chrono::milliseconds(40);

}  // namespace

MasterController::MasterController(DoubanClient &client, std::string soundServer)
    : client_(client),
      bridge_(std::make_unique<PlaybackBridge>()),
      meterTap_(std::make_unique<MeterTap>()),
      output_(std::make_unique<AudioOutput>(kChunkMilliseconds, &bridge_->silent, meterTap_.get(),
                                            std::move(soundServer))),
      thread_([this] { run(); }) {}

MasterController::~MasterController() {
    {
        XMutexLocker locker(commandLock_);
        commands_.quit = true;
    }
    commandPending_ = true;
    wakeEvent_.signal();
    thread_.join();
    for (const PlaybackBridge::Announcement &announcement : bridge_->takePending()) {
        if (announcement.track) {
            client_.releaseTrack(announcement.track);
        }
    }
    clearPlaylist();
}

void MasterController::play() {
    {
        XMutexLocker locker(commandLock_);
        commands_.pause = false;
        commands_.stop = false;
        commands_.play = true;
    }
    commandPending_ = true;
    wakeEvent_.signal();
}

void MasterController::pause() {
    // The engine thread does not sleep while playing, so it sees the flag on its next pass.
    XMutexLocker locker(commandLock_);
    commands_.play = false;
    commands_.pause = true;
    commandPending_ = true;
}

void MasterController::stop() {
    {
        XMutexLocker locker(commandLock_);
        commands_.play = false;
        commands_.stop = true;
    }
    commandPending_ = true;
    wakeEvent_.signal();
}

void MasterController::reloadCurrentTrack() {
    XMutexLocker locker(commandLock_);
    commands_.reload = true;
    commandPending_ = true;
}

void MasterController::skip(uint64_t serial) {
    {
        XMutexLocker locker(commandLock_);
        commands_.skip = serial;
    }
    commandPending_ = true;
    // Taken at once even while paused, so the skip reaches the track the user saw.
    wakeEvent_.signal();
}

Playlist *MasterController::setPlaylist(Playlist *playlist) {
    std::unique_ptr<PlaylistCursor> cursor =
        playlist ? std::make_unique<PlaylistCursor>(playlist) : nullptr;
    {
        XMutexLocker locker(playlistLock_);
        std::swap(cursor, playlist_);
        ++generation_;
    }
    commandPending_ = true;
    wakeEvent_.signal();
    return cursor ? cursor->tracks() : nullptr;
}

void MasterController::clearPlaylist() {
    client_.releasePlaylist(setPlaylist(nullptr));
}

bool MasterController::hasPlaylist() {
    XMutexLocker locker(playlistLock_);
    return playlist_ != nullptr;
}

uint64_t MasterController::playlistGeneration() {
    XMutexLocker locker(playlistLock_);
    return generation_;
}

void MasterController::seek(uint32_t seconds) {
    int64_t length = 0;
    {
        XMutexLocker locker(playlistLock_);
        Douban::Track *track = playlist_ ? playlist_->current() : nullptr;
        if (!track) {
            return;
        }
        length = track->length;
    }
    int64_t milliseconds = int64_t{seconds} * 1000;
    // The service leaves the length 0 when it does not know it; that is no bound.
    if (length > 0) {
        milliseconds = std::min(milliseconds, length * 1000);
    }
    {
        XMutexLocker locker(decoderLock_);
        if (decoder_) {
            decoder_->seek(milliseconds);
        }
    }
    commandPending_ = true;
    output_->flush();
}

void MasterController::setVolume(float value) {
    output_->setVolume(value);
}

void MasterController::setScrobbler(Scrobbler scrobbler) {
    XSpinLockGuard guard(&scrobblerLock_);
    scrobbler_ = std::move(scrobbler);
}

MasterController::Pick MasterController::pick(Position position, Douban::Track **track,
                                              uint64_t *generation) {
    XMutexLocker locker(playlistLock_);
    if (!playlist_) {
        return Pick::NoPlaylist;
    }
    // Moving past a track of a playlist that has been replaced since would pass over the new
    // playlist's first track.
    if (*generation != generation_) {
        position = Position::Current;
    }
    *generation = generation_;
    *track = position == Position::Current ? playlist_->current() : playlist_->next();
    if (!*track) {
        return Pick::End;
    }
    // Under playlistLock_, so the main thread cannot give the playlist back in between.
    client_.retainTrack(*track);
    return Pick::Track;
}

void MasterController::endPlaylist(uint64_t generation, Ending ending) {
    if (ending == Ending::PlayOut) {
        output_->drain();
    }
    output_->stop();
    {
        XMutexLocker locker(playlistLock_);
        if (playlist_ && generation_ == generation) {
            playlist_->finish();
        }
    }
    bridge_->announce({PlaybackBridge::Announcement::Kind::PlaylistDidFinish, nullptr, generation});
}

bool MasterController::takeSkip(uint64_t serial) {
    XMutexLocker locker(commandLock_);
    if (commands_.skip != serial) {
        return false;
    }
    commands_.skip.reset();
    return true;
}

void MasterController::scrobble(const Douban::Track &track) {
    Scrobbler scrobbler;
    {
        XSpinLockGuard guard(&scrobblerLock_);
        scrobbler = scrobbler_;
    }
    if (scrobbler) {
        scrobbler(track);
    }
}

void MasterController::run() {
    const std::string name(kThreadName);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());

    bool playing = false;
    Douban::Track *track = nullptr;  // the engine's reference to the track it fetches or plays
    uint64_t generation = 0;         // of the playlist track came from
    uint64_t serial = 0;             // of track's announcement; 0 before it
    uint64_t announced = 0;          // serials handed out so far
    std::unique_ptr<TrackDownload> download;
    std::unique_ptr<AudioFileSource> source;

    auto dropTrack = [&] {
        {
            XMutexLocker locker(decoderLock_);
            decoder_.reset();
        }
        source.reset();
        download.reset();
        if (track) {
            client_.releaseTrack(track);
            track = nullptr;
        }
        serial = 0;
    };
    auto startDownload = [&](Douban::Track *next) {
        track = next;
        download = std::make_unique<TrackDownload>(std::string(next->url.cString()));
    };
    // After a track ended, failed or was skipped: fetch the next one, or end the playlist.
    auto moveOn = [&](Ending ending) {
        Douban::Track *next = nullptr;
        switch (pick(Position::Next, &next, &generation)) {
            case Pick::NoPlaylist:
                return;
            case Pick::End:
                endPlaylist(generation, ending);
                playing = false;
                return;
            case Pick::Track:
                startDownload(next);
                std::this_thread::sleep_for(kPollInterval);
                return;
        }
    };
    auto skipTrack = [&] {
        client_.reportSkip(track);
        dropTrack();
        output_->flush();
        moveOn(Ending::Cut);
    };

    for (;;) {
        const bool havePlaylist = hasPlaylist();
        commandLock_.lock();
        if ((!havePlaylist || !playing) && !commands_.quit && !commands_.skip) {
            wakeEvent_.wait(commandLock_);
        }
        commandPending_ = false;
        if (commands_.quit) {
            commandLock_.unlock();
            dropTrack();
            output_->flush();
            return;
        }
        bool flush = false;
        bool stopOutput = false;
        if (commands_.pause) {
            commands_.pause = false;
            playing = false;
            flush = std::exchange(commands_.stop, false);
            stopOutput = true;
        } else if (commands_.stop) {
            commands_.stop = false;
            playing = false;
            flush = true;
            stopOutput = true;
        } else if (commands_.play) {
            commands_.play = false;
            playing = true;
        }
        const bool reload = std::exchange(commands_.reload, false);
        const std::optional<uint64_t> skip = std::exchange(commands_.skip, std::nullopt);
        commandLock_.unlock();

        if (stopOutput) {
            output_->stop();
        }
        // A pause alone keeps the track and the buffered audio, so play resumes where it stopped.
        if (reload || !hasPlaylist()) {
            dropTrack();
            output_->flush();
        } else if (flush) {
            output_->flush();
        }
        // A skip for a track that has ended or gone already is old news.
        if (skip && track && *skip == serial) {
            skipTrack();
            continue;
        }
        if (!playing) {
            continue;
        }

        if (!source) {
            if (!download) {
                Douban::Track *current = nullptr;
                switch (pick(Position::Current, &current, &generation)) {
                    case Pick::NoPlaylist:
                        continue;
                    case Pick::End:
                        endPlaylist(generation, Ending::PlayOut);
                        playing = false;
                        continue;
                    case Pick::Track:
                        startDownload(current);
                        break;
                }
            }
            // Cancelled as the program terminates: nothing more is fetched.
            if (download->wasCancelled()) {
                dropTrack();
                playing = false;
                continue;
            }
            // A track that cannot be fetched or opened is skipped without a report.
            if (download->hasFailed()) {
                std::fprintf(stderr, "cannot download \"%s\": %s\n", track->title.cString(),
                             download->failureReason().c_str());
                dropTrack();
                moveOn(Ending::PlayOut);
                continue;
            }
            if (!download->isReadyToOpen()) {
                std::this_thread::sleep_for(kPollInterval);
                continue;
            }
            source = std::make_unique<AudioFileSource>(*download, nullptr,
                                                       [this] { return commandPending_.load(); });
            auto decoder = std::make_unique<TrackDecoder>(*source, kChunkBytes);
            platform::Status opened = source->open();
            // A command came first; the open starts over once it is taken up.
            if (!opened && source->wasInterrupted()) {
                decoder.reset();
                source.reset();
                continue;
            }
            if (opened) {
                opened = decoder->start();
            }
            if (!opened) {
                std::fprintf(stderr, "cannot play \"%s\": %s\n", track->title.cString(),
                             opened.error().c_str());
                decoder.reset();
                dropTrack();
                moveOn(Ending::PlayOut);
                continue;
            }
            {
                XMutexLocker locker(decoderLock_);
                decoder_ = std::move(decoder);
            }
            serial = ++announced;
            // A second reference, which the announcement's receiver takes over.
            client_.retainTrack(track);
            bridge_->announce({PlaybackBridge::Announcement::Kind::TrackWillPlay, track, generation,
                               serial, source->duration() * 1000});
        }

        if (decoder_->decodeNext()) {
            if (std::optional<ChunkQueue::Chunk> chunk = decoder_->queue().pop();
                chunk && chunk->size > 0) {
                output_->write(chunk->bytes.get(), chunk->size);
            }
            continue;
        }
        if (download->wasCancelled()) {
            dropTrack();
            playing = false;
            continue;
        }
        // A skip that came while the last chunk was written wins over the end: the track gets
        // one report, and the engine has not moved on yet, so the next track stays.
        if (takeSkip(serial)) {
            skipTrack();
            continue;
        }
        // A download that broke for good cut the track short: it did not play to its end, so it
        // is neither scrobbled nor reported as ended; the engine moves on as after a skip.
        if (download->hasFailed()) {
            std::fprintf(stderr, "download of \"%s\" broke off: %s\n", track->title.cString(),
                         download->failureReason().c_str());
        } else {
            while (std::optional<ChunkQueue::Chunk> chunk = decoder_->queue().pop()) {
                output_->write(chunk->bytes.get(), chunk->size);
            }
            scrobble(*track);
            client_.reportEnd(track);
        }
        dropTrack();
        moveOn(Ending::PlayOut);
    }
}

}  // namespace engine
