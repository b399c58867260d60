#include "integrations/desktop/AlbumArtCache.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

#include <unistd.h>

#include "douban/DoubanClient.h"

AlbumArtCache::AlbumArtCache(DoubanClient &client, std::string folder)
    : client_(client), folder_(std::move(folder)) {
    QDir dir(QString::fromStdString(folder_));
    dir.mkpath(QStringLiteral("."));
    // Art files of an earlier run that ended without cleaning up.
    for (const QString &name : dir.entryList({QStringLiteral("album-art-*")}, QDir::Files)) {
        dir.remove(name);
    }
}

AlbumArtCache::~AlbumArtCache() {
    forget();
}

uint64_t AlbumArtCache::fetch(Douban::Track *track) {
    if (!track) {
        return 0;
    }
    if (track == track_) {
        return serial_;
    }
    forget();
    client_.retainTrack(track);
    track_ = track;
    const uint64_t serial = ++serial_;
    std::weak_ptr<AlbumArtCache *> cache = lifetime_;
    client_.fetchAlbumArt(track,
                          [cache, serial](bool failed, Douban::Track *, const std::string *bytes) {
                              auto alive = cache.lock();
                              // The art of a track that is no longer current is dropped; no art is
                              // no news either.
                              if (!alive || failed || !bytes || serial != (*alive)->serial_) {
                                  return;
                              }
                              (*alive)->arrived(serial, *bytes);
                          });
    return serial;
}

const QImage *AlbumArtCache::image(uint64_t serial) const {
    return arrived_ && serial == serial_ ? &image_ : nullptr;
}

QString AlbumArtCache::file(uint64_t serial) const {
    return arrived_ && serial == serial_ ? file_ : QString();
}

void AlbumArtCache::arrived(uint64_t serial, const std::string &bytes) {
    // The bytes come from the network: only a picture Qt can read is kept and handed on.
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    QImage image = reader.read();
    if (image.isNull() || format.isEmpty()) {
        return;
    }
    const QString path = QStringLiteral("%1/album-art-%2-%3.%4")
                             .arg(QString::fromStdString(folder_))
                             .arg(::getpid())
                             .arg(serial)
                             .arg(QString::fromLatin1(format));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        return;  // without a file the art is not shown anywhere; nothing to tell the user
    }
    image_ = std::move(image);
    file_ = path;
    arrived_ = true;
    emit artDidArrive(serial);
}

void AlbumArtCache::forget() {
    if (arrived_) {
        QFile::remove(file_);
    }
    arrived_ = false;
    image_ = QImage();
    file_.clear();
    if (track_) {
        client_.releaseTrack(track_);
        track_ = nullptr;
    }
}
