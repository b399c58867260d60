#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

class CoreMprisPlayer;

// The "org.mpris.MediaPlayer2.Player" interface: playback state, the track's metadata, volume,
// and the transport commands, all answered by the player. A radio cannot seek or pick a track.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    // Previous is the like toggle, which needs a track just as Next does.
    Q_PROPERTY(bool CanGoPrevious READ canGoNext)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)

public:
    // player is also the parent the adaptor is exported through.
    explicit MprisPlayerAdaptor(CoreMprisPlayer &player);

    QString playbackStatus() const;
    double rate() const { return 1.0; }
    void setRate(double) {}
    QVariantMap metadata() const;
    double volume() const;
    void setVolume(double volume);
    qlonglong position() const;
    bool canGoNext() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const { return false; }
    bool canControl() const;

public slots:
    void Next(const QDBusMessage &message);
    void Previous(const QDBusMessage &message);
    void Pause(const QDBusMessage &message);
    void PlayPause(const QDBusMessage &message);
    void Stop(const QDBusMessage &message);
    void Play(const QDBusMessage &message);
    // Named for the introspection data desktops read.
    void Seek([[maybe_unused]] qlonglong Offset) {}
    void SetPosition([[maybe_unused]] const QDBusObjectPath &TrackId,
                     [[maybe_unused]] qlonglong Position) {}
    void OpenUri([[maybe_unused]] const QString &Uri) {}

signals:
    void Seeked(qlonglong Position);

private:
    CoreMprisPlayer &player_;
};
