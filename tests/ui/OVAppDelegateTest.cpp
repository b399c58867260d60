/*
 * Launches OVAppDelegate over the host and client from StationEngineTest and checks how it reacts
 * to outside input. A channel index posted on the default NotificationCenter switches what the
 * host plays. Named requests show and hide the panel window. closeWindow chooses which of the
 * app's windows to hide. Turning the taskbar entry off asks the user to relaunch. Channel switches
 * are verified from the playlist requests the station recorded, not from the delegate's own state.
 */
#include "ui/OVAppDelegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Form.h"
#include "Station.h"
#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "engine/PlaybackHost.h"
#include "platform/FileKeychain.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "support/MainLoop.h"
#include "support/StationEngineTest.h"
#include "support/TemporaryFolder.h"
#include "ui/OVWindow.h"

// The delegate's wiring, launched over the real host and client against the station.
namespace {

using namespace std::chrono_literals;
using testsupport::runMainFor;
using testsupport::runMainUntil;

class OVAppDelegateTest : public testsupport::StationEngineTest {
protected:
    OVAppDelegateTest() : StationEngineTest(Catalog::Station) {
        delegate_ = std::make_unique<ui::OVAppDelegate>(*host_, *client_);
        delegate_->applicationDidFinishLaunching();
    }
    ~OVAppDelegateTest() override { delegate_.reset(); }

    // The channel of each playlist request, in the order they reached the station.
    std::vector<std::string> requestedChannels() const {
        // Only playlist requests count. A query that fails to parse is read as an empty field set,
        // so its entry is whatever operator[] gives for a missing "channel".
        std::vector<std::string> channels;
        for (const station::RecordedRequest &request : station_->requests()) {
            if (request.path == "/j/mine/playlist") {
                channels.push_back(
                    station::parseForm(request.query).value_or(station::FormFields{})["channel"]);
            }
        }
        return channels;
    }
    // Catalog position of the first channel whose name equals name, or -1 when none does. This is
    // the same index the menu posts.
    int64_t indexOf(const char *name) const {
        const DoubanClient::ChannelList &channels = client_->channels();
        for (int32_t i = 0; i < channels.count(); ++i) {
            if (std::string(channels.at(i)->name.cString()) == name) {
                return i;
            }
        }
        return -1;
    }

    std::unique_ptr<ui::OVAppDelegate> delegate_;
};

TEST_F(OVAppDelegateTest, AChosenChannelIsWhatTheHostPlaysNext) {
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // One index below the catalog and one far past its end. After 200 ms of running, neither may
    // have caused a playlist request.
    center.post(app::kMenuChannelSelectionDidTrigger, int64_t{-1});
    center.post(app::kMenuChannelSelectionDidTrigger, int64_t{100000});
    runMainFor(200ms);
    EXPECT_TRUE(requestedChannels().empty());

    // "Tones B" is the station channel whose requests must carry channel "102".
    center.post(app::kMenuChannelSelectionDidTrigger, indexOf("Tones B"));
    ASSERT_TRUE(runMainUntil([&] { return host_->currentTrack() != nullptr; }));
    // Exactly one request, for "102": the two bad indices left nothing behind.
    EXPECT_EQ(requestedChannels(), std::vector<std::string>{"102"});
    EXPECT_TRUE(host_->isPlaying());
}

TEST_F(OVAppDelegateTest, RequestsFromLaterLaunchesShowAndHideThePanel) {
    // The panel is visible right after launch, which the first toggle relies on.
    ui::OVWindow &window = *delegate_->window();
    EXPECT_TRUE(window.isVisible());
    delegate_->handleRequest("toggle-window");
    EXPECT_FALSE(window.isVisible());
    // An unknown request changes nothing. "reopen" shows the panel and repeating it keeps it
    // shown.
    delegate_->handleRequest("no-such-request");
    EXPECT_FALSE(window.isVisible());
    delegate_->handleRequest("reopen");
    EXPECT_TRUE(window.isVisible());
    delegate_->handleRequest("reopen");
    EXPECT_TRUE(window.isVisible());
}

TEST_F(OVAppDelegateTest, CloseHidesThePanelUnlessAnotherOfOurWindowsIsActive) {
    ui::OVWindow &window = *delegate_->window();
    // A second top-level widget is made active. closeWindow then hides that widget and leaves the
    // panel as it is.
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    ASSERT_EQ(QApplication::activeWindow(), &other);
    delegate_->closeWindow();
    EXPECT_FALSE(other.isVisible());
    EXPECT_TRUE(window.isVisible());

    // Whether the panel is the active window or none is, as after a click on an unfocused panel.
    for (bool activate : {true, false}) {
        // Shown again first, because the previous round hid it.
        delegate_->reopen();
        QApplication::setActiveWindow(activate ? static_cast<QWidget *>(&window) : nullptr);
        delegate_->closeWindow();
        // Streaming activate labels which round failed.
        EXPECT_FALSE(window.isVisible()) << activate;
    }
}

TEST_F(OVAppDelegateTest, TheTaskbarEntryComesAtOnceAndGoesAtTheNextLaunch) {
    // On by default.
    ui::OVWindow &window = *delegate_->window();
    // The entry is Shown by default.
    ASSERT_EQ(window.taskbarEntry(), ui::OVWindow::TaskbarEntry::Shown);
    // Hidden is set directly on the window. setShowsDockIcon(true) brings Shown back at once,
    // without hiding the window.
    window.setTaskbarEntry(ui::OVWindow::TaskbarEntry::Hidden);
    EXPECT_TRUE(window.isVisible());
    delegate_->setShowsDockIcon(true);
    EXPECT_EQ(window.taskbarEntry(), ui::OVWindow::TaskbarEntry::Shown);
    EXPECT_TRUE(window.isVisible());

    // Off: the user is asked to relaunch; "Later" leaves everything as it is.
    std::vector<std::string> seen;
    // setShowsDockIcon(false) does not return until its alert is answered, because `seen` is read
    // right after the call. So reading and clicking are queued beforehand: a zero-delay timer
    // fires inside the alert's own event loop.
    QTimer::singleShot(0, [&] {
        auto *alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // ASSERT here only leaves the lambda; if no alert is up, `seen` stays empty and the
        // EXPECT_EQ below fails.
        ASSERT_NE(alert, nullptr);
        seen.push_back(alert->text().toStdString());
        seen.push_back(alert->informativeText().toStdString());
        for (QAbstractButton *button : alert->buttons()) {
            seen.push_back(button->text().toStdString());
        }
        // Clicking "Later" closes the alert and lets setShowsDockIcon return.
        for (QAbstractButton *button : alert->buttons()) {
            if (button->text() == "Later") {
                button->click();
            }
        }
    });
    delegate_->setShowsDockIcon(false);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "You must now restart Orvella",
                        "Your new setting for the Dock icon won't show up until you relaunch "
                        "this application.",
                        "Relaunch Now", "Later"}));
    // "Later" leaves the entry as it was before the call, Shown.
    EXPECT_EQ(window.taskbarEntry(), ui::OVWindow::TaskbarEntry::Shown);
}

}  // namespace
