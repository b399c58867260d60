#include "engine/MasterController.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "douban/DoubanClient.h"
#include "engine/AudioFileSource.h"
#include "engine/EngineFormat.h"
#include "engine/TrackDownload.h"

namespace engine {

namespace {

constexpr uint32_t kChunkMilliseconds = 200;
constexpr auto kPollInterval = std::chrono::milliseconds(40);

// The track fetched ahead of its turn, with its decoder once the download allows opening it.
// Engine thread.
struct Prefetch {
    Douban::Track *track = nullptr;  // a registry reference of the engine's
    std::shared_ptr<TrackDownload> download;
    std::unique_ptr<AudioFileSource> source;
    std::unique_ptr<TrackDecoder> decoder;  // reads source: declared after it, so it goes first
    bool unplayable = false;                // the open failed; not tried again before its turn
};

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
    std::unique_ptr<PlaylistCursor> upcoming;
    {
        XMutexLocker locker(playlistLock_);
        std::swap(cursor, playlist_);
        upcoming = std::move(upcoming_);
        ++generation_;
    }
    release(std::move(upcoming));
    commandPending_ = true;
    wakeEvent_.signal();
    return cursor ? cursor->tracks() : nullptr;
}

bool MasterController::setUpcomingPlaylist(Playlist *playlist, uint64_t generation) {
    XMutexLocker locker(playlistLock_);
    if (!playlist || !playlist_ || generation_ != generation || upcoming_) {
        return false;
    }
    upcoming_ = std::make_unique<PlaylistCursor>(playlist);
    return true;
}

Playlist *MasterController::takeUpcomingPlaylist() {
    XMutexLocker locker(playlistLock_);
    std::unique_ptr<PlaylistCursor> upcoming = std::move(upcoming_);
    return upcoming ? upcoming->tracks() : nullptr;
}

void MasterController::release(std::unique_ptr<PlaylistCursor> cursor) {
    if (cursor) {
        client_.releasePlaylist(cursor->tracks());
    }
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
    std::unique_ptr<PlaylistCursor> finished;
    Pick picked = Pick::Track;
    {
        XMutexLocker locker(playlistLock_);
        if (!playlist_) {
            return Pick::NoPlaylist;
        }
        // Moving past a track of a playlist that has been replaced since would pass over the new
        // playlist's first track.
        if (*generation != generation_) {
            position = Position::Current;
        }
        *track = position == Position::Current ? playlist_->current() : playlist_->next();
        if (!*track && position == Position::NextOrUpcoming && upcoming_) {
            finished = std::exchange(playlist_, std::move(upcoming_));
            ++generation_;
            *track = playlist_->current();
            picked = Pick::UpcomingTrack;
        }
        *generation = generation_;
        if (!*track) {
            picked = Pick::End;
        } else {
            // Under playlistLock_, so the main thread cannot give the playlist back in between.
            client_.retainTrack(*track);
        }
    }
    release(std::move(finished));
    return picked;
}

MasterController::Ahead MasterController::peek(uint64_t generation, Douban::Track **track) {
    XMutexLocker locker(playlistLock_);
    if (!playlist_ || generation != generation_) {
        return Ahead::Nothing;  // a reload is on its way
    }
    Ahead ahead = Ahead::Following;
    *track = playlist_->following();
    if (!*track && upcoming_) {
        *track = upcoming_->current();
        ahead = Ahead::Upcoming;
    }
    if (!*track) {
        return upcoming_ ? Ahead::Nothing : Ahead::LastTrack;
    }
    client_.retainTrack(*track);
    return ahead;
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
    PlaybackBridge::Announcement announcement{PlaybackBridge::Announcement::Kind::PlaylistDidFinish,
                                              nullptr, generation};
    announcement.finish = ending == Ending::Cut ? PlaybackBridge::Announcement::Finish::Skipped
                                                : PlaybackBridge::Announcement::Finish::Ended;
    bridge_->announce(announcement);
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

    using Announcement = PlaybackBridge::Announcement;
    bool playing = false;
    Douban::Track *track = nullptr;  // the engine's reference to the track it fetches or plays
    uint64_t generation = 0;         // of the playlist track came from
    uint64_t serial = 0;             // of track's announcement; 0 before it
    uint64_t announced = 0;          // serials handed out so far
    uint64_t askedAhead = 0;         // the generation whose next playlist was asked for last
    std::shared_ptr<TrackDownload> download;
    std::unique_ptr<AudioFileSource> source;
    Prefetch ahead;
    auto whenCommanded = [this] { return commandPending_.load(); };

    auto dropAhead = [&] {
        ahead.decoder.reset();
        ahead.source.reset();
        ahead.download.reset();
        if (ahead.track) {
            client_.releaseTrack(std::exchange(ahead.track, nullptr));
        }
        ahead.unplayable = false;
    };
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
    // Two downloads of one address would write and delete the same file: they share it.
    auto fetch = [&](const Douban::Track &wanted) {
        const std::string url(wanted.url.cString());
        if (download && download->url() == url) {
            return download;
        }
        if (ahead.download && ahead.download->url() == url) {
            return ahead.download;
        }
        return std::make_shared<TrackDownload>(url);
    };
    auto announceTrack = [&] {
        serial = ++announced;
        // A second reference, which the announcement's receiver takes over.
        client_.retainTrack(track);
        bridge_->announce({Announcement::Kind::TrackWillPlay, track, generation, serial,
                           source->duration() * 1000, output_->writtenBytes()});
    };
    // After a track ended, failed or was skipped: play the next one, or end the playlist. Only a
    // track that played out hands on to the upcoming playlist; a skip of the last track leaves
    // the host to ask again.
    auto moveOn = [&](Ending ending) {
        Douban::Track *next = nullptr;
        const Position position =
            ending == Ending::PlayOut ? Position::NextOrUpcoming : Position::Next;
        switch (pick(position, &next, &generation)) {
            case Pick::NoPlaylist:
                dropAhead();
                return;
            case Pick::End:
                dropAhead();
                endPlaylist(generation, ending);
                playing = false;
                return;
            case Pick::UpcomingTrack: {
                Announcement handedOn{Announcement::Kind::PlaylistDidFinish, nullptr, generation};
                handedOn.finish = Announcement::Finish::HandedOn;
                bridge_->announce(handedOn);
                break;
            }
            case Pick::Track:
                break;
        }
        if (next != ahead.track) {
            dropAhead();
            track = next;
            download = fetch(*next);
            std::this_thread::sleep_for(kPollInterval);
            return;
        }
        client_.releaseTrack(next);  // the engine holds the reference taken ahead
        track = std::exchange(ahead.track, nullptr);
        download = std::move(ahead.download);
        if (ahead.decoder) {
            source = std::move(ahead.source);
            source->setInterrupted(whenCommanded);
            {
                XMutexLocker locker(decoderLock_);
                decoder_ = std::move(ahead.decoder);
            }
            announceTrack();
        }
        dropAhead();
    };
    auto skipTrack = [&] {
        client_.reportSkip(track);
        dropTrack();
        output_->flush();
        moveOn(Ending::Cut);
    };
    // While the current track plays from a complete download: fetch what follows and open it,
    // or, at the playlist's last track, ask the host for the next playlist in good time.
    auto prefetch = [&] {
        if (!download->isComplete()) {
            return;
        }
        if (!ahead.track) {
            Douban::Track *following = nullptr;
            switch (peek(generation, &following)) {
                case Ahead::Nothing:
                    return;
                case Ahead::LastTrack: {
                    const int64_t length =
                        source->duration() > 0 ? source->duration() : int64_t{track->length};
                    const int64_t decoded =
                        decoder_->framesProduced() / static_cast<int64_t>(kSampleRate);
                    // A track of unknown length may end any moment.
                    if (askedAhead != generation &&
                        (length <= 0 || length - decoded <= kUpcomingLeadSeconds)) {
                        askedAhead = generation;
                        bridge_->announce(
                            {Announcement::Kind::PlaylistWillFinish, nullptr, generation});
                    }
                    return;
                }
                case Ahead::Following:
                case Ahead::Upcoming:
                    ahead.track = following;
                    ahead.download = fetch(*following);
                    break;
            }
        }
        if (ahead.decoder || ahead.unplayable || !ahead.download->isReadyToOpen()) {
            return;
        }
        // Its reads never wait for bytes, which would starve the output: an open that needs more
        // than has arrived gives up and is tried again on a later pass.
        auto aheadSource =
            std::make_unique<AudioFileSource>(*ahead.download, nullptr, [] { return true; });
        auto decoder = std::make_unique<TrackDecoder>(*aheadSource, kChunkBytes);
        platform::Status opened = aheadSource->open();
        if (!opened && aheadSource->wasInterrupted()) {
            return;
        }
        if (opened) {
            opened = decoder->start();
        }
        if (!opened) {
            // Its turn says why, through the regular open.
            ahead.unplayable = true;
            return;
        }
        ahead.source = std::move(aheadSource);
        ahead.decoder = std::move(decoder);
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
            dropAhead();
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
            dropAhead();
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
                    case Pick::UpcomingTrack:
                        track = current;
                        download = fetch(*current);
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
            source = std::make_unique<AudioFileSource>(*download, nullptr, whenCommanded);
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
            announceTrack();
        }

        prefetch();
        if (decoder_->decodeNext()) {
            if (std::optional<ChunkQueue::Chunk> chunk = decoder_->queue().pop();
                chunk && chunk->size > 0) {
                output_->write(chunk->bytes.get(), chunk->size);
            }
            continue;
        }
        if (download->wasCancelled()) {
            dropTrack();
            dropAhead();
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
