/*
 * Builds and owns the desktop side of the player once Qt has launched: the notification, chat and
 * MPRIS integrations, the global key, remote and headset inputs, the menus, the tray item, the
 * panel window and the optional visualizer windows. Input from any source is reduced to a code and
 * handed to the shared PlaybackActions in actions_, which calls back here to toggle the window.
 * window_ is null until launch and is checked by every method that uses it. Many members depend on
 * others built before them, so applicationDidFinishLaunching fixes the order of creation.
 */
#include "ui/OVAppDelegate.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/NotificationNames.h"
#include "app/ProcessEntry.h"
#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "engine/PlaybackHost.h"
#include "integrations/desktop/AlbumArtCache.h"
#include "integrations/desktop/CoreChatStatus.h"
#include "integrations/desktop/CoreMprisPlayer.h"
#include "integrations/desktop/CoreUserNotification.h"
#include "integrations/desktop/FrontApplicationTracker.h"
#include "integrations/desktop/HeadsetRemoteMonitor.h"
#include "integrations/desktop/HotKeyCenter.h"
#include "integrations/desktop/LircRemoteMonitor.h"
#include "integrations/desktop/MediaKeyMonitor.h"
#include "integrations/desktop/Sharing.h"
#include "integrations/desktop/SystemKeyPoster.h"
#include "integrations/desktop/XcbConnection.h"
#include "integrations/lastfm/LastFMBridge.h"
#include "integrations/lyrics/LyricsFetcher.h"
#include "platform/BundleInfo.h"
#include "platform/BundleResources.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/UrlOpener.h"
#include "prefs/AppFolders.h"
#include "prefs/OVUserPreferences.h"
#include "prefs/VersionStrings.h"
#include "ui/OVMenuController.h"
#include "ui/OVPanelUtilityController.h"
#include "ui/OVPanelView.h"
#include "ui/OVPrefsWindowController.h"
#include "ui/OVStatusItemController.h"
#include "ui/OVWindow.h"
#include "visualizers/OVLyricsVisualizerWindow.h"
#include "visualizers/OVVisualizerWindow.h"

