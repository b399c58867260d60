#include "ui/OVAppDelegate.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>

#include <cstdio>

#include "app/NotificationNames.h"
#include "app/ProcessEntry.h"
#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "engine/PlaybackHost.h"
#include "platform/BundleResources.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "prefs/OVUserPreferences.h"
#include "prefs/VersionStrings.h"
#include "ui/OVMenuController.h"
#include "ui/OVStatusItemController.h"
#include "ui/OVWindow.h"

namespace ui {

OVAppDelegate::OVAppDelegate(engine::PlaybackHost &host, DoubanClient &client, QObject *parent)
    : QObject(parent), host_(host), client_(client), actions_(host, client) {
    actions_.setWindowHook([this] { toggleWindow(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &OVAppDelegate::applicationWillTerminate);
}

OVAppDelegate::~OVAppDelegate() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void OVAppDelegate::applicationDidFinishLaunching() {
    createInputsAndIntegrations();
    OVUserPreferences &preferences = OVUserPreferences::sharedPreferences();
    const bool taskbarEntry = preferences.hasDockIconEnabled();

    menuController_ = std::make_unique<OVMenuController>(actions_, host_, client_);
    connect(menuController_.get(), &OVMenuController::toggleWindowRequested, this,
            &OVAppDelegate::toggleWindow);
    connect(menuController_.get(), &OVMenuController::aboutRequested, this,
            &OVAppDelegate::openAboutPanel);
    connect(menuController_.get(), &OVMenuController::quitRequested, this, &OVAppDelegate::quit);
    // The panel's channel browser will post the same name; whoever chose, the host switches.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, app::kMenuChannelSelectionDidTrigger,
        [this](const platform::NotificationCenter::Object &object) {
            if (const int64_t *index = std::get_if<int64_t>(&object)) {
                switchChannel(*index);
            }
        });
    statusItemController_ = std::make_unique<OVStatusItemController>(*menuController_);

    window_ = std::make_unique<OVWindow>(taskbarEntry ? OVWindow::TaskbarEntry::Shown
                                                      : OVWindow::TaskbarEntry::Hidden);
    menuController_->setWindow(window_.get());
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
    window_->show();
    window_->activateWindow();

    if (preferences.hasAutomaticPlayingMusicAfterLaunchingEnabled()) {
        host_.play();
        platform::NotificationCenter::defaultCenter().post(app::kPlayPauseDidTrigger);
    }
    if (preferences.hasHidesOnDeactivateEnabled()) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state != Qt::ApplicationActive && window_) {
                        window_->hide();
                    }
                });
    }
}

void OVAppDelegate::applicationWillTerminate() {
    app::ProcessEntry::applicationWillTerminate();
    statusItemController_.reset();
}

void OVAppDelegate::createInputsAndIntegrations() {}

void OVAppDelegate::quit() {
    // Not quit(): in Qt 6 that asks every window to close first, and the panel refuses.
    QCoreApplication::exit(0);
}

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

void OVAppDelegate::switchChannel(int64_t index) {
    const DoubanClient::ChannelList &channels = client_.channels();
    if (index >= 0 && index < channels.count()) {
        host_.switchChannel(channels.at(static_cast<int32_t>(index)));
    }
}

void OVAppDelegate::openAboutPanel() {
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
        aboutPanel_->setAttribute(Qt::WA_DeleteOnClose);
        const QIcon icon(QString::fromStdString(
            platform::bundleResourcePath("../icons/hicolor/scalable/apps/orvella.svg")));
        aboutPanel_->setIconPixmap(icon.pixmap(64, 64));
        aboutPanel_->setModal(false);
    }
    aboutPanel_->show();
    aboutPanel_->raise();
    aboutPanel_->activateWindow();
}

void OVAppDelegate::openWebsite() {
    const std::string site =
        Douban::endpointURL(platform::Preferences::standard(), Douban::Endpoint::ProductWeb);
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(site)))) {
        std::fprintf(stderr, "orvella: could not open %s in the browser\n", site.c_str());
    }
}

}  // namespace ui
