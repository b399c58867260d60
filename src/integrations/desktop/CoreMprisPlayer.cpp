/*
 * Publishes the playback host's state as MPRIS2 player properties on D-Bus and routes incoming
 * commands to the given controls. Observers for the host's track-will-play and state-did-change
 * notifications call followTrack, which swaps the referenced track and starts its art fetch. Every
 * change path ends in announceChanges, which compares playerProperties with announced_ and sends
 * only the keys that differ. Nothing reaches the bus until start() has registered the object and
 * name, but announced_ is kept current before that, so the first signal afterwards carries only
 * later changes. perform and setVolume refuse to act unless canControl, which combines
 * setControlAllowed with the preference switch.
 */
#include "integrations/desktop/CoreMprisPlayer.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QUrl>

#include <algorithm>

#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "engine/PlaybackBridge.h"
#include "engine/PlaybackHost.h"
#include "integrations/desktop/AlbumArtCache.h"
#include "integrations/desktop/MprisPlayerAdaptor.h"
#include "integrations/desktop/MprisRootAdaptor.h"
#include "platform/NotificationCenter.h"
#include "prefs/OVUserPreferences.h"

namespace {

const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.orvella");
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// The track id that metadata() reports while no track is shown.
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

// Uses the stored length instead of looking for a terminator.
QString fromTrackText(const XString &text) {
    return QString::fromUtf8(text.cString(), text.length());
}

}  // namespace

CoreMprisPlayer::CoreMprisPlayer(engine::PlaybackHost &host, DoubanClient &client,
                                 Controls controls, AlbumArtCache &art,
                                 OVUserPreferences &preferences, QDBusConnection bus)
    : host_(host),
      client_(client),
      controls_(std::move(controls)),
      art_(art),
      preferences_(preferences),
      bus_(std::move(bus)) {
    // Both adaptors must exist by the time start() registers the object with ExportAdaptors.
    new MprisRootAdaptor(*this);
    new MprisPlayerAdaptor(*this);

    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, engine::kPlaybackHostTrackWillPlayNotification,
                       [this](const platform::NotificationCenter::Object &) { followTrack(true); });
    center.addObserver(
        this, engine::kPlaybackHostStateDidChangeNotification,
        [this](const platform::NotificationCenter::Object &) { followTrack(false); });
    // The cache is shared, so fetches made for other users also fire this; only the serial of this
    // player's own track triggers an announcement.
    connect(&art_, &AlbumArtCache::artDidArrive, this, [this](quint64 serial) {
        if (serial == artSerial_) {
            announceChanges();
        }
    });
    // Picks up a track that is already playing when the player is made.
    followTrack(true);
    announced_ = playerProperties();
}

CoreMprisPlayer::~CoreMprisPlayer() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The name and object are on the bus only after start() succeeded.
    if (registered_) {
        bus_.unregisterService(kServiceName);
        bus_.unregisterObject(kObjectPath);
    }
    // Gives back the reference that followTrack took.
    if (track_) {
        client_.releaseTrack(track_);
    }
}

platform::Status CoreMprisPlayer::start() {
    if (registered_) {
        return platform::success();
    }
    if (!bus_.isConnected()) {
        return platform::Error{"there is no session bus to offer the media player on"};
    }
    if (!bus_.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        return platform::Error{"the media player's object path is taken"};
    }
    if (!bus_.registerService(kServiceName)) {
        // Undoing the object registration leaves nothing on the bus, so start() can be called
        // again.
        bus_.unregisterObject(kObjectPath);
        return platform::Error{"the media player name " + kServiceName.toStdString() +
                               " is taken: " + bus_.lastError().message().toStdString()};
    }
    registered_ = true;
    return platform::success();
}

void CoreMprisPlayer::setControlAllowed(bool allowed) {
    controlAllowed_ = allowed;
    announceChanges();
}

void CoreMprisPlayer::refresh() {
    announceChanges();
}

