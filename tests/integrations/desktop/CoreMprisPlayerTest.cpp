/*
 * Drives the MPRIS player over a bus connection of the test's own, the way a desktop would, while
 * the real host plays the station's songs. The fixture builds the player with controls that lead
 * into PlaybackActions and the host, starts it, and records the property changes announced on that
 * connection. Tests can then compare what was announced with what a Properties.Get reads back. The
 * player answers on this thread, so every call is sent asynchronously and the Qt event loop and
 * the main run loop are pumped until the reply comes. Teardown destroys the player before the art
 * cache, then stops the host and closes the connection.
 */
#include "integrations/desktop/CoreMprisPlayer.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QImage>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DesktopIntegrationTest.h"
#include "Form.h"
#include "PropertiesChangedRecorder.h"
#include "app/NotificationNames.h"
#include "app/PlaybackActions.h"
#include "douban/Track.h"
#include "integrations/desktop/AlbumArtCache.h"
#include "prefs/OVUserPreferences.h"

// The MPRIS player as a desktop sees it: over a bus connection of the test's own, against the
// real host playing the station's songs.
namespace {

using desktoptest::callAndWait;
using desktoptest::pumpFor;
using desktoptest::pumpUntil;
using namespace std::chrono_literals;

// The bus name, the object path and the two interfaces the player serves. Player carries playback
// state and commands; the root interface carries identity and Raise.
const QString kName = QStringLiteral("org.mpris.MediaPlayer2.orvella");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");

class CoreMprisPlayerTest : public desktoptest::DesktopIntegrationTest {
protected:
    // The connection is named "desktop", and the destructor closes it by that same name.
    CoreMprisPlayerTest()
        : desktop_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                 QStringLiteral("desktop"))),
          recorder_(desktop_) {
        // Media keys start enabled. The refusal test switches them off to watch the player give up
        // control.
        userPreferences_.setHasMediaKeysEnabled(true);
        // Raise reaches the app through toggleWindow, so this counter is how a test sees that
        // Raise arrived.
        actions_.setWindowHook([this] { ++windowToggles_; });
        art_ = std::make_unique<AlbumArtCache>(*client_, folder_ / "art");
        // Wired as the delegate wires it.
        CoreMprisPlayer::Controls controls;
        // Each MPRIS command reaches the app through one of these callbacks. Volume writes bypass
        // PlaybackActions and go straight to the host.
        controls.playPause = [this] { actions_.playPause(); };
        controls.next = [this] { actions_.next(); };
        controls.likeToggle = [this] { actions_.likeToggle(); };
        controls.toggleWindow = [this] { actions_.toggleWindow(); };
        controls.setVolume = [this](float volume) { host_->setVolume(volume); };
        player_ = std::make_unique<CoreMprisPlayer>(*host_, *client_, std::move(controls), *art_,
                                                    userPreferences_);
        // A like made through Previous posts kRateUnrateDidTrigger. Refreshing on it is what lets
        // Metadata's userRating follow the like in these tests.
        platform::NotificationCenter::defaultCenter().addObserver(
            player_.get(), app::kRateUnrateDidTrigger,
            [this](const platform::NotificationCenter::Object &) { player_->refresh(); });
        // This is EXPECT, not ASSERT, so a failed start is reported with its message and each test
        // then fails on its own calls.
        platform::Status started = player_->start();
        EXPECT_TRUE(started) << (started ? "" : started.error());
    }
    // The player goes before the cache it reads art from. Both go before the host stops and the
    // desktop connection closes.
    ~CoreMprisPlayerTest() override {
        player_.reset();
        art_.reset();
        host_->stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    }

    // The call must not block, because the player replies through this thread's event loop and a
    // blocking call would never see its answer.
    QDBusMessage call(const QString &interface, const QString &method) {
        return callAndWait(desktop_,
                           QDBusMessage::createMethodCall(kName, kPath, interface, method));
    }
    // Reads one property through org.freedesktop.DBus.Properties.Get. An error reply yields an
    // invalid QVariant, which reads as false or as an empty string.
    QVariant property(const QString &name, const QString &interface = kPlayer) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kName, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = callAndWait(desktop_, get);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return {};
        }
        // The reply's only argument is a D-Bus variant that wraps the value.
        const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
        // A map arrives still marshalled as a QDBusArgument. Only Metadata is demarshalled into a
        // QVariantMap; other properties come back as plain values.
        if (value.canConvert<QDBusArgument>() && name == QLatin1String("Metadata")) {
            return qdbus_cast<QVariantMap>(value);
        }
        return value;
    }
    QVariantMap metadata() { return property(QStringLiteral("Metadata")).toMap(); }
    // True once the host has a current track and is playing. False if pumpUntil's 15 second
    // default runs out first.
    bool playingATrack() {
        return pumpUntil([&] { return host_->currentTrack() != nullptr && host_->isPlaying(); });
    }
    // The report types of the playlist requests that reached the station, in order.
    std::vector<std::string> reports() const {
        // One entry per playlist request, in arrival order. A query that fails to parse adds an
        // empty string, so positions still match the requests.
        std::vector<std::string> types;
        for (const station::RecordedRequest &request : station_->requests()) {
            if (request.path == "/j/mine/playlist") {
                types.push_back(
                    station::parseForm(request.query).value_or(station::FormFields{})["type"]);
            }
        }
        return types;
    }

    // These members are built after the base class, whose preferences_, host_ and client_ they
    // use.
    OVUserPreferences userPreferences_{preferences_};
    app::PlaybackActions actions_{*host_, *client_};
    QDBusConnection desktop_;
    PropertiesChangedRecorder recorder_;
    std::unique_ptr<AlbumArtCache> art_;
    std::unique_ptr<CoreMprisPlayer> player_;
    int windowToggles_ = 0;
};

