#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class DoubanClient;

namespace Douban {
class Track;
}

// The current track's album art, fetched once for everyone who shows it (the desktop notice, the
// MPRIS player) and written to a file of its own under the caches folder, because MPRIS hands
// other programs a file address. Only the newest track's art is kept; its file goes when the next
// one arrives and when the cache goes.
//
// Main thread. Holds a registry reference on the track whose art it fetches or keeps.
class AlbumArtCache : public QObject {
    Q_OBJECT

public:
    // client outlives the cache. folder is made if missing; files in it are the cache's.
    AlbumArtCache(DoubanClient &client, std::string folder);
    ~AlbumArtCache() override;

    // Starts fetching track's art unless it is already on its way or here. Returns the fetch's
    // serial, which artDidArrive names; 0 for a null track.
    uint64_t fetch(Douban::Track *track);
    // The art of the fetch with this serial, when it has arrived; else null.
    const QImage *image(uint64_t serial) const;
    // The file holding that art; empty when it has not arrived.
    QString file(uint64_t serial) const;

signals:
    // The art of fetch serial is here: image() and file() answer for it.
    void artDidArrive(quint64 serial);

private:
    void arrived(uint64_t serial, const std::string &bytes);
    void forget();

    DoubanClient &client_;  // outlives the cache
    const std::string folder_;
    uint64_t serial_ = 0;             // the newest fetch
    Douban::Track *track_ = nullptr;  // its track, referenced
    bool arrived_ = false;            // its art is in image_ and file_
    QImage image_;
    QString file_;
    // Lets completions that arrive after the cache is gone notice it.
    std::shared_ptr<AlbumArtCache *> lifetime_ = std::make_shared<AlbumArtCache *>(this);
};
