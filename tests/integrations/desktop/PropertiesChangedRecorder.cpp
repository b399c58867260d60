/*
 * Subscribes to PropertiesChanged on the player's object path and keeps each change of the Player
 * interface as a map. Metadata is converted into a plain map so tests can read its entries. last
 * scans those maps from newest to oldest.
 */
#include "PropertiesChangedRecorder.h"

#include <QDBusArgument>
#include <QDBusMetaType>

PropertiesChangedRecorder::PropertiesChangedRecorder(QDBusConnection bus) {
    bus.connect(
        QStringLiteral("org.mpris.MediaPlayer2.orvella"), QStringLiteral("/org/mpris/MediaPlayer2"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

QVariant PropertiesChangedRecorder::last(const QString &property) const {
    // The walk goes from the back, so the newest announcement wins; an empty QVariant means the
    // property never appeared.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (it->contains(property)) {
            return it->value(property);
        }
    }
    return {};
}

void PropertiesChangedRecorder::propertiesChanged(const QString &interface,
                                                  const QVariantMap &changed, const QStringList &) {
    if (interface != QLatin1String("org.mpris.MediaPlayer2.Player")) {
        return;
    }
    QVariantMap unpacked = changed;
    if (changed.contains(QStringLiteral("Metadata"))) {
        // Metadata arrives wrapped as a D-Bus argument rather than as a map, and qdbus_cast
        // unpacks it into a QVariantMap.
        unpacked[QStringLiteral("Metadata")] =
            qdbus_cast<QVariantMap>(changed.value(QStringLiteral("Metadata")));
    }
    changes.push_back(unpacked);
}