TEST_F(CoreMprisPlayerTest, IntroducesItselfAndRaisesThePanel) {
    EXPECT_EQ(property("Identity", kRoot).toString(), "Orvella");
    EXPECT_EQ(property("DesktopEntry", kRoot).toString(), "orvella");
    EXPECT_EQ(property("CanRaise", kRoot).toBool(), true);
    // A fresh player has no track, so it reports Stopped.
    EXPECT_EQ(property("PlaybackStatus").toString(), "Stopped");
    // Even with no track, the trackid key is present and holds the NoTrack path.
    EXPECT_EQ(metadata().value("mpris:trackid").value<QDBusObjectPath>().path(),
              "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    // The reply comes only after the window hook has run, which is why the count can be checked at
    // once.
    EXPECT_EQ(call(kRoot, "Raise").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(windowToggles_, 1);
}

TEST_F(CoreMprisPlayerTest, TheStartedTrackIsDescribedWithItsArtAndLike) {
    EXPECT_EQ(call(kPlayer, "Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(playingATrack());
    Douban::Track *track = host_->currentTrack();
    // The art arrives after the track starts, and the desktop hears of it.
    ASSERT_TRUE(
        pumpUntil([&] { return recorder_.last("Metadata").toMap().contains("mpris:artUrl"); }));
    // The announced map and the read map must be equal, so neither side is stale.
    const QVariantMap announced = recorder_.last("Metadata").toMap();
    const QVariantMap read = metadata();
    EXPECT_EQ(read, announced);
    EXPECT_EQ(read.value("xesam:title").toString().toStdString(), std::string(track->title.view()));
    EXPECT_EQ(read.value("xesam:artist").toStringList(),
              QStringList{QString::fromStdString(std::string(track->artist.view()))});
    EXPECT_EQ(read.value("xesam:album").toString().toStdString(),
              std::string(track->albumtitle.view()));
    // mpris:length is in microseconds. For example, a 240 second track reads 240000000.
    EXPECT_EQ(read.value("mpris:length").toLongLong(), track->length * 1000000);
    // The track is not liked yet, so the rating is 0. The like below turns it into 1.0.
    EXPECT_EQ(read.value("xesam:userRating").toDouble(), 0.0);
    EXPECT_NE(read.value("mpris:trackid").value<QDBusObjectPath>().path(),
              "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    // The art URL is a local file URL into the cache's folder, and that file must decode as an
    // image.
    const QUrl art(read.value("mpris:artUrl").toString());
    ASSERT_TRUE(art.isLocalFile());
    EXPECT_FALSE(QImage(art.toLocalFile()).isNull());
    EXPECT_EQ(recorder_.last("PlaybackStatus").toString(), "Playing");
    EXPECT_EQ(property("CanGoNext").toBool(), true);

    // Previous is the like toggle: the service hears "r", the desktop the rating.
    EXPECT_EQ(call(kPlayer, "Previous").type(), QDBusMessage::ReplyMessage);
    // The like changes on the track at once. The rating announcement and the report arrive later,
    // through the pumped loops.
    EXPECT_TRUE(track->like);
    ASSERT_TRUE(pumpUntil(
        [&] { return recorder_.last("Metadata").toMap().value("xesam:userRating") == 1.0; }));
    EXPECT_TRUE(pumpUntil([&] { return reports().back() == "r"; }));

    // The art file is the cache's and goes with it.
    player_.reset();
    // The player goes first, since it uses the cache.
    art_.reset();
    // Destroying the cache removed the file it had written.
    EXPECT_FALSE(QFile::exists(art.toLocalFile()));
}

TEST_F(CoreMprisPlayerTest, PlayPauseAndNextDriveTheEngine) {
    // From Stopped, PlayPause starts playback.
    EXPECT_EQ(call(kPlayer, "PlayPause").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(playingATrack());
    Douban::Track *first = host_->currentTrack();
    const std::string firstSid(first->sid.view());

    // The pause hits the host synchronously, but Paused is announced only later.
    EXPECT_EQ(call(kPlayer, "PlayPause").type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(host_->isPlaying());
    ASSERT_TRUE(pumpUntil([&] { return recorder_.last("PlaybackStatus") == "Paused"; }));
    EXPECT_EQ(call(kPlayer, "Play").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(host_->isPlaying());

    // Next must end in a report of type "s" whose sid is the track that was playing.
    EXPECT_EQ(call(kPlayer, "Next").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(pumpUntil([&] {
        const auto types = reports();
        return !types.empty() && types.back() == "s";
    }));
    // Picks the last playlist request, which is the one Next caused.
    const station::RecordedRequest skip = [&] {
        station::RecordedRequest last;
        for (const auto &request : station_->requests()) {
            if (request.path == "/j/mine/playlist") {
                last = request;
            }
        }
        return last;
    }();
    EXPECT_EQ(station::parseForm(skip.query).value_or(station::FormFields{})["sid"], firstSid);
    // The next song's metadata follows.
    ASSERT_TRUE(pumpUntil([&] {
        // Waits for the host to move to a track with a different sid.
        return host_->currentTrack() && std::string(host_->currentTrack()->sid.view()) != firstSid;
    }));
    // The Metadata announced after the switch names the new current track.
    ASSERT_TRUE(pumpUntil([&] {
        return recorder_.last("Metadata").toMap().value("xesam:title").toString().toStdString() ==
               std::string(host_->currentTrack()->title.view());
    }));
}

TEST_F(CoreMprisPlayerTest, VolumeIsTheHostsBothWays) {
    // A volume the host sets is what the Volume property reads: 0.5 in, 0.5 out.
    host_->setVolume(0.5f);
    EXPECT_DOUBLE_EQ(property("Volume").toDouble(), 0.5);
    QDBusMessage set = QDBusMessage::createMethodCall(
        kName, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Set takes the new value wrapped in a D-Bus variant. The value 0.25 reaches the host through
    // controls.setVolume and is then announced.
    set << kPlayer << QStringLiteral("Volume") << QVariant::fromValue(QDBusVariant(0.25));
    EXPECT_EQ(callAndWait(desktop_, set).type(), QDBusMessage::ReplyMessage);
    EXPECT_FLOAT_EQ(host_->volume(), 0.25f);
    ASSERT_TRUE(pumpUntil([&] { return recorder_.last("Volume") == 0.25; }));
}

// Either way of losing the keys leaves the metadata up and refuses every command.
TEST_F(CoreMprisPlayerTest, WithoutTheMediaKeysCommandsAreRefused) {
    // There are two ways to lose control. One is the media keys preference, which the player reads
    // again on refresh. The other is setControlAllowed, labelled here as another player coming to
    // the front.
    const struct {
        const char *name;
        std::function<void(bool)> allow;
    } ways[] = {
        {"switch",
         [&](bool on) {
             userPreferences_.setHasMediaKeysEnabled(on);
             player_->refresh();
         }},
        {"other player in front", [&](bool on) { player_->setControlAllowed(on); }},
    };
    // Control is still allowed here, so a track is already playing when control is taken away.
    EXPECT_EQ(call(kPlayer, "Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(playingATrack());
    const QString title = metadata().value("xesam:title").toString();
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        way.allow(false);
        // Probing starts only after the CanControl change has been announced, so the checks see
        // the settled state.
        ASSERT_TRUE(pumpUntil([&] { return recorder_.last("CanControl") == false; }));
        for (const char *can :
             {"CanControl", "CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"}) {
            EXPECT_EQ(property(can).toBool(), false) << can;
        }
        // Each command is answered with a D-Bus error and has no effect. Playback keeps going,
        // Previous likes nothing, and the title is unchanged.
        for (const char *command : {"PlayPause", "Pause", "Next", "Previous", "Stop"}) {
            const QDBusMessage reply = call(kPlayer, command);
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << command;
        }
        EXPECT_TRUE(host_->isPlaying());
        EXPECT_FALSE(host_->currentTrack()->like);
        EXPECT_EQ(metadata().value("xesam:title").toString(), title);

        // Control is restored before the next way is tried, so each way starts from a player that
        // has control.
        way.allow(true);
        ASSERT_TRUE(pumpUntil([&] { return recorder_.last("CanControl") == true; }));
        EXPECT_EQ(property("CanPlay").toBool(), true);
    }
    // A Next that had gone through would have left an "s" report, as in the test above. None may
    // appear.
    const std::vector<std::string> types = reports();
    EXPECT_EQ(std::count(types.begin(), types.end(), "s"), 0);
}

// The player holds one retain on the track it shows, and releasing the player drops the count by
// exactly one.
TEST_F(CoreMprisPlayerTest, ThePlayerKeepsItsOwnHoldOnTheTrackItShows) {
    EXPECT_EQ(call(kPlayer, "Play").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(playingATrack());
    Douban::Track *track = host_->currentTrack();
    pumpFor(200ms);  // the art's fetch lets go of its own
    // Counted after the art fetch has settled, so the only change left is the player's own
    // release.
    const int32_t held = client_->trackRetainCount(track);
    player_.reset();
    EXPECT_EQ(client_->trackRetainCount(track), held - 1);
}

}  // namespace
