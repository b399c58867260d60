#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "integrations/desktop/UrlOpenerHook.h"

class AlbumArtCache;
class DoubanClient;
class QDBusPendingCallWatcher;

namespace Douban {
class Track;
}

// Desktop notices about the playing track on the freedesktop notification server: one when a
// track starts (with its album art once that arrives) and one when the user likes, unlikes or
// trashes it. At most one of Orvella's notices shows: each replaces the one before. A click opens
// the track's album page.
//
// Without a notification server nothing shows and nothing is reported: the notices are a
// courtesy. Calls never wait for the server.
//
// Main thread.
class CoreUserNotification : public QObject {
    Q_OBJECT

public:
    // client and art outlive the notices; opener opens the album page on a click.
    CoreUserNotification(DoubanClient &client, AlbumArtCache &art, UrlOpenerHook opener,
                         QDBusConnection bus = QDBusConnection::sessionBus());
    ~CoreUserNotification() override;

    // The track started: its title, artist and album, and its art (fetched here if need be).
    void postTrack(Douban::Track &track);
    // "Track Liked" or "Track Unliked", as the track's like flag now says.
    void postTrackRatedUnrated(Douban::Track &track);
    void postTrackBanned(Douban::Track &track);

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    struct Notice {
        QString title;
        QString subtitle;
        QString body;  // may be empty
        std::string clickURL;
        uint64_t artSerial = 0;  // 0: a notice without art
    };

    void post(Notice notice);
    void send();
    void sent(QDBusPendingCallWatcher *watcher);
    void attachArt(quint64 serial);
    // The subtitle above the body, escaped when the server reads markup.
    QString text(const QString &subtitle, const QString &body) const;

    DoubanClient &client_;  // outlives the notices
    AlbumArtCache &art_;    // outlives the notices
    UrlOpenerHook opener_;
    QDBusConnection bus_;
    bool markup_ = false;           // the server reads the body as markup
    std::optional<Notice> wanted_;  // the newest notice: what should show
    bool changed_ = false;          // wanted_ differs from what was last sent
    bool sending_ = false;          // a Notify call awaits its answer; the next one waits for it
    std::optional<Notice> sentNotice_;  // the one being sent
    uint32_t shownId_ = 0;              // the server's id of the notice showing; 0 for none
    std::string shownClickURL_;
};
