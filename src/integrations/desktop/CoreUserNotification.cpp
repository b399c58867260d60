#include "integrations/desktop/CoreUserNotification.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QStringList>
#include <QVariantMap>

#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "integrations/desktop/AlbumArtCache.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Large enough for a sharp picture on a high-density screen, small enough for one bus message.
constexpr int kImageSide = 128;

QString fromTrackText(const XString &text) {
    // A line feed in service data would move the lines of the notice around.
    return QString::fromUtf8(text.cString(), text.length()).simplified();
}

// The server's "image-data" structure (iiibiiay): width, height, row stride, alpha, bits per
// sample, channels, pixels.
QDBusArgument imageData(const QImage &art) {
    const QImage image =
        art.scaled(kImageSide, kImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    argument << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true
             << 8 << 4
             << QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    argument.endStructure();
    return argument;
}

QString escapedForMarkup(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

}  // namespace

CoreUserNotification::CoreUserNotification(DoubanClient &client, AlbumArtCache &art,
                                           UrlOpenerHook opener, QDBusConnection bus)
    : client_(client), art_(art), opener_(std::move(opener)), bus_(std::move(bus)) {
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(actionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
    connect(&art_, &AlbumArtCache::artDidArrive, this, &CoreUserNotification::attachArt);

    // Servers that read markup would take "<" or "&" in a title as a tag: ask once which kind
    // this is. A notice sent before the answer goes out as plain text.
    auto *watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                      QStringLiteral("GetCapabilities"))),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *call) {
                QDBusPendingReply<QStringList> reply = *call;
                markup_ = reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
                call->deleteLater();
            });
}

CoreUserNotification::~CoreUserNotification() = default;

void CoreUserNotification::postTrack(Douban::Track &track) {
    Notice notice;
    notice.title = fromTrackText(track.title);
    const QString artist = fromTrackText(track.artist);
    const QString album = fromTrackText(track.albumtitle);
    // The artist above the album; without an artist the album takes the first line.
    notice.subtitle = artist.isEmpty() ? album : artist;
    notice.body = artist.isEmpty() ? QString() : album;
    notice.clickURL = std::string(client_.albumAddress(&track).view());
    notice.artSerial = art_.fetch(&track);
    post(std::move(notice));
}

void CoreUserNotification::postTrackRatedUnrated(Douban::Track &track) {
    Notice notice;
    notice.title = track.like ? tr("Track Liked") : tr("Track Unliked");
    notice.subtitle = fromTrackText(track.title);
    notice.clickURL = std::string(client_.albumAddress(&track).view());
    post(std::move(notice));
}

void CoreUserNotification::postTrackBanned(Douban::Track &track) {
    Notice notice;
    notice.title = tr("Track Trashed");
    notice.subtitle = fromTrackText(track.title);
    notice.clickURL = std::string(client_.albumAddress(&track).view());
    post(std::move(notice));
}

void CoreUserNotification::post(Notice notice) {
    wanted_ = std::move(notice);
    changed_ = true;
    if (!sending_) {
        send();
    }
}

QString CoreUserNotification::text(const QString &subtitle, const QString &body) const {
    QString text = body.isEmpty() ? subtitle : subtitle + QLatin1Char('\n') + body;
    return markup_ ? escapedForMarkup(text) : text;
}

void CoreUserNotification::send() {
    changed_ = false;
    sending_ = true;
    sentNotice_ = wanted_;
    const Notice &notice = *sentNotice_;

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("orvella"));
    if (const QImage *image = art_.image(notice.artSerial); image && notice.artSerial != 0) {
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageData(*image)));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Orvella") << static_cast<uint>(shownId_) << QStringLiteral("orvella")
         << notice.title << text(notice.subtitle, notice.body)
         << QStringList{QStringLiteral("default"), tr("Open Album Page")} << hints
         << static_cast<int>(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &CoreUserNotification::sent);
}

void CoreUserNotification::sent(QDBusPendingCallWatcher *watcher) {
    watcher->deleteLater();
    sending_ = false;
    QDBusPendingReply<uint> reply = *watcher;
    if (reply.isValid()) {
        shownId_ = reply.value();
        shownClickURL_ = sentNotice_->clickURL;
    } else {
        // No server, or one that refused: nothing shows, and that is all.
        shownId_ = 0;
        shownClickURL_.clear();
    }
    if (changed_ && wanted_) {
        send();
    }
}

void CoreUserNotification::attachArt(quint64 serial) {
    // Only a track notice still on screen (or on its way there) gets its picture.
    if (!wanted_ || wanted_->artSerial != serial || (shownId_ == 0 && !sending_)) {
        return;
    }
    changed_ = true;
    if (!sending_) {
        send();
    }
}

void CoreUserNotification::actionInvoked(uint id, const QString &action) {
    if (id == 0 || id != shownId_) {
        return;  // another program's notice, or one of ours replaced since
    }
    const std::string url = shownClickURL_;
    if (action == QLatin1String("default") && !url.empty()) {
        // A browser that cannot be started is the desktop's to report, not a notice's.
        (void)opener_(url);
    }
    bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                  QStringLiteral("CloseNotification"))
                   << id);
    notificationClosed(id, 0);
}

void CoreUserNotification::notificationClosed(uint id, uint) {
    if (id == 0 || id != shownId_) {
        return;
    }
    shownId_ = 0;
    shownClickURL_.clear();
    if (!sending_) {
        wanted_.reset();
        changed_ = false;
    }
}
