#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace Douban {
class Track;
}

// The status message of a running Pidgin, set to the playing track ("♫ title - artist") over its
// D-Bus interface. Pidgin is only addressed while it runs: it is never started for this. A
// Pidgin that does not answer is left alone, and nothing is reported.
//
// Main thread.
class CoreChatStatus : public QObject {
    Q_OBJECT

public:
    explicit CoreChatStatus(QDBusConnection bus = QDBusConnection::sessionBus());

    // Sets the message for track (the empty message for null), without waiting for Pidgin.
    void setTrack(const Douban::Track *track);
    // Empties the message as Orvella quits, waiting a moment for Pidgin, since no event loop
    // will run afterwards to carry asynchronous calls.
    void clearNow();

private:
    QDBusConnection bus_;
};
