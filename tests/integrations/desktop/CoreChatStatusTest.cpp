#include "integrations/desktop/CoreChatStatus.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "DesktopIntegrationTest.h"
#include "PidginStandIn.h"
#include "douban/Track.h"
#include "integrations/desktop/NowPlayingText.h"
#include "support/DBusServiceThread.h"

// Pidgin's status message, set through a stand-in with Pidgin's name and interface.
namespace {

using desktoptest::pumpFor;
using desktoptest::pumpUntil;
using testsupport::DBusServiceThread;
using namespace std::chrono_literals;

TEST(NowPlayingTextTest, NamesWhatTheTrackHas) {
    const struct {
        const char *title;
        const char *artist;
        const char *text;
    } cases[] = {
        {"T", "A", "\u266B T - A"},
        {"T", "", "\u266B T"},
        {"", "A", "\u266B A"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        Douban::Track track;
        track.title = XString(c.title);
        track.artist = XString(c.artist);
        EXPECT_EQ(nowPlayingText(track), c.text) << c.title << "/" << c.artist;
    }
}

class CoreChatStatusTest : public desktoptest::DesktopIntegrationTest {};

TEST_F(CoreChatStatusTest, ARunningPidginShowsTheTrackUntilOrvellaQuits) {
    auto *pidgin = new PidginStandIn;
    DBusServiceThread service(pidgin, PidginStandIn::kName, PidginStandIn::kPath);
    ASSERT_TRUE(service.serving());
    Douban::Track *track = fetchTrack();
    ASSERT_NE(track, nullptr);
    const QString expected = QString::fromStdString(nowPlayingText(*track));

    CoreChatStatus status;
    status.setTrack(track);
    ASSERT_TRUE(pumpUntil([&] { return !pidgin->shown().empty(); }));
    EXPECT_EQ(pidgin->shown(), std::vector<QString>{expected});

    status.clearNow();  // waits for Pidgin by itself, as nothing is pumped at quitting time
    EXPECT_EQ(pidgin->shown(), (std::vector<QString>{expected, QString()}));
}

// Pidgin can be started by the bus on demand; a status update must not start it.
TEST_F(CoreChatStatusTest, PidginIsNeverStarted) {
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr) << "run inside scripts/with-services";
    const std::filesystem::path services = std::filesystem::path(dataHome) / "dbus-1/services";
    const std::filesystem::path marker = std::string(folder_ / "pidgin-started");
    std::filesystem::create_directories(services);
    const std::filesystem::path serviceFile = services / "im.pidgin.purple.PurpleService.service";
    std::ofstream(serviceFile) << "[D-BUS Service]\nName=im.pidgin.purple.PurpleService\n"
                               << "Exec=/usr/bin/touch " << marker.string() << "\n";
    QDBusConnection::sessionBus().interface()->call(QStringLiteral("ReloadConfig"));

    Douban::Track *track = fetchTrack();
    ASSERT_NE(track, nullptr);
    CoreChatStatus status;
    status.setTrack(track);
    status.clearNow();
    pumpFor(300ms);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // The bus would have started it: the file above is in effect. (The answer is not waited
    // for: the stand-in never takes the name, so the bus answers only after its time-out.)
    QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "StartServiceByName")
        << QString(PidginStandIn::kName) << 0u);
    EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(marker); }, 5s));
    std::filesystem::remove(serviceFile);
    QDBusConnection::sessionBus().interface()->call(QStringLiteral("ReloadConfig"));
}

}  // namespace
