/*
 * Checks that a launched OVAppDelegate sends a notice for each started track and for the shared
 * actions to a notification server served on its own D-Bus thread, that it registers an MPRIS
 * player name on the session bus, and that no notices go out while the user preference is off. The
 * fixture turns notifications on, starts the server thread, and only then builds and launches the
 * delegate. Teardown runs in reverse. pumpUntil drives both Qt's event queue and the platform main
 * run loop, because the work under test can be queued on either.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "douban/Track.h"
#include "platform/RunLoop.h"
#include "prefs/OVUserPreferences.h"
#include "support/DBusServiceThread.h"
#include "support/NotificationServerStandIn.h"
#include "support/StationEngineTest.h"
#include "ui/OVAppDelegate.h"

// The delegate's wiring of the desktop integrations: the notices of a started track and of the
// shared actions reach the notification server, and the MPRIS player is on the bus.
namespace {

using testsupport::DBusServiceThread;
using testsupport::NotificationServerStandIn;

// Polls done() for at most 15 seconds. Each pass gives Qt up to 10 ms of events and the platform
// run loop one 5 ms turn. Returns true as soon as done() holds, even before any pumping, and false
// on timeout, so callers can wrap it in ASSERT_TRUE.
bool pumpUntil(const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(5));
    }
    return true;
}

class OVAppDelegateIntegrationsTest : public testsupport::StationEngineTest {
protected:
    OVAppDelegateIntegrationsTest() : StationEngineTest(Catalog::Station) {
        // Enabled before the delegate exists; the test later turns it off to check that actions
        // then post nothing.
        OVUserPreferences::sharedPreferences().setHasUserNotificationEnabled(true);
        // Handed raw to DBusServiceThread, which owns it per the field comment; standIn_ stays a
        // borrowed pointer used only to read what arrived.
        standIn_ = new NotificationServerStandIn;
        server_ = std::make_unique<DBusServiceThread>(standIn_, NotificationServerStandIn::kName,
                                                      NotificationServerStandIn::kPath);
        delegate_ = std::make_unique<ui::OVAppDelegate>(*host_, *client_);
        delegate_->applicationDidFinishLaunching();
    }
    // Destroys in reverse order of construction: the delegate first, then the server thread
    // (taking standIn_ with it), then the host is stopped.
    ~OVAppDelegateIntegrationsTest() override {
        delegate_.reset();
        server_.reset();
        host_->stop();
    }

    // Summary of the most recent notice, or an empty string when none has arrived. received() is
    // held in a local so that empty() and back() read the same snapshot.
    std::string lastSummary() const {
        const auto received = standIn_->received();
        return received.empty() ? std::string() : received.back().summary.toStdString();
    }

    NotificationServerStandIn *standIn_ = nullptr;  // owned by server_
    std::unique_ptr<DBusServiceThread> server_;
    std::unique_ptr<ui::OVAppDelegate> delegate_;
};

TEST_F(OVAppDelegateIntegrationsTest, TrackAndActionNoticesReachTheServer) {
    // Every later expectation depends on the server being on the bus.
    ASSERT_TRUE(server_->serving());
    EXPECT_NE(delegate_->mprisPlayer(), nullptr);
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.mpris.MediaPlayer2.orvella")));

    // From the stopped state this request starts playback; currentTrack() becomes non-null once
    // the host has a track.
    delegate_->handleRequest("play-pause");
    ASSERT_TRUE(pumpUntil([&] { return host_->currentTrack() != nullptr; }));
    // The panel tells of each track as it starts.
    Douban::Track &track = *host_->currentTrack();
    ASSERT_TRUE(pumpUntil([&] { return lastSummary() == std::string(track.title.view()); }));

    delegate_->handleRequest("like");
    ASSERT_TRUE(pumpUntil([&] { return lastSummary() == "Track Liked"; }));

    // Off: the actions post no notice.
    OVUserPreferences::sharedPreferences().setHasUserNotificationEnabled(false);
    // Taken after turning notices off. A missing post can't be awaited, so the test waits a fixed
    // 300 ms and then compares counts.
    const size_t count = standIn_->received().size();
    delegate_->handleRequest("like");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // The condition depends only on the clock, so this just pumps events for 300 ms; the result is
    // ignored on purpose.
    pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_EQ(standIn_->received().size(), count);
    // Restored because sharedPreferences() is process-wide and outlives this fixture.
    OVUserPreferences::sharedPreferences().setHasUserNotificationEnabled(true);
}

}  // namespace