namespace ui {

// actions_ can toggle the window only through this hook, because it does not own the window.
OVAppDelegate::OVAppDelegate(engine::PlaybackHost &host, DoubanClient &client, QObject *parent)
    : QObject(parent), host_(host), client_(client), actions_(host, client) {
    actions_.setWindowHook([this] { toggleWindow(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &OVAppDelegate::applicationWillTerminate);
}

// Drops any observers registered with this delegate as their observer.
OVAppDelegate::~OVAppDelegate() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// The order matters. Integrations come before global inputs, because the inputs hook the MPRIS
// player only if it started. The menu controller comes before the tray item and the panel, which
// take its menus. The panel comes before the visualizers, so the meter can place itself under it.
// The taskbar preference is read first and used only when the panel is created.
void OVAppDelegate::applicationDidFinishLaunching() {
    OVUserPreferences &preferences = OVUserPreferences::sharedPreferences();
    const bool taskbarEntry = preferences.hasDockIconEnabled();
    createDesktopIntegrations();
    createGlobalInputs();

    menuController_ = std::make_unique<OVMenuController>(actions_, host_, client_);
    connectShareItems();
    connect(menuController_.get(), &OVMenuController::toggleWindowRequested, this,
            &OVAppDelegate::toggleWindow);
    connect(menuController_.get(), &OVMenuController::aboutRequested, this,
            &OVAppDelegate::openAboutPanel);
    connect(menuController_.get(), &OVMenuController::checkForUpdatesRequested, this,
            &OVAppDelegate::checkForUpdates);
    connect(menuController_.get(), &OVMenuController::quitRequested, this, &OVAppDelegate::quit);
    connect(menuController_.get(), &OVMenuController::preferencesRequested, this,
            [this] { showPreferences(); });
    statusItemController_ = std::make_unique<OVStatusItemController>(*menuController_);
    createPanelWindow(taskbarEntry);
    claimFrontWhenMenusOpen();

    // Playback starts before the play/pause notification is posted, so its observers see the new
    // state.
    if (preferences.hasAutomaticPlayingMusicAfterLaunchingEnabled()) {
        host_.play();
        platform::NotificationCenter::defaultCenter().post(app::kPlayPauseDidTrigger);
    }
    setMeterVisualizerEnabled(preferences.hasAudioMeterVisualizerEnabled());
    setLyricsVisualizerEnabled(preferences.hasLyricsVisualizerEnabled());
    if (preferences.hasHidesOnDeactivateEnabled()) {
        setHidesOnDeactivate(true);
    }
}

void OVAppDelegate::setHidesOnDeactivate(bool hides) {
    // The previous connection is dropped first, so repeated calls never leave two handlers hiding
    // the window.
    disconnect(hidesOnDeactivate_);
    if (hides) {
        hidesOnDeactivate_ = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                     [this](Qt::ApplicationState state) {
                                         if (state != Qt::ApplicationActive && window_) {
                                             window_->hide();
                                         }
                                     });
    }
}

void OVAppDelegate::setMeterVisualizerEnabled(bool enabled) {
    // Does nothing when the state already matches, so a repeated call neither rebuilds the window
    // nor toggles the tap.
    if (enabled == hasMeterVisualizerEnabled()) {
        return;
    }
    if (!enabled) {
        // The window goes before the meter tap is turned off; on enabling, the tap is turned on
        // before the window that reads it is made.
        meterWindow_.reset();
        host_.meterTap().setEnabled(false);
        return;
    }
    host_.meterTap().setEnabled(true);
    meterWindow_ = std::make_unique<visualizers::OVVisualizerWindow>(host_.meterTap());
    visualizers::OVVisualizerWindow *meter = meterWindow_.get();
    if (window_) {
        meter->placeUnder(window_->panelFrame());
        // The meter is the connection's context, so destroying it on disable also drops the
        // connection.
        connect(window_.get(), &OVWindow::panelFrameChanged, meter,
                [meter, panel = window_.get()] { meter->placeUnder(panel->panelFrame()); });
        meter->followVisibilityOf(window_.get());
    } else {
        // Before the panel exists, the meter has nothing to follow and is shown on its own.
        meter->show();
    }
}

void OVAppDelegate::setLyricsVisualizerEnabled(bool enabled) {
    if (enabled == hasLyricsVisualizerEnabled()) {
        return;
    }
    if (!enabled) {
        lyricsWindow_.reset();
        return;
    }
    if (!lyricsFetcher_) {
        // Created once and kept after the lyrics window is disabled, so enabling it again reuses
        // the same fetcher.
        lyricsFetcher_ = std::make_unique<lyrics::LyricsFetcher>(platform::Preferences::standard());
    }
    lyricsWindow_ =
        std::make_unique<visualizers::OVLyricsVisualizerWindow>(host_, client_, *lyricsFetcher_);
    lyricsWindow_->show();
}

void OVAppDelegate::applicationWillTerminate() {
    // Process-level teardown runs first; the tray item then goes, and the chat status is cleared
    // last.
    app::ProcessEntry::applicationWillTerminate();
    statusItemController_.reset();
    clearChatStatus();
}

void OVAppDelegate::setShowsDockIcon(bool shows) {
    // Showing the taskbar entry applies at once; with no panel yet there is nothing to change.
    // Hiding it takes a relaunch.
    if (shows) {
        if (window_) {
            window_->setTaskbarEntry(OVWindow::TaskbarEntry::Shown);
        }
        return;
    }
    QMessageBox alert(QMessageBox::Warning, QString(),
                      tr("You must now restart %1").arg(QApplication::applicationDisplayName()));
    alert.setInformativeText(
        tr("Your new setting for the Dock icon won't show up until you "
           "relaunch this application."));
    QPushButton *relaunchNow = alert.addButton(tr("Relaunch Now"), QMessageBox::AcceptRole);
    alert.addButton(tr("Later"), QMessageBox::RejectRole);
    alert.setDefaultButton(relaunchNow);
    // exec blocks in a nested event loop until the user picks a button.
    alert.exec();
    if (alert.clickedButton() == relaunchNow) {
        relaunch();
    }
}

void OVAppDelegate::showPreferences(const QString &identifier) {
    // The preferences window is built on first use and gets the hot-key hook in force at that
    // moment.
    if (!prefsWindowController_) {
        prefsWindowController_ = std::make_unique<OVPrefsWindowController>(
            *this, host_, client_, platform::Preferences::standard(), platform::Keychain::shared(),
            LastFMBridge::shared());
        prefsWindowController_->setHotKeyHook(hotKeyHook_);
    }
    prefsWindowController_->showWindow(identifier);
}

void OVAppDelegate::setHotKeyHook(
    std::function<void(int action, uint32_t flags, int32_t code)> hook) {
    // Stored here so that a preferences window made later still receives it.
    hotKeyHook_ = std::move(hook);
    if (prefsWindowController_) {
        prefsWindowController_->setHotKeyHook(hotKeyHook_);
    }
}

void OVAppDelegate::relaunch() {
    // The new process starts once this one is gone, so that it does not find this one still
    // running and hand itself over; the program is an argument, never part of the script.
    const QStringList arguments = {
        QStringLiteral("-c"),
        QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$0\""),
        QCoreApplication::applicationFilePath(),
        QString::number(QCoreApplication::applicationPid())};
    // The shell sees the program path as $0 and this pid as $1, polls every 0.1 s until that pid
    // is gone, then execs the program. If the helper cannot start, this process keeps running.
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), arguments)) {
        std::fprintf(stderr, "orvella: could not relaunch; the new setting applies next time\n");
        return;
    }
    quit();
}

