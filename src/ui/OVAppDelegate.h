#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

#include "app/PlaybackActions.h"
#include "app/UpdateCheck.h"

class DoubanClient;
class QMessageBox;

namespace engine {
class PlaybackHost;
}

namespace desktop {
class FrontApplicationTracker;
class HeadsetRemoteMonitor;
class HotKeyCenter;
class LircRemoteMonitor;
class MediaKeyMonitor;
class SystemKeyPoster;
class XcbConnection;
}  // namespace desktop

namespace ui {

class OVMenuController;
class OVStatusItemController;
class OVWindow;

// The desktop application's delegate: the launch sequence once the event loop runs, what is
// saved as it terminates, and the application-wide commands the menus and other processes ask
// for. The wiring between the pieces lives here; the pieces do not know each other.
//
// Main thread; lives inside the process entry's lifetime, so the engine outlives it.
class OVAppDelegate : public QObject {
public:
    // host and client outlive the delegate.
    OVAppDelegate(engine::PlaybackHost &host, DoubanClient &client, QObject *parent = nullptr);
    ~OVAppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // A request handed over by a later orvella: "play-pause", "next", "like", "toggle-window",
    // or "reopen" for a plain launch. Unknown requests are ignored.
    void handleRequest(const std::string &request);
    // A plain launch while running: shows the panel.
    void reopen();
    void toggleWindow();
    void openAboutPanel();
    void openWebsite();
    // Looks at the update feed and tells the user what it found; a second request while one is
    // on its way does nothing.
    void checkForUpdates();
    // The panel's taskbar entry, as the "HasDockIconEnabled" switch asks: on at once; off at the
    // next launch, so the user is offered to relaunch now.
    void setShowsDockIcon(bool shows);
    // Ends the event loop; applicationWillTerminate runs as it ends.
    void quit();

    // The global inputs, for the preferences window's switches and hot keys and for the MPRIS
    // player, which lets the media keys go while the tracker finds another player in front.
    desktop::FrontApplicationTracker *frontApplicationTracker() const {
        return frontApplicationTracker_.get();
    }
    desktop::MediaKeyMonitor *mediaKeyMonitor() const { return mediaKeyMonitor_.get(); }
    desktop::LircRemoteMonitor *remoteMonitor() const { return remoteMonitor_.get(); }
    desktop::HotKeyCenter *hotKeyCenter() const { return hotKeyCenter_.get(); }

    // What each global input's codes do; a release does nothing, nor does a held key except
    // for the volume, which keeps changing while held.
    void mediaKeyAction(uint32_t code, bool pressed, bool repeat);
    void remoteAction(uint32_t code, bool pressed, bool repeat);
    void headsetAction(uint32_t code, bool pressed, bool repeat);
    void hotKeyAction(uint32_t code, bool pressed);

    OVWindow *window() const { return window_.get(); }
    OVMenuController *menuController() const { return menuController_.get(); }
    OVStatusItemController *statusItemController() const { return statusItemController_.get(); }

private:
    void switchChannel(int64_t index);
    // The hot keys, media keys and remotes, switched on as the preferences say.
    void createGlobalInputs();
    // Opening a status menu makes this program the most recent player.
    void claimFrontWhenMenusOpen();
    void relaunch();
    void showUpdateCheckResult(const app::UpdateCheckResult &result);
    // Shows a message box of its own that goes away when closed.
    void showMessage(QMessageBox *box);

    engine::PlaybackHost &host_;  // outlives the delegate
    DoubanClient &client_;        // outlives the delegate
    app::PlaybackActions actions_;
    // Global inputs: the connection first, then the tracker, which the monitors outlive.
    std::unique_ptr<desktop::XcbConnection> x11Connection_;  // null without an X server
    std::unique_ptr<desktop::FrontApplicationTracker> frontApplicationTracker_;
    std::unique_ptr<desktop::MediaKeyMonitor> mediaKeyMonitor_;
    std::unique_ptr<desktop::LircRemoteMonitor> remoteMonitor_;
    std::unique_ptr<desktop::HeadsetRemoteMonitor> headsetRemoteMonitor_;  // null without one
    std::unique_ptr<desktop::HotKeyCenter> hotKeyCenter_;
    std::unique_ptr<desktop::SystemKeyPoster> systemKeyPoster_;
    std::unique_ptr<OVMenuController> menuController_;
    std::unique_ptr<OVStatusItemController> statusItemController_;
    std::unique_ptr<OVWindow> window_;
    QPointer<QMessageBox> aboutPanel_;
    bool checkingForUpdates_ = false;
};

}  // namespace ui
