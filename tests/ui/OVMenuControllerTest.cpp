/*
 * Exercises OVMenuController over a real PlaybackActions, host and client. It checks the exact
 * lines of the main, right and panel menus, how the top items change while a track plays, which
 * catalog index each channel item posts, and how the taskbar copy is built. Two observers on the
 * default NotificationCenter record into posts_. Each play/pause post is stored with the host
 * state and the first menu item at that moment, so tests can tell whether the menu changed before
 * the post went out. Each channel post is stored with its index.
 */
#include "ui/OVMenuController.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Station.h"
#include "app/NotificationNames.h"
#include "app/PlaybackActions.h"
#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"
#include "platform/FileKeychain.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "support/MainLoop.h"
#include "support/StationEngineTest.h"
#include "support/TemporaryFolder.h"

// The menus over the real host and client, against the station with its catalog of two channels.
namespace {

using namespace std::chrono_literals;
using testsupport::runMainFor;
using testsupport::runMainUntil;

// A menu as the user reads it: one line per item, hidden items marked, submenus indented,
// separators as "---", shortcuts after a tab.
void describe(const QMenu &menu, std::vector<std::string> &lines, const std::string &indent = "") {
    // Builds one line per action. A hidden item gets a "(hidden) " prefix, a separator is "---",
    // any other item is its raw text, and a shortcut follows after a tab. A submenu's items follow
    // their item, indented by four more spaces. A hidden item with empty text comes out as
    // "(hidden) ".
    for (const QAction *item : menu.actions()) {
        std::string line = indent;
        if (!item->isVisible()) {
            line += "(hidden) ";
        }
        if (item->isSeparator()) {
            line += "---";
        } else {
            line += item->text().toStdString();
        }
        if (!item->shortcut().isEmpty()) {
            line += "\t" + item->shortcut().toString().toStdString();
        }
        lines.push_back(line);
        if (item->menu()) {
            describe(*item->menu(), lines, indent + "    ");
        }
    }
}

// Convenience overload that starts at the top level with no indent.
std::vector<std::string> describe(const QMenu &menu) {
    std::vector<std::string> lines;
    describe(menu, lines);
    return lines;
}

// The first item titled `title`, at any depth.
QAction *findItem(const QMenu &menu, const QString &title) {
    // Depth-first, each item checked before its submenu, so the first match in menu order wins.
    // Titles are compared raw, so an "&" in a title must be written "&&".
    for (QAction *item : menu.actions()) {
        if (item->text() == title) {
            return item;
        }
        if (item->menu()) {
            if (QAction *found = findItem(*item->menu(), title)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The channel items as the catalog gives them: the two personal channels, the built-in public
// channels in their sub-category submenus, and the station's one category whose sub-categories
// each hold one channel, so its channels stand directly in its submenu.
const std::vector<std::string> kChannelLines = {
    "私人兆赫",           "红心兆赫",     "公共兆赫",     "    地区 && 语言", "        华语",
    "        欧美",       "        粤语", "        法语", "        日语",     "        韩语",
    "    流派",           "        民谣", "        摇滚", "        爵士",     "        古典",
    "        轻音乐",     "        电子", "        R&&B", "        说唱",     "        电影原声",
    "    年代",           "        七零", "        八零", "        九零",     "    特辑",
    "        女声",       "        动漫", "        咖啡", "        新歌",     "        小清新",
    "        豆瓣音乐人", "        Easy", "        91.1", "Station",          "    Tones A",
    "    Tones B",
};

class OVMenuControllerTest : public testsupport::StationEngineTest {
protected:
    OVMenuControllerTest() : StationEngineTest(Catalog::Station) {
        // The menus are built over the actions, and the destructor frees them in reverse order.
        actions_ = std::make_unique<app::PlaybackActions>(*host_, *client_);
        menus_ = std::make_unique<ui::OVMenuController>(*actions_, *host_, *client_);
        platform::NotificationCenter::defaultCenter().addObserver(
            this, app::kPlayPauseDidTrigger, [this](const platform::NotificationCenter::Object &) {
                posts_.push_back(std::string("play/pause while ") +
                                 (host_->isPlaying() ? "playing" : "paused") + ", menu says " +
                                 menus_->menu()->actions().at(0)->text().toStdString());
            });
        platform::NotificationCenter::defaultCenter().addObserver(
            this, app::kMenuChannelSelectionDidTrigger,
            [this](const platform::NotificationCenter::Object &object) {
                // Channel posts carry an int64_t in the object; std::get throws if another type
                // arrives.
                posts_.push_back("channel " + std::to_string(std::get<int64_t>(object)));
            });
    }
    ~OVMenuControllerTest() override {
        // Observers are removed before the members their callbacks read are destroyed.
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        menus_.reset();
        actions_.reset();
    }

    // Counts only playlist requests among everything the station recorded.
    size_t playlistRequests() const {
        size_t count = 0;
        for (const station::RecordedRequest &request : station_->requests()) {
            count += request.path == "/j/mine/playlist";
        }
        return count;
    }
    // Runs the main menu's item titled `title`.
    void choose(const QString &title) {
        // ASSERT_NE only returns from choose(); the calling test goes on and fails on a later
        // expectation.
        QAction *item = findItem(*menus_->menu(), title);
        ASSERT_NE(item, nullptr) << title.toStdString();
        item->trigger();
    }

    std::unique_ptr<app::PlaybackActions> actions_;
    std::unique_ptr<ui::OVMenuController> menus_;
    std::vector<std::string> posts_;
};

TEST_F(OVMenuControllerTest, MenusBeforeAnythingPlays) {
    // Before playback the top item is "Play". The three now-playing items are hidden, and the two
    // track lines are empty.
    std::vector<std::string> expected = {"Play",      "Next",      "(hidden) Now Playing",
                                         "(hidden) ", "(hidden) ", "---"};
    expected.insert(expected.end(), kChannelLines.begin(), kChannelLines.end());
    expected.insert(expected.end(),
                    {"---", "Show Orvella", "Preferences...\tCtrl+,", "Quit Orvella\tCtrl+Q"});
    EXPECT_EQ(describe(*menus_->menu()), expected);

    // The right menu holds only the two application items.
    EXPECT_EQ(describe(*menus_->rightMenu()),
              (std::vector<std::string>{"About Orvella", "Check for Updates..."}));

    // The panel menu has the share items, then the same channel lines, with no playback controls.
    expected = {"Share to Twitter", "Share to Facebook", "Share to Weibo", "---"};
    expected.insert(expected.end(), kChannelLines.begin(), kChannelLines.end());
    EXPECT_EQ(describe(*menus_->panelMenu()), expected);
}

TEST_F(OVMenuControllerTest, WhilePlayingTheMainMenuShowsTheTrackInSmallerGreyedLines) {
    choose("Play");
    ASSERT_TRUE(runMainUntil([&] { return host_->currentTrack() != nullptr; }));
    const Douban::Track *track = host_->currentTrack();
    std::vector<std::string> lines = describe(*menus_->menu());
    // Only the first six lines matter: the two controls, three now-playing lines and the
    // separator.
    lines.resize(6);
    // Track lines get a two-space indent and every '&' doubled, because Qt reads a single '&' in
    // menu text as a mnemonic marker.
    EXPECT_EQ(lines, (std::vector<std::string>{"Pause", "Next", "Now Playing",
                                               "  " + QString::fromUtf8(track->title.cString())
                                                          .replace('&', QLatin1String("&&"))
                                                          .toStdString(),
                                               "  " + QString::fromUtf8(track->artist.cString())
                                                          .replace('&', QLatin1String("&&"))
                                                          .toStdString(),
                                               "---"}));
    const QList<QAction *> items = menus_->menu()->actions();
    // Indexes 2 to 4 are the now-playing items. Each must be disabled and in a smaller font than
    // the menu.
    for (int i = 2; i < 5; ++i) {
        EXPECT_FALSE(items[i]->isEnabled()) << i;
        EXPECT_LT(items[i]->font().pointSizeF(), menus_->menu()->font().pointSizeF()) << i;
    }

    // Pausing names the item "Play" and hides the track lines before anyone hears of it.
    choose("Pause");
    // The first line comes from choosing "Play" earlier: at post time the host was already playing
    // and the item already read "Pause". The second, from "Pause", shows the same order in
    // reverse.
    EXPECT_EQ(posts_, (std::vector<std::string>{"play/pause while playing, menu says Pause",
                                                "play/pause while paused, menu says Play"}));
    // items still holds the QActions captured while playing, so these are the same now-playing
    // items, now hidden.
    for (int i = 2; i < 5; ++i) {
        EXPECT_FALSE(items[i]->isVisible()) << i;
    }
}

TEST_F(OVMenuControllerTest, NextWithoutATrackDoesNothing) {
    // With no track, "Next" sends no request, posts nothing and leaves the host Stopped.
    choose("Next");
    runMainFor(300ms);
    EXPECT_EQ(playlistRequests(), 0u);
    EXPECT_TRUE(posts_.empty());
    EXPECT_EQ(host_->state(), engine::PlaybackHost::State::Stopped);
}

TEST_F(OVMenuControllerTest, ChannelItemsPostTheirCatalogIndexAndCopiesAreFoundByTitle) {
    const DoubanClient::ChannelList &channels = client_->channels();
    // Catalog position of the first channel named name, or −1 if none is.
    auto indexOf = [&](const char *name) {
        for (int32_t i = 0; i < channels.count(); ++i) {
            if (std::string(channels.at(i)->name.cString()) == name) {
                return static_cast<int64_t>(i);
            }
        }
        return int64_t{-1};
    };
    choose("Tones B");
    // The menu title doubles the '&'; the catalog name is "R&B".
    choose("R&&B");
    // This personal channel is catalog index 1.
    choose("红心兆赫");
    // The panel menu's items are channel items of their own.
    findItem(*menus_->panelMenu(), "Tones A")->trigger();
    // A copy of an item (the taskbar menu's) is matched by title; an unknown title by nothing.
    QAction copy("七零");
    // channelAction accepts an action from outside the menus and matches it by title. "Tones C"
    // matches nothing, so it posts −1.
    menus_->channelAction(&copy);
    QAction unknown("Tones C");
    menus_->channelAction(&unknown);
    EXPECT_EQ(posts_, (std::vector<std::string>{
                          "channel " + std::to_string(indexOf("Tones B")),
                          "channel " + std::to_string(indexOf("R&B")),
                          "channel 1",
                          "channel " + std::to_string(indexOf("Tones A")),
                          "channel " + std::to_string(indexOf("七零")),
                          "channel -1",
                      }));
    // The station's channels come after the two personal ones, so their indexes are at least 2.
    EXPECT_GE(indexOf("Tones B"), 2);
    // Choosing posts only; the delegate switches.
    EXPECT_EQ(playlistRequests(), 0u);
}

TEST_F(OVMenuControllerTest, TheTaskbarCopyDropsHiddenItemsAtEveryDepthAndTheLastFour) {
    // Hidden deep inside a submenu, as the now-playing items are at the top.
    findItem(*menus_->menu(), "Tones A")->setVisible(false);
    // The copy drops hidden items at every depth, here the three now-playing items and "Tones A".
    // It also drops the last four items: the separator, "Show Orvella", Preferences and Quit.
    std::unique_ptr<QMenu> copy = menus_->copyDockMenu();
    std::vector<std::string> expected = {"Play", "Next", "---"};
    for (const std::string &line : kChannelLines) {
        if (line != "    Tones A") {
            expected.push_back(line);
        }
    }
    EXPECT_EQ(describe(*copy), expected);

    // Copied items do what their originals do; a copied channel is found by its title.
    findItem(*copy, "Tones B")->trigger();
    // The copied "Play" starts the host just as the original does.
    findItem(*copy, "Play")->trigger();
    EXPECT_TRUE(host_->isPlaying());
    ASSERT_TRUE(runMainUntil([&] { return host_->currentTrack() != nullptr; }));
    // The copied "Tones B" posts the same index that channelIndexForItem gives for the original
    // item.
    EXPECT_EQ(posts_[0], "channel " + std::to_string(menus_->channelIndexForItem(
                                          findItem(*menus_->menu(), "Tones B"))));
    // The second post comes from the copied "Play", after the menu already reads "Pause".
    EXPECT_EQ(posts_[1], "play/pause while playing, menu says Pause");

    // While playing the track lines are there to copy.
    copy = menus_->copyDockMenu();
    const std::vector<std::string> lines = describe(*copy);
    ASSERT_GT(lines.size(), 2u);
    // While playing, the now-playing items are visible, so they survive into the copy at position
    // 2.
    EXPECT_EQ(lines[2], "Now Playing");
}

TEST_F(OVMenuControllerTest, TheToggleItemNamesWhatItWillDoWhenTheMenuOpens) {
    // menuWillOpen names the toggle from the window's visibility: a hidden window gives "Show
    // Orvella" and a shown one gives "Hide Orvella".
    QWidget window;
    menus_->setWindow(&window);
    menus_->menuWillOpen();
    EXPECT_NE(findItem(*menus_->menu(), "Show Orvella"), nullptr);
    window.show();
    menus_->menuWillOpen();
    EXPECT_NE(findItem(*menus_->menu(), "Hide Orvella"), nullptr);
}

}  // namespace