void OVAppDelegate::quit() {
    // Not quit(): in Qt 6 that asks every window to close first, and the panel refuses.
    QCoreApplication::exit(0);
}

// Unknown requests are ignored. "toggle-window" goes through actions_, which comes back through
// the window hook.
void OVAppDelegate::handleRequest(const std::string &request) {
    if (request == "play-pause") {
        actions_.playPause();
    } else if (request == "next") {
        actions_.next();
    } else if (request == "like") {
        actions_.likeToggle();
    } else if (request == "toggle-window") {
        actions_.toggleWindow();
    } else if (request == "reopen") {
        reopen();
    }
}

void OVAppDelegate::reopen() {
    // A no-op before the panel window exists.
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
}

void OVAppDelegate::toggleWindow() {
    if (!window_) {
        return;
    }
    if (window_->isVisible()) {
        window_->hide();
    } else {
        reopen();
    }
}

void OVAppDelegate::createGlobalInputs() {
    // The front-application tracker is built before the monitors that take it.
    x11Connection_ = desktop::XcbConnection::open();
    frontApplicationTracker_ =
        std::make_unique<desktop::FrontApplicationTracker>(x11Connection_.get());
    mediaKeyMonitor_ =
        std::make_unique<desktop::MediaKeyMonitor>(x11Connection_.get(), *frontApplicationTracker_);
    // LIRC's own clients honour this variable; so does this one.
    const char *lircSocket = std::getenv("LIRC_SOCKET_PATH");
    // An empty LIRC_SOCKET_PATH counts as unset and falls back to the default socket.
    remoteMonitor_ = std::make_unique<desktop::LircRemoteMonitor>(
        *frontApplicationTracker_,
        lircSocket && *lircSocket ? lircSocket : desktop::LircRemoteMonitor::kDefaultSocketPath);
    // The headset monitor exists only when probing finds a device, and every later use checks for
    // it.
    if (const std::optional<std::string> headset = desktop::HeadsetRemoteMonitor::probe()) {
        headsetRemoteMonitor_ =
            std::make_unique<desktop::HeadsetRemoteMonitor>(*frontApplicationTracker_, *headset);
    }
    hotKeyCenter_ = std::make_unique<desktop::HotKeyCenter>(x11Connection_.get(),
                                                            platform::Preferences::standard());
    systemKeyPoster_ = std::make_unique<desktop::SystemKeyPoster>(x11Connection_.get());

    mediaKeyMonitor_->setHandler([this](uint32_t code, bool pressed, bool repeat) {
        mediaKeyAction(code, pressed, repeat);
    });
    remoteMonitor_->setKeyActionCallback(
        [this](uint32_t code, bool pressed, bool repeat) { remoteAction(code, pressed, repeat); });
    if (headsetRemoteMonitor_) {
        headsetRemoteMonitor_->setHandler([this](uint32_t code, bool pressed, bool repeat) {
            headsetAction(code, pressed, repeat);
        });
    }
    // Hot-key releases reach hotKeyAction too, which drops them.
    hotKeyCenter_->setHandler([this](uint32_t code, bool pressed) { hotKeyAction(code, pressed); });

    // The preferences window records hot keys; the center grabs them.
    setHotKeyHook([this](int action, uint32_t flags, int32_t code) {
        hotKeyCenter_->setHotKey(static_cast<uint32_t>(action), flags, code);
    });
    // Another player in front takes the media keys, also those the desktop hands out by MPRIS.
    if (mprisPlayer_) {
        frontApplicationTracker_->addPrimaryBlock(
            [this] { mprisPlayer_->setControlAllowed(true); });
        frontApplicationTracker_->addSecondaryBlock(
            [this] { mprisPlayer_->setControlAllowed(false); });
    }

    // The saved switches are applied last, once every handler is set, so an enabled monitor never
    // fires without one.
    OVUserPreferences &preferences = OVUserPreferences::sharedPreferences();
    setMediaKeysEnabled(preferences.hasMediaKeysEnabled());
    setRemoteControlEnabled(preferences.hasRemoteControlEnabled());
}

