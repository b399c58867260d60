#pragma once

#include <QDBusServiceWatcher>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

#include "ui/OVStatusItemImages.h"

class QMenu;

namespace ui {

class OVMenuController;

// The tray item. Qt chooses between a StatusNotifier item and an XEmbed icon once, when the item
// is first made, so it is made only once a StatusNotifier host is there, or after a short wait
// for one; a watcher that restarts forgets Qt's item, which is shown again. A left click pops up
// the main menu at the pointer and a right click the right menu; a StatusNotifier host shows its
// own menu on a right click, so there the main menu is the item's menu, with the right menu's
// items after it. The icon shows its highlighted picture while one of its menus is open.
//
// Main thread.
class OVStatusItemController : public QObject {
public:
    // How long to wait for a StatusNotifier host before settling for XEmbed.
    static constexpr int kHostWaitMilliseconds = 1500;

    // menus outlives the controller.
    explicit OVStatusItemController(OVMenuController &menus, QObject *parent = nullptr);
    ~OVStatusItemController() override;

    // Null until the item is made.
    QSystemTrayIcon *trayIcon() const { return trayIcon_.get(); }

private:
    void waitForHost();
    void createTrayIcon(bool statusNotifierHost);
    void activated(QSystemTrayIcon::ActivationReason reason);
    void popUp(QMenu *menu);
    void highlight(bool on);

    OVMenuController &menus_;  // outlives the controller
    OVStatusItemImages images_;
    std::unique_ptr<QMenu> hostMenu_;  // the StatusNotifier host's menu; its items are menus_'s
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    QDBusServiceWatcher watcherWatch_;
    QTimer hostPoll_;
    int hostPolls_ = 0;
};

}  // namespace ui
