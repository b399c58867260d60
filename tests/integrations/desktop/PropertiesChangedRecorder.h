#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

// Records the MPRIS player's PropertiesChanged signals, as a desktop's player widget hears them.
class PropertiesChangedRecorder : public QObject {
    Q_OBJECT

public:
    explicit PropertiesChangedRecorder(QDBusConnection bus);

    // Every announced change of the player interface, in order; Metadata already unpacked.
    std::vector<QVariantMap> changes;

    // The newest announced value of the property, if any was announced.
    QVariant last(const QString &property) const;

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);
};