void OVAppDelegate::setMediaKeysEnabled(bool enabled) {
    // Called from preferences before launch too; until the monitor exists the saved preference
    // takes effect at launch.
    if (!mediaKeyMonitor_) {
        return;  // not launched
    }
    if (enabled) {
        mediaKeyMonitor_->enable();
    } else {
        mediaKeyMonitor_->disable();
    }
    // The player reads the switch itself; this tells the desktop what it now allows.
    if (mprisPlayer_) {
        mprisPlayer_->refresh();
    }
}

void OVAppDelegate::setRemoteControlEnabled(bool enabled) {
    if (!remoteMonitor_) {
        return;  // not launched
    }
    if (enabled) {
        remoteMonitor_->enable();
    } else {
        remoteMonitor_->disable();
    }
}

void OVAppDelegate::claimFrontWhenMenusOpen() {
    // The main menu and the tray host's own menu both say so through menuOpened.
    connect(menuController_.get(), &OVMenuController::menuOpened, this,
            [this] { frontApplicationTracker_->claimFront(); });
    // The right-click menu is hooked separately through its aboutToShow.
    connect(menuController_->rightMenu(), &QMenu::aboutToShow, this,
            [this] { frontApplicationTracker_->claimFront(); });
}

void OVAppDelegate::mediaKeyAction(uint32_t code, bool pressed, bool repeat) {
    // A held key would toggle on every repeat.
    if (!pressed || repeat) {
        return;
    }
    // Code 0 plays or pauses, 1 skips, and 2 toggles like; any other code is ignored.
    switch (code) {
        case 0:
            actions_.playPause();
            break;
        case 1:
            actions_.next();
            break;
        case 2:
            actions_.likeToggle();
            break;
        default:
            break;
    }
}

