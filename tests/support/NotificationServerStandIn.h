#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <set>
#include <vector>

namespace testsupport {

// A freedesktop notification server that records what it is asked to show and keeps the set of
// notices showing, as a real one would. Served from its own thread (DBusServiceThread): the
// accessors may be called from any thread.
class NotificationServerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    static constexpr const char *kName = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";

    struct Notice {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QString desktopEntry;  // the "desktop-entry" hint
        QSize imageSize;       // of the "image-data" hint; empty without one
        bool imageWellFormed = false;
    };

    explicit NotificationServerStandIn(QStringList capabilities = {});

    std::vector<Notice> received() const;
    std::set<uint> showing() const;

    // The user clicks a notice: the server tells the action over connection (any thread).
    static void click(QDBusConnection connection, uint id, const QString &action);
    // The user dismisses a notice: it goes, and the server says so over connection.
    void dismiss(QDBusConnection connection, uint id);

public slots:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int timeout);
    void CloseNotification(uint id);

private:
    const QStringList capabilities_;
    mutable std::mutex lock_;
    std::vector<Notice> received_;  // guarded by lock_
    std::set<uint> showing_;        // guarded by lock_
    uint lastId_ = 0;               // guarded by lock_
};

}  // namespace testsupport
