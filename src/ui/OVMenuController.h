#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

#include "platform/NotificationCenter.h"

class DoubanClient;
class QAction;
class QMenu;
class QWidget;

namespace Douban {
class Channel;
}

namespace engine {
class PlaybackHost;
}

namespace app {
class PlaybackActions;
}

namespace ui {

// The program's three menus, built once against the channel catalog of that moment, and what
// their items do: the main menu (left click on the tray item), the right menu (right click) and
// the panel menu (right click in the panel). Playback commands go through the shared actions;
// commands that belong to a window or the application are signals the delegate wires up.
//
// Main thread.
class OVMenuController : public QObject {
    Q_OBJECT

public:
    enum class ShareService { Twitter, Facebook, Weibo };

    // actions, host and client outlive the controller. Observes on center.
    OVMenuController(
        app::PlaybackActions &actions, engine::PlaybackHost &host, DoubanClient &client,
        platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter(),
        QObject *parent = nullptr);
    ~OVMenuController() override;

    QMenu *menu() const { return menu_.get(); }
    QMenu *rightMenu() const { return rightMenu_.get(); }
    QMenu *panelMenu() const { return panelMenu_.get(); }

    // The panel window, whose visibility the Show/Hide item names; may be null.
    void setWindow(const QWidget *window);

    // Runs the channel item's action: posts "MenuChannelSelectionDidTrigger" with the index of the
    // channel the item stands for. A copy of a channel item (the taskbar menu's) is matched by its
    // title; an item that matches no channel posts -1.
    void channelAction(const QAction *item);
    // The catalog index the item stands for, or -1.
    int channelIndexForItem(const QAction *item) const;
    // The main menu as the taskbar would offer it: a copy without the hidden items, at any depth,
    // and without the last four (separator, Show/Hide, Preferences, Quit). Copied items do what
    // their originals do; copied channel items find their channel by title.
    std::unique_ptr<QMenu> copyDockMenu();
    // What opening the main menu does: names the Show/Hide item, refreshes the now-playing items.
    void menuWillOpen();

signals:
    void toggleWindowRequested();
    void preferencesRequested();
    void aboutRequested();
    void checkForUpdatesRequested();
    void quitRequested();
    // The main menu, or the tray host's menu built from it, is about to open.
    void menuOpened();
    // Only while there is a current track to share.
    void shareRequested(ui::OVMenuController::ShareService service);

private:
    void initializeMenus();
    void initializeChannelMenuItems(QMenu &menu);
    void addChannelItem(QMenu &menu, Douban::Channel *channel);
    std::unique_ptr<QMenu> copyMenu(const QMenu &menu);
    bool isChannelItem(const QAction *item) const;
    void updateNowPlayingItems();
    void share(ShareService service);

    app::PlaybackActions &actions_;         // outlives the controller
    engine::PlaybackHost &host_;            // outlives the controller
    DoubanClient &client_;                  // outlives the controller
    platform::NotificationCenter &center_;  // outlives the controller
    QPointer<const QWidget> window_;

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> rightMenu_;
    std::unique_ptr<QMenu> panelMenu_;
    // Items of menu_, owned by it.
    QAction *playPauseItem_ = nullptr;
    QAction *nowPlayingHeaderItem_ = nullptr;
    QAction *nowPlayingTrackItem_ = nullptr;
    QAction *nowPlayingArtistItem_ = nullptr;
    QAction *toggleWindowItem_ = nullptr;
    // Every channel item of the main and panel menus, in the order they were made, with the
    // channel it stands for (owned by the client's catalog).
    std::vector<std::pair<const QAction *, Douban::Channel *>> channelItems_;
};

}  // namespace ui