void OVAppDelegate::remoteAction(uint32_t code, bool pressed, bool repeat) {
    // Code 5 toggles the window on the first press only; every other code follows the headset
    // path.
    if (code == 5) {
        if (pressed && !repeat) {
            actions_.toggleWindow();
        }
        return;
    }
    headsetAction(code, pressed, repeat);
}

// Releases are dropped here. Codes 0–2 go on to mediaKeyAction, which also drops repeats, while
// the volume codes 3 and 4 act on every press, repeats included, so a held button keeps stepping
// the volume.
void OVAppDelegate::headsetAction(uint32_t code, bool pressed, bool repeat) {
    if (!pressed) {
        return;
    }
    switch (code) {
        case 0:
        case 1:
        case 2:
            mediaKeyAction(code, pressed, repeat);
            break;
        case 3:
            systemKeyPoster_->postVolumeUp();
            break;
        case 4:
            systemKeyPoster_->postVolumeDown();
            break;
        default:
            break;
    }
}

// Only presses act; a code outside the four named hot keys is ignored.
void OVAppDelegate::hotKeyAction(uint32_t code, bool pressed) {
    if (!pressed) {
        return;
    }
    switch (code) {
        case desktop::HotKeyCenter::HotKeyBan:
            actions_.trash();
            break;
        case desktop::HotKeyCenter::HotKeyRateUnrate:
            actions_.likeToggle();
            break;
        case desktop::HotKeyCenter::HotKeyShowInfoPage:
            actions_.openAlbumPage();
            break;
        case desktop::HotKeyCenter::HotKeyToggleWindow:
            actions_.toggleWindow();
            break;
        default:
            break;
    }
}

