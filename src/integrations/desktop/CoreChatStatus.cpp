#include "integrations/desktop/CoreChatStatus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "douban/Track.h"
#include "integrations/desktop/NowPlayingText.h"

namespace {

const QString kService = QStringLiteral("im.pidgin.purple.PurpleService");
const QString kPath = QStringLiteral("/im/pidgin/purple/PurpleObject");
const QString kInterface = QStringLiteral("im.pidgin.purple.PurpleInterface");
constexpr int kQuitTimeoutMilliseconds = 500;

QDBusMessage purpleCall(const QString &method, const QList<QVariant> &arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    // Without an owner of Pidgin's name the bus answers with an error instead of starting it.
    call.setAutoStartService(false);
    return call;
}

// The saved status Pidgin shows now, given the message, and made active again so every account
// takes it.
void setMessage(QDBusConnection &bus, int status, const QString &message) {
    bus.send(purpleCall(QStringLiteral("PurpleSavedstatusSetMessage"), {status, message}));
    bus.send(purpleCall(QStringLiteral("PurpleSavedstatusActivate"), {status}));
}

}  // namespace

CoreChatStatus::CoreChatStatus(QDBusConnection bus) : bus_(std::move(bus)) {}

void CoreChatStatus::setTrack(const Douban::Track *track) {
    const QString message =
        track ? QString::fromStdString(nowPlayingText(*track)).simplified() : QString();
    auto *watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(purpleCall(QStringLiteral("PurpleSavedstatusGetCurrent"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, message](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                QDBusPendingReply<int> reply = *call;
                if (reply.isValid()) {
                    setMessage(bus_, reply.value(), message);
                }
            });
}

void CoreChatStatus::clearNow() {
    const QDBusMessage reply = bus_.call(purpleCall(QStringLiteral("PurpleSavedstatusGetCurrent")),
                                         QDBus::Block, kQuitTimeoutMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return;
    }
    setMessage(bus_, reply.arguments().first().toInt(), QString());
    // Queued messages would be lost with the connection; wait until Pidgin has the last one.
    bus_.call(purpleCall(QStringLiteral("PurpleSavedstatusGetCurrent")), QDBus::Block,
              kQuitTimeoutMilliseconds);
}
