/*
 * Puts Orvella's icon in the desktop tray and opens its menus from the icon. The constructor
 * starts waitForHost, which polls the session bus until a StatusNotifier host shows up or the wait
 * runs out, and then calls createTrayIcon exactly once. activated and popUp handle clicks on the
 * icon. highlight swaps the icon's picture while a menu is open, and the aboutToHide connections
 * turn it back. trayIcon_ stays null until the wait ends.
 */
#include "ui/OVStatusItemController.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QMenu>
#include <QPalette>
#include <QScreen>

#include <cstdio>

#include "platform/BundleResources.h"
#include "ui/OVMenuController.h"

namespace ui {

namespace {

constexpr int kHostPollMilliseconds = 100;
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// Reports no host when there is no bus or no watcher service. A property that cannot be read
// converts to false.
bool statusNotifierHostPresent() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService)) {
        return false;
    }
    QDBusInterface watcher(kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
                           kWatcherService, bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

}  // namespace

OVStatusItemController::OVStatusItemController(OVMenuController &menus, QObject *parent)
    : QObject(parent),
      menus_(menus),
      images_(QString::fromStdString(platform::bundleResourcePath("images/menubar.svg")),
              QApplication::palette().color(QPalette::HighlightedText),
              QApplication::palette().color(QPalette::Highlight)) {
    // Connected here, before the icon exists, so whichever menu pops up resets the picture when it
    // closes. highlight checks for a missing icon.
    connect(menus_.menu(), &QMenu::aboutToHide, this, [this] { highlight(false); });
    connect(menus_.rightMenu(), &QMenu::aboutToHide, this, [this] { highlight(false); });
    hostPoll_.setInterval(kHostPollMilliseconds);
    connect(&hostPoll_, &QTimer::timeout, this, &OVStatusItemController::waitForHost);
    waitForHost();
}

OVStatusItemController::~OVStatusItemController() = default;

void OVStatusItemController::waitForHost() {
    const bool present = statusNotifierHostPresent();
    // The poll count goes up only when there is no host yet and the bus is connected. The first
    // call counts 1 and starts the timer, and the fifteenth reaches 15 × 100 = 1500 ms and settles
    // for no host. Without a bus, the icon is made at once.
    if (present || !QDBusConnection::sessionBus().isConnected() ||
        ++hostPolls_ * kHostPollMilliseconds >= kHostWaitMilliseconds) {
        hostPoll_.stop();
        // Stopping the timer first means no other timeout calls waitForHost again, so the icon is
        // made only once.
        createTrayIcon(present);
    } else if (!hostPoll_.isActive()) {
        hostPoll_.start();
    }
}

void OVStatusItemController::createTrayIcon(bool statusNotifierHost) {
    trayIcon_ = std::make_unique<QSystemTrayIcon>(images_.normal());
    trayIcon_->setToolTip(QStringLiteral("Orvella"));
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, &OVStatusItemController::activated);
    if (statusNotifierHost) {
        hostMenu_ = std::make_unique<QMenu>();
        // The host menu holds the same actions as menus_'s menus, so whatever those actions do
        // runs from here too.
        hostMenu_->addActions(menus_.menu()->actions());
        hostMenu_->addSeparator();
        hostMenu_->addActions(menus_.rightMenu()->actions());
        connect(hostMenu_.get(), &QMenu::aboutToShow, this, [this] {
            // menus_ is told before the host shows its menu, because that menu carries menus_'s
            // actions.
            menus_.menuWillOpen();
            highlight(true);
        });
        connect(hostMenu_.get(), &QMenu::aboutToHide, this, [this] { highlight(false); });
        trayIcon_->setContextMenu(hostMenu_.get());
        // Qt registers its item with the watcher only once.
        watcherWatch_.setConnection(QDBusConnection::sessionBus());
        watcherWatch_.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
        watcherWatch_.addWatchedService(kWatcherService);
        connect(&watcherWatch_, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            // Hiding and showing the icon makes Qt register it again with the watcher that has
            // just started.
            trayIcon_->hide();
            trayIcon_->show();
        });
    }
    trayIcon_->show();
    // The icon is still shown, so it appears if a tray turns up later.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fputs(
            "orvella: this desktop shows no tray icons; orvella --toggle-window shows the "
            "panel\n",
            stderr);
    }
}

void OVStatusItemController::activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        popUp(menus_.menu());
    } else if (reason == QSystemTrayIcon::Context && !hostMenu_) {
        popUp(menus_.rightMenu());
    }
}

void OVStatusItemController::popUp(QMenu *menu) {
    highlight(true);
    // At the pointer, but clear of the icon where the tray tells where it is, so the highlighted
    // icon stays in sight: below it in a panel at the top of the screen, above it otherwise.
    QPoint at = QCursor::pos();
    const QRect icon = trayIcon_->geometry();
    const QScreen *screen = QGuiApplication::screenAt(at);
    if (icon.isValid() && screen) {
        // For example, with an icon centred at y 12 on a screen centred at y 540, the menu opens
        // at the icon's bottom + 1. Lower down, it is raised by its own height so that it ends
        // just above the icon. The x coordinate stays at the pointer.
        at.setY(icon.center().y() < screen->geometry().center().y()
                    ? icon.bottom() + 1
                    : icon.top() - menu->sizeHint().height());
    }
    menu->popup(at);
}

void OVStatusItemController::highlight(bool on) {
    if (trayIcon_) {
        trayIcon_->setIcon(on ? images_.alternative() : images_.normal());
    }
}

}  // namespace ui