void OVAppDelegate::createPanelWindow(bool taskbarEntry) {
    window_ = std::make_unique<OVWindow>(
        taskbarEntry ? OVWindow::TaskbarEntry::Shown : OVWindow::TaskbarEntry::Hidden,
        platform::Preferences::standard());
    // The panel view fills the fixed panel size and is moved into the window below; panelView_
    // keeps a non-owning pointer to it.
    auto panel = std::make_unique<OVPanelView>(
        QRectF(0, 0, OVWindow::kPanelWidth, OVWindow::kPanelHeight), host_, client_, actions_);
    panelView_ = panel.get();
    panelView_->setPanelMenu(menuController_->panelMenu());
    panelView_->setCloseAction([this] { closeWindow(); });
    // Both hooks check their integration for null before using it.
    panelView_->setChatStatusHook([this](Douban::Track &track) {
        if (chatStatus_)
            chatStatus_->setTrack(&track);
    });
    panelView_->setNewTrackNoticeHook([this](Douban::Track &track) {
        if (notifications_)
            notifications_->postTrack(track);
    });
    window_->setRootView(std::move(panel));
    // After the panel's banner, so that the banner still sees the channel it is leaving.
    utilityController_ = std::make_unique<OVPanelUtilityController>(
        host_, client_, platform::NotificationCenter::defaultCenter());
    utilityController_->setShowPreferences(
        [this](const QString &identifier) { showPreferences(identifier); });
    // The menu controller gets the window only once the panel is in it.
    menuController_->setWindow(window_.get());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void OVAppDelegate::closeWindow() {
    if (!window_) {
        return;
    }
    // When another window of this application is active, such as preferences or a dialog, that
    // window closes and the panel stays.
    QWidget *active = QApplication::activeWindow();
    if (active && active != window_.get()) {
        active->close();
        return;
    }
    // Also when no window of ours is active: the panel answers clicks before it is focused, and
    // its close button must not do nothing then.
    window_->hide();
}

void OVAppDelegate::openAboutPanel() {
    // Built on the first call while aboutPanel_ is null; later calls show the same box again.
    if (!aboutPanel_) {
        // The version on one line: the dialog's narrow default width would break it.
        const QString version =
            tr("Version %1")
                .arg(QString::fromStdString(prefs::applicationDisplayVersionString()))
                .toHtmlEscaped()
                .replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
        aboutPanel_ = new QMessageBox(QMessageBox::NoIcon, tr("About Orvella"),
                                      QStringLiteral("<h3>Orvella</h3><p>%1</p>").arg(version),
                                      QMessageBox::Ok);
        aboutPanel_->setTextFormat(Qt::RichText);
        // The icon is looked up relative to the bundle's resource path.
        const QIcon icon(QString::fromStdString(
            platform::bundleResourcePath("../icons/hicolor/scalable/apps/orvella.svg")));
        aboutPanel_->setIconPixmap(icon.pixmap(64, 64));
    }
    showMessage(aboutPanel_);
}

void OVAppDelegate::checkForUpdates() {
    // A second request while a check is in flight is ignored.
    if (checkingForUpdates_) {
        return;
    }
    checkingForUpdates_ = true;
    app::checkForUpdates(
        app::updateFeedURL(platform::Preferences::standard()), platform::bundle::kBuildNumber,
        [delegate = QPointer<OVAppDelegate>(this)](const app::UpdateCheckResult &result) {
            if (delegate) {
                delegate->checkingForUpdates_ = false;
                delegate->showUpdateCheckResult(result);
            }
        });
}

void OVAppDelegate::showUpdateCheckResult(const app::UpdateCheckResult &result) {
    const QString current = QString::fromUtf8(platform::bundle::kShortVersion.data(),
                                              platform::bundle::kShortVersion.size());
    const QString newest = QString::fromStdString(result.newest.shortVersion);
    // The headline in the box itself: not every desktop shows a dialog's title.
    auto *box = new QMessageBox(QMessageBox::Information, tr("Software Update"), QString());
    box->setTextFormat(Qt::RichText);
    auto headline = [](const QString &text) {
        return QStringLiteral("<b>%1</b>").arg(text.toHtmlEscaped());
    };
    switch (result.outcome) {
        case app::UpdateCheckResult::Outcome::Failed:
            box->setIcon(QMessageBox::Warning);
            box->setText(headline(tr("Update Error!")));
            box->setInformativeText(
                tr("An error occurred in retrieving update information. Please try again later."));
            break;
        case app::UpdateCheckResult::Outcome::UpToDate:
            box->setText(headline(tr("You're up to date!")));
            box->setInformativeText(
                tr("Orvella %1 is currently the newest version available.").arg(current));
            break;
        case app::UpdateCheckResult::Outcome::Available: {
            box->setText(headline(tr("A new version of Orvella is available!")));
            const QUrl page(QString::fromStdString(result.newest.downloadPage));
            // With no usable download page, the box offers no open button and only states the
            // versions.
            if (!page.isValid() || page.isEmpty()) {
                box->setInformativeText(
                    tr("Orvella %1 is now available; you have %2.").arg(newest, current));
                break;
            }
            box->setInformativeText(
                tr("Orvella %1 is now available; you have %2. Would you like to "
                   "open its download page?")
                    .arg(newest, current));
            QPushButton *open = box->addButton(tr("Open Download Page"), QMessageBox::AcceptRole);
            box->addButton(tr("Later"), QMessageBox::RejectRole);
            box->setDefaultButton(open);
            // The URL is captured by value, because the box may outlive this scope.
            connect(open, &QPushButton::clicked, this, [page] {
                if (!QDesktopServices::openUrl(page)) {
                    std::fprintf(stderr, "orvella: could not open %s in the browser\n",
                                 page.toString().toUtf8().constData());
                }
            });
            break;
        }
    }
    showMessage(box);
}

// Non-modal and deleted when closed, so callers hand over the box and need not keep it.
void OVAppDelegate::showMessage(QMessageBox *box) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    box->raise();
    box->activateWindow();
}

// A failure to open the browser is only logged.
void OVAppDelegate::openWebsite() {
    const std::string site =
        Douban::endpointURL(platform::Preferences::standard(), Douban::Endpoint::ProductWeb);
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(site)))) {
        std::fprintf(stderr, "orvella: could not open %s in the browser\n", site.c_str());
    }
}

}  // namespace ui

