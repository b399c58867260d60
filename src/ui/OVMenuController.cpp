/*
 * Builds the main, right and panel menus once from the client's channel catalog and routes their
 * items. Playback items call the shared actions, window and application items emit signals, and
 * channel items post the channel's catalog index. Each channel item is recorded with its channel
 * in channelItems_, which channelIndexForItem() searches, falling back to the title for copies
 * made by copyDockMenu(). The Play/Pause title and now-playing lines are refreshed when the main
 * menu opens and on the two observed playback notifications.
 */
#include "ui/OVMenuController.h"

#include <algorithm>

#include <QAction>
#include <QFont>
#include <QKeySequence>
#include <QMenu>
#include <QString>
#include <QWidget>

#include "app/NotificationNames.h"
#include "app/PlaybackActions.h"
#include "douban/Channel.h"
#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"

namespace ui {

namespace {

// The taskbar's copy of the main menu leaves out its trailing separator and the Show/Hide,
// Preferences and Quit items.
constexpr qsizetype kDockMenuDroppedItems = 4;

// Menu texts mark their mnemonic with "&": a name such as "R&B" must show as written.
QString plainTitle(const char *utf8) {
    // Example: "R&B" becomes "R&&B", which the menu draws as R&B.
    return QString::fromUtf8(utf8).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString indented(const XString &text) {
    // Two leading spaces set the track and artist lines in under the Now Playing header.
    return QLatin1String("  ") + plainTitle(text.cString());
}

}  // namespace

OVMenuController::OVMenuController(app::PlaybackActions &actions, engine::PlaybackHost &host,
                                   DoubanClient &client, platform::NotificationCenter &center,
                                   QObject *parent)
    : QObject(parent), actions_(actions), host_(host), client_(client), center_(center) {
    // The menus must exist before the observers are added, because their callbacks change items
    // these menus hold.
    initializeMenus();
    center_.addObserver(
        this, app::kPlayPauseDidTrigger,
        [this](const platform::NotificationCenter::Object &) { updateNowPlayingItems(); });
    center_.addObserver(
        this, app::kPlaybackHostTrackWillPlayNotification,
        [this](const platform::NotificationCenter::Object &) { updateNowPlayingItems(); });
}

OVMenuController::~OVMenuController() {
    center_.removeObserver(this);
}

void OVMenuController::setWindow(const QWidget *window) {
    window_ = window;
}

void OVMenuController::initializeMenus() {
    menu_ = std::make_unique<QMenu>();
    playPauseItem_ = menu_->addAction(tr("Play"), this, [this] { actions_.playPause(); });
    menu_->addAction(tr("Next"), this, [this] { actions_.next(); });
    // The now-playing lines have no action, so they show disabled; their type is a step smaller
    // than the menu's, as the desktop's own secondary menu text is.
    QFont nowPlayingFont = menu_->font();
    // Scales by 12/14: a 14-point menu font gives 12-point now-playing lines.
    nowPlayingFont.setPointSizeF(nowPlayingFont.pointSizeF() * 12.0 / 14.0);
    nowPlayingHeaderItem_ = menu_->addAction(tr("Now Playing"));
    nowPlayingTrackItem_ = menu_->addAction(QString());
    nowPlayingArtistItem_ = menu_->addAction(QString());
    for (QAction *item : {nowPlayingHeaderItem_, nowPlayingTrackItem_, nowPlayingArtistItem_}) {
        item->setEnabled(false);
        item->setFont(nowPlayingFont);
        item->setVisible(false);
    }
    menu_->addSeparator();
    // Each call makes fresh actions for the same channels, so the main and panel menus hold
    // separate items, both recorded in channelItems_.
    initializeChannelMenuItems(*menu_);
    menu_->addSeparator();
    toggleWindowItem_ =
        menu_->addAction(tr("Show Orvella"), this, [this] { emit toggleWindowRequested(); });
    QAction *preferences =
        menu_->addAction(tr("Preferences..."), this, [this] { emit preferencesRequested(); });
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QAction *quit = menu_->addAction(tr("Quit Orvella"), this, [this] { emit quitRequested(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(menu_.get(), &QMenu::aboutToShow, this, &OVMenuController::menuWillOpen);

    rightMenu_ = std::make_unique<QMenu>();
    rightMenu_->addAction(tr("About Orvella"), this, [this] { emit aboutRequested(); });
    rightMenu_->addAction(tr("Check for Updates..."), this,
                          [this] { emit checkForUpdatesRequested(); });

    panelMenu_ = std::make_unique<QMenu>();
    panelMenu_->addAction(tr("Share to Twitter"), this, [this] { share(ShareService::Twitter); });
    panelMenu_->addAction(tr("Share to Facebook"), this, [this] { share(ShareService::Facebook); });
    panelMenu_->addAction(tr("Share to Weibo"), this, [this] { share(ShareService::Weibo); });
    panelMenu_->addSeparator();
    initializeChannelMenuItems(*panelMenu_);
}

void OVMenuController::initializeChannelMenuItems(QMenu &menu) {
    const DoubanClient::ChannelList &channels = client_.channels();
    const DoubanClient::Categories &categories = client_.categories();
    // The first category is the two personal channels, which stand at the top on their own.
    for (int32_t i = 0; i < 2 && i < channels.count(); ++i) {
        addChannelItem(menu, channels.at(i));
    }
    for (int32_t c = 1; c < categories.count(); ++c) {
        const DoubanClient::Category &category = categories[c];
        // The submenu title comes from the first channel of the first subcategory, so the whole
        // category is skipped when that subcategory is empty, even if later ones are not.
        if (category.count() == 0 || category[0].count() == 0) {
            continue;
        }
        QMenu *categoryMenu = menu.addMenu(plainTitle(category[0].at(0)->category.cString()));
        for (int32_t s = 0; s < category.count(); ++s) {
            const DoubanClient::Subcategory &subcategory = category[s];
            if (subcategory.count() == 0) {
                continue;
            }
            // A one-channel subcategory goes straight into the category menu; larger ones get a
            // submenu titled by their first channel's subcategory.
            if (subcategory.count() == 1) {
                addChannelItem(*categoryMenu, subcategory.at(0));
                continue;
            }
            QMenu *subcategoryMenu =
                categoryMenu->addMenu(plainTitle(subcategory.at(0)->subCategory.cString()));
            for (int32_t k = 0; k < subcategory.count(); ++k) {
                addChannelItem(*subcategoryMenu, subcategory.at(k));
            }
        }
    }
}

void OVMenuController::addChannelItem(QMenu &menu, Douban::Channel *channel) {
    QAction *item = menu.addAction(plainTitle(channel->name.cString()));
    // Captures the item, not the channel, so the channel is looked up through channelItems_ when
    // triggered.
    connect(item, &QAction::triggered, this, [this, item] { channelAction(item); });
    channelItems_.emplace_back(item, channel);
}

std::unique_ptr<QMenu> OVMenuController::copyDockMenu() {
    std::unique_ptr<QMenu> copy = copyMenu(*menu_);
    const QList<QAction *> items = copy->actions();
    // The max with 0 keeps the start in range for a copy of fewer than four items; with 10 visible
    // items, items 6 to 9 go.
    for (qsizetype i = std::max<qsizetype>(0, items.size() - kDockMenuDroppedItems);
         i < items.size(); ++i) {
        copy->removeAction(items[i]);
        delete items[i];
    }
    return copy;
}

std::unique_ptr<QMenu> OVMenuController::copyMenu(const QMenu &menu) {
    auto copy = std::make_unique<QMenu>(menu.title());
    for (QAction *item : menu.actions()) {
        // Submenus recurse through here, so hidden items, such as the now-playing lines while
        // nothing plays, are dropped at every depth.
        if (!item->isVisible()) {
            continue;
        }
        if (item->isSeparator()) {
            copy->addSeparator();
            continue;
        }
        QAction *copied = copy->addAction(item->text());
        copied->setShortcut(item->shortcut());
        copied->setFont(item->font());
        copied->setEnabled(item->isEnabled());
        if (item->menu()) {
            // Owned by the copied item's menu, like the original's.
            QMenu *submenu = copyMenu(*item->menu()).release();
            // Passing its own window flags keeps the submenu a popup while the copy becomes its
            // parent.
            submenu->setParent(copy.get(), submenu->windowFlags());
            copied->setMenu(submenu);
        } else if (isChannelItem(item)) {
            // The copy is not in channelItems_, so channelIndexForItem() will match it by title.
            connect(copied, &QAction::triggered, this, [this, copied] { channelAction(copied); });
        } else {
            connect(copied, &QAction::triggered, item, &QAction::trigger);
        }
    }
    return copy;
}

bool OVMenuController::isChannelItem(const QAction *item) const {
    return std::any_of(channelItems_.begin(), channelItems_.end(),
                       [item](const auto &entry) { return entry.first == item; });
}

int OVMenuController::channelIndexForItem(const QAction *item) const {
    if (!item) {
        return -1;
    }
    Douban::Channel *channel = nullptr;
    for (const auto &[made, madeFor] : channelItems_) {
        if (made == item) {
            channel = madeFor;
            break;
        }
    }
    if (!channel) {
        // A copy carries the escaped title of its original, so it is compared with plainTitle();
        // when two channels share a name, the first recorded one wins.
        const QString title = item->text();
        for (const auto &[made, madeFor] : channelItems_) {
            if (plainTitle(madeFor->name.cString()) == title) {
                channel = madeFor;
                break;
            }
        }
    }
    const DoubanClient::ChannelList &channels = client_.channels();
    // The channel is turned into its position in the current catalog; one no longer listed gives
    // -1.
    for (int32_t i = 0; channel && i < channels.count(); ++i) {
        if (channels.at(i) == channel) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void OVMenuController::channelAction(const QAction *item) {
    if (!item) {
        return;
    }
    center_.post(app::kMenuChannelSelectionDidTrigger,
                 static_cast<int64_t>(channelIndexForItem(item)));
}

void OVMenuController::menuWillOpen() {
    // A null or destroyed window counts as hidden, so the item reads Show.
    toggleWindowItem_->setText(window_ && window_->isVisible() ? tr("Hide Orvella")
                                                               : tr("Show Orvella"));
    updateNowPlayingItems();
    emit menuOpened();
}

void OVMenuController::updateNowPlayingItems() {
    // A paused host shows no now-playing lines even when it still has a current track.
    Douban::Track *track = host_.isPlaying() ? host_.currentTrack() : nullptr;
    playPauseItem_->setText(host_.isPlaying() ? tr("Pause") : tr("Play"));
    if (track) {
        nowPlayingTrackItem_->setText(indented(track->title));
        nowPlayingArtistItem_->setText(indented(track->artist));
    }
    for (QAction *item : {nowPlayingHeaderItem_, nowPlayingTrackItem_, nowPlayingArtistItem_}) {
        item->setVisible(track != nullptr);
    }
}

void OVMenuController::share(ShareService service) {
    // Tests for a current track rather than isPlaying(), so sharing also works while paused.
    if (host_.currentTrack()) {
        emit shareRequested(service);
    }
}

}  // namespace ui
