#include "support/NotificationServerStandIn.h"

#include <QDBusArgument>
#include <QDBusMessage>

namespace testsupport {

NotificationServerStandIn::NotificationServerStandIn(QStringList capabilities)
    : capabilities_(std::move(capabilities)) {}

std::vector<NotificationServerStandIn::Notice> NotificationServerStandIn::received() const {
    std::lock_guard guard(lock_);
    return received_;
}

std::set<uint> NotificationServerStandIn::showing() const {
    std::lock_guard guard(lock_);
    return showing_;
}

QStringList NotificationServerStandIn::GetCapabilities() {
    return capabilities_;
}

uint NotificationServerStandIn::Notify(const QString &appName, uint replacesId, const QString &,
                                       const QString &summary, const QString &body,
                                       const QStringList &actions, const QVariantMap &hints, int) {
    Notice notice;
    notice.appName = appName;
    notice.replacesId = replacesId;
    notice.summary = summary;
    notice.body = body;
    notice.actions = actions;
    notice.desktopEntry = hints.value(QStringLiteral("desktop-entry")).toString();
    // image-data is read as a structure of width, height, row stride, alpha flag, bits per sample,
    // channel count and pixel bytes, in that order.
    if (hints.contains(QStringLiteral("image-data"))) {
        const QDBusArgument image =
            hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
        int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
        bool alpha = false;
        QByteArray pixels;
        image.beginStructure();
        image >> width >> height >> stride >> alpha >> bits >> channels >> pixels;
        image.endStructure();
        notice.imageSize = QSize(width, height);
        // Well formed means 8-bit samples, 4 channels with alpha or 3 without, rows of at least
        // width*channels bytes, and exactly stride*height bytes; e.g. 2x2 RGBA with stride 8 needs
        // 16 bytes.
        notice.imageWellFormed = bits == 8 && channels == (alpha ? 4 : 3) &&
                                 stride >= width * channels && pixels.size() == stride * height;
    }
    std::lock_guard guard(lock_);
    // As real servers do: a replaced notice keeps its id; an unknown one gets a new id.
    notice.id = showing_.count(replacesId) ? replacesId : ++lastId_;
    // Ids start at 1 because lastId_ is incremented before use, and a closed id is never handed
    // out again.
    showing_.insert(notice.id);
    received_.push_back(notice);
    return notice.id;
}

void NotificationServerStandIn::CloseNotification(uint id) {
    std::lock_guard guard(lock_);
    // Erasing an id that is not showing does nothing, and no signal is sent from here.
    showing_.erase(id);
}

void NotificationServerStandIn::click(QDBusConnection connection, uint id, const QString &action) {
    // Only the signal is sent; the notice stays in showing_.
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kName, QStringLiteral("ActionInvoked"));
    signal << id << action;
    connection.send(signal);
}

void NotificationServerStandIn::dismiss(QDBusConnection connection, uint id) {
    {
        std::lock_guard guard(lock_);
        showing_.erase(id);
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kName, QStringLiteral("NotificationClosed"));
    // The id and the close reason go out as two unsigned arguments.
    signal << id << 2u;
    connection.send(signal);
}

}  // namespace testsupport