namespace ui {

namespace {

// Maps the menu's share choice onto the sharing module's service; a value outside the three named
// cases falls back to Twitter.
sharing::Service shareTarget(OVMenuController::ShareService service) {
    switch (service) {
        case OVMenuController::ShareService::Twitter:
            return sharing::Service::Twitter;
        case OVMenuController::ShareService::Facebook:
            return sharing::Service::Facebook;
        case OVMenuController::ShareService::Weibo:
            return sharing::Service::Weibo;
    }
    return sharing::Service::Twitter;
}

}  // namespace

void OVAppDelegate::createDesktopIntegrations() {
    // The album-art cache is made first, because the notifications and the MPRIS player both take
    // a reference to it.
    albumArt_ = std::make_unique<AlbumArtCache>(client_, prefs::cachesFolder() + "/album-art");
    notifications_ = std::make_unique<CoreUserNotification>(client_, *albumArt_, platform::openUrl);
    chatStatus_ = std::make_unique<CoreChatStatus>();
    // Any notice other than RatedUnrated is posted as a ban.
    actions_.setNoticeHook([this](app::PlaybackActions::Notice notice, Douban::Track &track) {
        if (notice == app::PlaybackActions::Notice::RatedUnrated) {
            notifications_->postTrackRatedUnrated(track);
        } else {
            notifications_->postTrackBanned(track);
        }
    });
    CoreMprisPlayer::Controls controls;
    controls.playPause = [this] { actions_.playPause(); };
    controls.next = [this] { actions_.next(); };
    controls.likeToggle = [this] { actions_.likeToggle(); };
    controls.toggleWindow = [this] { actions_.toggleWindow(); };
    // A volume change from the desktop is also posted, so observers such as the player's refresh
    // below see it.
    controls.setVolume = [this](float volume) {
        host_.setVolume(volume);
        platform::NotificationCenter::defaultCenter().post(app::kVolumeDidChange);
    };
    mprisPlayer_ = std::make_unique<CoreMprisPlayer>(
        host_, client_, std::move(controls), *albumArt_, OVUserPreferences::sharedPreferences());
    // On failure the player is reset before any observer is registered, so every later
    // mprisPlayer_ check skips it.
    if (platform::Status started = mprisPlayer_->start(); !started) {
        // The desktop's media keys and player widgets will not see Orvella; everything else works.
        std::fprintf(stderr, "orvella: no MPRIS player: %s\n", started.error().c_str());
        mprisPlayer_.reset();
        return;
    }
    // Observed for the player's lifetime: it removes its observers as it goes.
    for (std::string_view name : {app::kRateUnrateDidTrigger, app::kVolumeDidChange}) {
        platform::NotificationCenter::defaultCenter().addObserver(
            mprisPlayer_.get(), name,
            [player = mprisPlayer_.get()](const platform::NotificationCenter::Object &) {
                player->refresh();
            });
    }
}

void OVAppDelegate::connectShareItems() {
    connect(menuController_.get(), &OVMenuController::shareRequested, this,
            [this](OVMenuController::ShareService service) {
                // Shares whatever track the host is playing when the item is chosen; a failure is
                // only logged.
                if (platform::Status shared =
                        sharing::shareTrack(shareTarget(service), host_.currentTrack(), client_,
                                            platform::Preferences::standard(), platform::openUrl);
                    !shared) {
                    std::fprintf(stderr, "orvella: could not share: %s\n", shared.error().c_str());
                }
            });
}

void OVAppDelegate::clearChatStatus() {
    // The status is cleared at termination only when the preference that updates it is on.
    if (chatStatus_ &&
        OVUserPreferences::sharedPreferences().hasAutomaticUpdatingIChatStatusEnabled()) {
        chatStatus_->clearNow();
    }
}

}  // namespace ui
