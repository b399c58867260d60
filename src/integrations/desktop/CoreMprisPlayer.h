#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>

#include "platform/Result.h"

class AlbumArtCache;
class DoubanClient;
class OVUserPreferences;
class QDBusMessage;

namespace Douban {
class Track;
}

namespace engine {
class PlaybackHost;
}

// Orvella as an MPRIS2 player ("org.mpris.MediaPlayer2.orvella"): desktops show the playing
// track and deliver the media keys through it. Transport commands go to the program's shared
// actions through the controls it is given; Previous is the like toggle, the nearest thing a
// radio has. While the "HasMediaKeysEnabled" switch is off, or another media player has the keys
// (setControlAllowed), the player still shows what plays but reports CanControl false and refuses
// commands.
//
// Follows the host's track and state by itself; whoever changes the like flag, the volume or the
// switch calls refresh().
//
// Main thread. Holds a registry reference on the track its metadata describes.
class CoreMprisPlayer : public QObject {
    Q_OBJECT

public:
    enum class Command { Play, Pause, PlayPause, Stop, Next, Previous };

    // The program's own actions, which also tell the rest of the program.
    struct Controls {
        std::function<void()> playPause;
        std::function<void()> next;
        std::function<void()> likeToggle;
        std::function<void()> toggleWindow;
        std::function<void(float volume)> setVolume;
    };

    // Everything given outlives the player. Observes the default notification center.
    CoreMprisPlayer(engine::PlaybackHost &host, DoubanClient &client, Controls controls,
                    AlbumArtCache &art, OVUserPreferences &preferences,
                    QDBusConnection bus = QDBusConnection::sessionBus());
    ~CoreMprisPlayer() override;

    // Puts the player on the bus; fails when the bus or the name is not to be had.
    platform::Status start();
    // Whether this program, rather than another media player, has the media keys now.
    void setControlAllowed(bool allowed);
    // Tells listening desktops what changed: the like flag, the volume, the "HasMediaKeysEnabled"
    // switch.
    void refresh();

    // What the two D-Bus interfaces read and do.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const;
    bool canControl() const;
    bool canGoNext() const;
    bool canPlay() const { return canControl(); }
    bool canPause() const { return canControl(); }
    // Answers message with an error when control is not allowed.
    void perform(Command command, const QDBusMessage &message);
    void raise();

private:
    // Takes the host's current track when it differs from the one shown.
    void followTrack(bool trackStarted);
    // Tells the bus which player properties changed since the last time.
    void announceChanges();
    QVariantMap playerProperties() const;

    engine::PlaybackHost &host_;  // outlives the player
    DoubanClient &client_;        // outlives the player
    const Controls controls_;
    AlbumArtCache &art_;              // outlives the player
    OVUserPreferences &preferences_;  // outlives the player
    QDBusConnection bus_;
    bool registered_ = false;
    bool controlAllowed_ = true;
    Douban::Track *track_ = nullptr;  // referenced; null when nothing is shown
    uint64_t trackNumber_ = 0;        // names track_ in its MPRIS track id
    uint64_t artSerial_ = 0;          // track_'s art fetch
    QVariantMap announced_;           // the player properties as last announced
};
