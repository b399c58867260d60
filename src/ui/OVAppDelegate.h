#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/PlaybackActions.h"
#include "app/UpdateCheck.h"

class DoubanClient;
class QMessageBox;

namespace engine {
class PlaybackHost;
}

namespace ui {

class OVMenuController;
class OVPrefsWindowController;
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

    // The preferences window on the tab labelled identifier (the account form's "Douban", as
    // the channel switcher asks when a personal channel needs a sign-in), or on its first tab.
    void showPreferences(const QString &identifier = QString());
    // Null until the preferences window is first shown.
    OVPrefsWindowController *prefsWindowController() const { return prefsWindowController_.get(); }
    // Told of each hot key the preferences window records, to grab it: action 0 ... 3, X11
    // modifier masks and keycode (0 and -1: none).
    void setHotKeyHook(std::function<void(int action, uint32_t flags, int32_t code)> hook);
    // Whether the panel hides while another application is active.
    void setHidesOnDeactivate(bool hides);
    void setMeterVisualizerEnabled(bool enabled);
    void setLyricsVisualizerEnabled(bool enabled);

    OVWindow *window() const { return window_.get(); }
    OVMenuController *menuController() const { return menuController_.get(); }
    OVStatusItemController *statusItemController() const { return statusItemController_.get(); }

private:
    void switchChannel(int64_t index);
    void relaunch();
    void showUpdateCheckResult(const app::UpdateCheckResult &result);
    // Shows a message box of its own that goes away when closed.
    void showMessage(QMessageBox *box);

    engine::PlaybackHost &host_;  // outlives the delegate
    DoubanClient &client_;        // outlives the delegate
    app::PlaybackActions actions_;
    std::unique_ptr<OVMenuController> menuController_;
    std::unique_ptr<OVStatusItemController> statusItemController_;
    std::unique_ptr<OVWindow> window_;
    QPointer<QMessageBox> aboutPanel_;
    std::unique_ptr<OVPrefsWindowController> prefsWindowController_;
    std::function<void(int action, uint32_t flags, int32_t code)> hotKeyHook_;
    QMetaObject::Connection hidesOnDeactivate_;
    bool checkingForUpdates_ = false;
};

}  // namespace ui