QString CoreMprisPlayer::playbackStatus() const {
    // Buffering is reported as Playing. Stopped, and any value outside the cases, falls through to
    // the final return.
    switch (host_.state()) {
        case engine::PlaybackHost::State::Playing:
        case engine::PlaybackHost::State::Buffering:
            return QStringLiteral("Playing");
        case engine::PlaybackHost::State::Paused:
            return QStringLiteral("Paused");
        case engine::PlaybackHost::State::Stopped:
            break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap CoreMprisPlayer::metadata() const {
    QVariantMap metadata;
    if (!track_) {
        metadata.insert(QStringLiteral("mpris:trackid"),
                        QVariant::fromValue(QDBusObjectPath(kNoTrack)));
        return metadata;
    }
    // trackNumber_ grows with each new track, so the same track played again later gets a fresh
    // id; the third track shown is .../track/3.
    metadata.insert(
        QStringLiteral("mpris:trackid"),
        QVariant::fromValue(QDBusObjectPath(
            QStringLiteral("/org/mpris/MediaPlayer2/orvella/track/%1").arg(trackNumber_))));
    metadata.insert(QStringLiteral("xesam:title"), fromTrackText(track_->title));
    if (!track_->artist.isEmpty()) {
        metadata.insert(QStringLiteral("xesam:artist"), QStringList{fromTrackText(track_->artist)});
    }
    if (!track_->albumtitle.isEmpty()) {
        metadata.insert(QStringLiteral("xesam:album"), fromTrackText(track_->albumtitle));
    }
    if (track_->length > 0) {
        // Seconds become microseconds: a 240 s track gives 240000000.
        metadata.insert(QStringLiteral("mpris:length"),
                        static_cast<qlonglong>(track_->length) * 1000000);
    }
    metadata.insert(QStringLiteral("xesam:userRating"), track_->like ? 1.0 : 0.0);
    // The art address appears only after this track's fetch has arrived and its file is written.
    if (const QString file = art_.file(artSerial_); !file.isEmpty()) {
        metadata.insert(QStringLiteral("mpris:artUrl"), QUrl::fromLocalFile(file).toString());
    }
    return metadata;
}

double CoreMprisPlayer::volume() const {
    return host_.volume();
}

void CoreMprisPlayer::setVolume(double volume) {
    // Properties.Set has no way to refuse here; a player not in control leaves it unchanged.
    if (!canControl()) {
        return;
    }
    controls_.setVolume(static_cast<float>(std::clamp(volume, 0.0, 1.0)));
    announceChanges();
}

qlonglong CoreMprisPlayer::position() const {
    // Milliseconds become MPRIS microseconds. With no track shown, the position is 0.
    return track_ ? static_cast<qlonglong>(host_.positionMilliseconds()) * 1000 : 0;
}

bool CoreMprisPlayer::canControl() const {
    return controlAllowed_ && preferences_.hasMediaKeysEnabled();
}

bool CoreMprisPlayer::canGoNext() const {
    // This asks the host rather than track_, because track_ can outlive the host's track between
    // playlists.
    return canControl() && host_.currentTrack() != nullptr;
}

void CoreMprisPlayer::perform(Command command, const QDBusMessage &message) {
    if (!canControl()) {
        // Marking the reply as delayed stops the adaptor from also sending a normal reply to the
        // refused call.
        message.setDelayedReply(true);
        bus_.send(message.createErrorReply(
            QDBusError::AccessDenied,
            QStringLiteral("Orvella takes no media commands now: its media keys are off or "
                           "another player has them")));
        return;
    }
    switch (command) {
        case Command::Play:
            // Play and Pause only toggle when the state is wrong, so repeating either one does
            // nothing.
            if (!host_.isPlaying()) {
                controls_.playPause();
            }
            break;
        case Command::Pause:
        case Command::Stop:
            // A radio has nothing to stop that pausing does not: the song resumes on Play.
            if (host_.isPlaying()) {
                controls_.playPause();
            }
            break;
        case Command::PlayPause:
            controls_.playPause();
            break;
        case Command::Next:
            controls_.next();
            break;
        case Command::Previous:
            // Previous toggles the like flag.
            controls_.likeToggle();
            break;
    }
    announceChanges();
}

void CoreMprisPlayer::raise() {
    controls_.toggleWindow();
}

void CoreMprisPlayer::followTrack(bool trackStarted) {
    Douban::Track *current = host_.currentTrack();
    // Between playlists the host has no track for a moment; the last one stays shown until the
    // next starts, unless playback stopped for good.
    const bool drop = !current && host_.state() == engine::PlaybackHost::State::Stopped;
    // Only a track start replaces the shown track; a state change with a different current track
    // leaves it alone. The new track is retained before the old one is released.
    if (current && current != track_ && trackStarted) {
        client_.retainTrack(current);
        if (track_) {
            client_.releaseTrack(track_);
        }
        track_ = current;
        ++trackNumber_;
        artSerial_ = art_.fetch(track_);
    } else if (drop && track_) {
        client_.releaseTrack(track_);
        track_ = nullptr;
        // Resets the art serial, so a late art arrival for the dropped track announces nothing.
        artSerial_ = 0;
    }
    announceChanges();
}

QVariantMap CoreMprisPlayer::playerProperties() const {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("Volume"), volume()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanGoPrevious"), canGoNext()},
        {QStringLiteral("CanPlay"), canPlay()},
        {QStringLiteral("CanPause"), canPause()},
        {QStringLiteral("CanControl"), canControl()},
    };
}

void CoreMprisPlayer::announceChanges() {
    const QVariantMap now = playerProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A key missing from announced_ yields an invalid QVariant, so the first call reports
        // every key as changed.
        if (announced_.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    // announced_ is updated even while unregistered, so nothing is sent twice once registered.
    announced_ = now;
    if (changed.isEmpty() || !registered_) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The empty list is the invalidated-properties argument: every changed value is sent in full.
    signal << kPlayerInterface << changed << QStringList();
    bus_.send(signal);
}
