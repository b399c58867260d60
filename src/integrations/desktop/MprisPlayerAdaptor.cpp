/*
 * Serves the MPRIS player interface by forwarding every property read and volume write to
 * CoreMprisPlayer. Each transport slot hands perform the matching Command together with the
 * incoming D-Bus message. The player is the adaptor's QObject parent, so the adaptor is exported
 * with that object and deleted with it.
 */
#include "integrations/desktop/MprisPlayerAdaptor.h"

#include "integrations/desktop/CoreMprisPlayer.h"

MprisPlayerAdaptor::MprisPlayerAdaptor(CoreMprisPlayer &player)
    : QDBusAbstractAdaptor(&player), player_(player) {}

QString MprisPlayerAdaptor::playbackStatus() const {
    return player_.playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const {
    return player_.metadata();
}

double MprisPlayerAdaptor::volume() const {
    return player_.volume();
}

// The value is passed through unchanged, and any limits on it are left to the player.
void MprisPlayerAdaptor::setVolume(double volume) {
    player_.setVolume(volume);
}

qlonglong MprisPlayerAdaptor::position() const {
    return player_.position();
}

bool MprisPlayerAdaptor::canGoNext() const {
    return player_.canGoNext();
}

bool MprisPlayerAdaptor::canPlay() const {
    return player_.canPlay();
}

bool MprisPlayerAdaptor::canPause() const {
    return player_.canPause();
}

bool MprisPlayerAdaptor::canControl() const {
    return player_.canControl();
}

// Qt fills in the QDBusMessage argument itself, so the D-Bus method has no arguments.
void MprisPlayerAdaptor::Next(const QDBusMessage &message) {
    player_.perform(CoreMprisPlayer::Command::Next, message);
}

void MprisPlayerAdaptor::Previous(const QDBusMessage &message) {
    player_.perform(CoreMprisPlayer::Command::Previous, message);
}

void MprisPlayerAdaptor::Pause(const QDBusMessage &message) {
    player_.perform(CoreMprisPlayer::Command::Pause, message);
}

void MprisPlayerAdaptor::PlayPause(const QDBusMessage &message) {
    player_.perform(CoreMprisPlayer::Command::PlayPause, message);
}

void MprisPlayerAdaptor::Stop(const QDBusMessage &message) {
    player_.perform(CoreMprisPlayer::Command::Stop, message);
}

void MprisPlayerAdaptor::Play(const QDBusMessage &message) {
    player_.perform(CoreMprisPlayer::Command::Play, message);
}
