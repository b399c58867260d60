#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/PlaybackActions.h"
#include "app/UpdateCheck.h"

class AlbumArtCache;
class CoreChatStatus;
class CoreMprisPlayer;
class CoreUserNotification;
class DoubanClient;
class QMessageBox;

namespace Douban {
class Track;
}

namespace engine {
class PlaybackHost;
}

namespace lyrics {
class LyricsFetcher;
}

namespace visualizers {
class OVLyricsVisualizerWindow;
class OVVisualizerWindow;
}  // namespace visualizers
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
class OVPanelUtilityController;
class OVPanelView;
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
    // Hides the panel when it is the active window, else closes the window that is.
    void closeWindow();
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

    // The meter under the panel, with the meter tap switched along; asking for the state it is in
    // already does nothing.
    void setMeterVisualizerEnabled(bool enabled);
    bool hasMeterVisualizerEnabled() const { return meterWindow_ != nullptr; }
    visualizers::OVVisualizerWindow *meterWindow() const { return meterWindow_.get(); }
    // The floating lyrics window; asking for the state it is in already does nothing.
    void setLyricsVisualizerEnabled(bool enabled);
    bool hasLyricsVisualizerEnabled() const { return lyricsWindow_ != nullptr; }
    visualizers::OVLyricsVisualizerWindow *lyricsWindow() const { return lyricsWindow_.get(); }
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
    // The preferences window's switches of the media keys and the remote.
    void setMediaKeysEnabled(bool enabled);
    void setRemoteControlEnabled(bool enabled);

    OVWindow *window() const { return window_.get(); }
    OVMenuController *menuController() const { return menuController_.get(); }
    OVStatusItemController *statusItemController() const { return statusItemController_.get(); }
    // Null when the session bus had no room for it.
    CoreMprisPlayer *mprisPlayer() const { return mprisPlayer_.get(); }
    // The panel's view tree (null before launch), and the channel switcher behind the menus and
    // the channel browser.
    OVPanelView *panelView() const { return panelView_; }
    OVPanelUtilityController *utilityController() const { return utilityController_.get(); }

private:
    // The panel window and its view tree, made key and shown.
    void createPanelWindow(bool taskbarEntry);
    // The hot keys, media keys and remotes, switched on as the preferences say.
    void createGlobalInputs();
    // Opening a status menu makes this program the most recent player.
    void claimFrontWhenMenusOpen();
    void relaunch();
    void showUpdateCheckResult(const app::UpdateCheckResult &result);
    // Shows a message box of its own that goes away when closed.
    void showMessage(QMessageBox *box);
    // The notices, the chat status and the MPRIS player, and the actions' notice hook.
    void createDesktopIntegrations();
    void connectShareItems();
    void clearChatStatus();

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
    OVPanelView *panelView_ = nullptr;  // owned by window_'s view tree
    std::unique_ptr<OVPanelUtilityController> utilityController_;
    // Made when the lyrics window first shows; the window uses it, so it goes after it.
    std::unique_ptr<lyrics::LyricsFetcher> lyricsFetcher_;
    std::unique_ptr<visualizers::OVVisualizerWindow> meterWindow_;
    std::unique_ptr<visualizers::OVLyricsVisualizerWindow> lyricsWindow_;
    QPointer<QMessageBox> aboutPanel_;
    std::unique_ptr<OVPrefsWindowController> prefsWindowController_;
    std::function<void(int action, uint32_t flags, int32_t code)> hotKeyHook_;
    QMetaObject::Connection hidesOnDeactivate_;
    bool checkingForUpdates_ = false;
    // Declared last, so they go first: they use the actions and the host.
    std::unique_ptr<AlbumArtCache> albumArt_;
    std::unique_ptr<CoreUserNotification> notifications_;
    std::unique_ptr<CoreChatStatus> chatStatus_;
    std::unique_ptr<CoreMprisPlayer> mprisPlayer_;
};

}  // namespace ui
