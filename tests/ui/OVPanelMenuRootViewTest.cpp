#include "ui/OVPanelMenuRootView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Form.h"
#include "ManualFrameClock.h"
#include "Station.h"
#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "support/MainLoop.h"
#include "support/StationEngineTest.h"
#include "support/TemporaryFolder.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UINSView.h"
#include "toolkit/UITimerFrameClock.h"
#include "ui/OVAppDelegate.h"
#include "ui/OVCategoryTableView.h"
#include "ui/OVChannelTableView.h"
#include "ui/OVSubCategoryTableView.h"
#include "ui/OVTableViewCell.h"

// The channel browser alone in a window view of the panel's size, over the real client with the
// built-in catalog and the station's category ("Station": Tones A, Tones B). Animations run on a
// clock the tests move by hand.
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr double kPanelWidth = 202;
constexpr double kPanelHeight = 263;
constexpr double kBrowserHeight = kPanelHeight - 35;

class OVPanelMenuRootViewTest : public testsupport::StationEngineTest {
protected:
    OVPanelMenuRootViewTest() : StationEngineTest(Catalog::Station) {
        auto clock = std::make_unique<ManualFrameClock>();
        clock_ = clock.get();
        UIAnimationDriver::shared().setClock(std::move(clock));
        nsView_ = std::make_unique<UINSView>();
        nsView_->resize(static_cast<int>(kPanelWidth), static_cast<int>(kPanelHeight));
        auto panel = std::make_unique<UIView>();
        browser_ = panel->addSubview(std::make_unique<ui::OVPanelMenuRootView>(
            QRectF(0, 0, kPanelWidth, kBrowserHeight), *client_, center()));
        nsView_->setRootView(std::move(panel));
        center().addObserver(
            this, app::kMenuChannelSelectionDidTrigger,
            [this](const platform::NotificationCenter::Object &object) {
                const int64_t index = std::get<int64_t>(object);
                posts_.push_back("select " + std::string(index < 0
                                                             ? "none"
                                                             : catalog_->channels()
                                                                   .at(static_cast<int32_t>(index))
                                                                   ->name.cString()));
            });
        center().addObserver(
            this, app::kSubMenuToggleShouldDismissMenuNotification,
            [this](const platform::NotificationCenter::Object &) { posts_.push_back("dismiss"); });
    }
    ~OVPanelMenuRootViewTest() override {
        center().removeObserver(this);
        nsView_.reset();
        UIAnimationDriver::shared().setClock(std::make_unique<UITimerFrameClock>());
    }

    static platform::NotificationCenter &center() {
        return platform::NotificationCenter::defaultCenter();
    }

    Douban::Channel *channelNamed(const std::string &name) const {
        const DoubanClient::ChannelList &channels = client_->channels();
        for (int32_t i = 0; i < channels.count(); ++i) {
            if (name == channels.at(i)->name.cString()) {
                return channels.at(i);
            }
        }
        ADD_FAILURE() << "no channel " << name;
        return nullptr;
    }
    void play(const std::string &name) { client_->setCurrentChannel(channelNamed(name)); }

    // Lets every animation end and every block queued for the next run-loop turn run.
    void settle() {
        clock_->run(1.0);
        platform::RunLoop::main().runOnce(0ms);
        nsView_->commit();
    }
    ui::OVTableView &top() const { return *browser_->levels().back(); }

    // The stack as the user sees it: the category level, then the category or sub-category each
    // lower level lists.
    Lines stack() const {
        Lines levels;
        for (ui::OVTableView *level : browser_->levels()) {
            if (level == &browser_->categoryTableView()) {
                levels.push_back("categories");
            } else if (level == &browser_->subCategoryTableView()) {
                const DoubanClient::Category *list =
                    browser_->subCategoryTableView().subCategoryList();
                levels.push_back((*list)[0].at(0)->category.cString());
            } else {
                levels.push_back(
                    browser_->channelTableView().channelList()->at(0)->subCategory.cString());
            }
        }
        return levels;
    }

    // Each row on show of a table: its text, "+" when it leads further, "~" while it plays.
    static Lines rows(ui::OVTableView &table) {
        Lines lines;
        for (int row = 0; row < table.numberOfRowsInSection(0); ++row) {
            auto *cell = static_cast<ui::OVTableViewCell *>(
                table.cellForRowAtIndexPath(UIIndexPath::indexPathForRow(row, 0)));
            if (!cell) {
                continue;
            }
            lines.push_back(cell->text().toStdString() + (cell->leadsFurther() ? " +" : "") +
                            (cell->showsNowPlaying() ? " ~" : ""));
        }
        return lines;
    }

    // Widget coordinates run down from the top; row r of a level is at its top + 27 r.
    static QPointF rowPoint(int row) {
        return {60, kPanelHeight - kBrowserHeight + ui::OVTableViewCell::kRowHeight * row + 13};
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, nsView_->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(nsView_.get(), &event);
    }
    void hover(int row) {
        // What the window would have laid out before the pointer got there.
        nsView_->commit();
        mouse(QEvent::MouseMove, rowPoint(row), Qt::NoButton, Qt::NoButton);
    }
    void click(int row) {
        hover(row);
        mouse(QEvent::MouseButtonPress, rowPoint(row), Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, rowPoint(row), Qt::LeftButton, Qt::NoButton);
    }
    // A two-finger swipe across the level on show, `dx` points to the right in all.
    void swipe(int dx) {
        nsView_->commit();
        const QPointF at = rowPoint(2);
        for (auto [phase, step] : {std::pair{Qt::ScrollBegin, 0},
                                   {Qt::ScrollUpdate, dx / 2},
                                   {Qt::ScrollUpdate, dx - dx / 2},
                                   {Qt::ScrollEnd, 0}}) {
            QWheelEvent event(at, nsView_->mapToGlobal(at), QPoint(step, 1), QPoint(), Qt::NoButton,
                              Qt::NoModifier, phase, false);
            QApplication::sendEvent(nsView_.get(), &event);
        }
    }
    void key(int code) {
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
        QApplication::sendEvent(nsView_.get(), &event);
    }

    // "main" and "sub" are the banner's texts; "row N" clicks row N of the level on show.
    void perform(const Lines &steps) {
        for (const std::string &step : steps) {
            if (step == "main") {
                browser_->mainChannelAction();
            } else if (step == "sub") {
                browser_->subChannelAction();
            } else {
                click(std::stoi(step.substr(4)));
            }
            settle();
        }
    }

    // Back to the first level, then closed.
    void closeWithMainText() {
        for (int press = 0; press < 2 && browser_->isShown(); ++press) {
            perform({"main"});
        }
        ASSERT_FALSE(browser_->isShown());
    }

    ManualFrameClock *clock_ = nullptr;
    std::unique_ptr<UINSView> nsView_;
    ui::OVPanelMenuRootView *browser_ = nullptr;
    Lines posts_;
    // Whose catalog the posted indices are read in.
    DoubanClient *catalog_ = client_.get();
};

TEST_F(OVPanelMenuRootViewTest, ShortListsArePaddedWithFillerRowsAndOnlyFullOnesScroll) {
    // Nine 27-point rows reach below the 228-point level, so nine items or more scroll.
    struct Case {
        Lines steps;
        Lines shown;
        bool scrolls;
    };
    const std::vector<Case> cases = {
        {{"main"},
         {"私人兆赫", "红心兆赫", "公共兆赫 + ~", "Station +", "", "", "", "", ""},
         false},
        {{"main", "row 2"},
         {"地区 & 语言 + ~", "流派 +", "年代 +", "特辑 +", "", "", "", "", ""},
         false},
        {{"main", "row 2", "row 0"},
         {"华语 ~", "欧美", "粤语", "法语", "日语", "韩语", "", "", ""},
         false},
        {{"main", "row 2", "row 1"},
         {"民谣", "摇滚", "爵士", "古典", "轻音乐", "电子", "R&B", "说唱", "电影原声"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps.back());
        perform(c.steps);
        EXPECT_EQ(rows(top()), c.shown);
        EXPECT_EQ(top().isScrollEnabled(), c.scrolls);
        EXPECT_EQ(top().verticalScrollIndicatorVisibility(), c.scrolls ? 3 : 0);
        // Up with nothing selected takes the last row in sight: a filler row is refused.
        key(Qt::Key_Up);
        EXPECT_EQ(top().indexPathForSelectedRow().has_value(), c.scrolls);
        closeWithMainText();
    }
}

TEST_F(OVPanelMenuRootViewTest, AClickOnAFillerRowDismissesTheBrowser) {
    perform({"main", "row 2", "row 0"});
    ASSERT_TRUE(browser_->isShown());
    posts_.clear();
    click(7);
    EXPECT_EQ(posts_, Lines{"dismiss"});
    EXPECT_FALSE(browser_->isShown());
    EXPECT_FALSE(top().indexPathForSelectedRow());
}

TEST_F(OVPanelMenuRootViewTest, ACatalogCategoryWithoutUsableChannelsGetsNoRow) {
    const std::string path = folder_ / "sparse-channels.json";
    TemporaryFolder::write(path, R"({"timestamp": 1, "categories": [
            {"name": "Empty", "channels": []},
            {"name": "Broken", "channels": [{"id": "7", "name": "Seven"}]},
            {"name": "Jazz Club", "channels": [{"id": 301, "name": "Late"}]}]})");
    DoubanClient client(preferences_, keychain_, path);
    auto panel = std::make_unique<UIView>();
    browser_ = panel->addSubview(std::make_unique<ui::OVPanelMenuRootView>(
        QRectF(0, 0, kPanelWidth, kBrowserHeight), client, center()));
    nsView_->setRootView(std::move(panel));
    catalog_ = &client;

    perform({"main"});
    EXPECT_EQ(rows(top()),
              (Lines{"私人兆赫", "红心兆赫", "公共兆赫 + ~", "Jazz Club +", "", "", "", "", ""}));
    posts_.clear();
    perform({"row 3", "row 0"});
    EXPECT_EQ(posts_, (Lines{"select Late", "dismiss"}));
    nsView_.reset();
}

TEST_F(OVPanelMenuRootViewTest, ChoosingTheCurrentChannelPostsAndDismissesButChangesNothingElse) {
    // Stands in for the panel's switch, which runs after the browser's observers.
    center().addObserver(this, app::kMenuChannelSelectionDidTrigger,
                         [this](const platform::NotificationCenter::Object &object) {
                             client_->setCurrentChannel(client_->channels().at(
                                 static_cast<int32_t>(std::get<int64_t>(object))));
                         });
    play("华语");
    perform({"sub"});
    ASSERT_EQ(stack(), (Lines{"categories", "公共兆赫", "地区 & 语言"}));
    const Lines before = rows(top());

    posts_.clear();
    click(0);
    EXPECT_EQ(posts_, (Lines{"select 华语", "dismiss"}));
    EXPECT_FALSE(browser_->isShown());
    settle();
    EXPECT_EQ(client_->currentChannel(), channelNamed("华语"));
    EXPECT_EQ(stack(), (Lines{"categories", "公共兆赫", "地区 & 语言"}));
    EXPECT_EQ(rows(top()), before);

    // Another channel moves the marks, on the next turn of the run loop.
    perform({"sub"});
    posts_.clear();
    click(1);
    EXPECT_EQ(posts_, (Lines{"select 欧美", "dismiss"}));
    EXPECT_EQ(rows(top())[0], "华语 ~");
    platform::RunLoop::main().runOnce(0ms);
    EXPECT_EQ(rows(top())[0], "华语");
    EXPECT_EQ(rows(top())[1], "欧美 ~");
}

TEST_F(OVPanelMenuRootViewTest, TheSubChannelTextOpensThePlayingChannelsOwnLevel) {
    struct Case {
        const char *playing;
        Lines steps;
        Lines stack;
        bool shown;
    };
    const Lines publicChannel = {"categories", "公共兆赫", "地区 & 语言"};
    const Lines catalogChannel = {"categories", "Station"};
    const std::vector<Case> cases = {
        // Closed: opened at the channel's level.
        {"私人兆赫", {"sub"}, {"categories"}, true},
        {"红心兆赫", {"sub"}, {"categories"}, true},
        {"华语", {"sub"}, publicChannel, true},
        {"Tones A", {"sub"}, catalogChannel, true},
        // Open on a personal channel: closes.
        {"私人兆赫", {"main", "sub"}, {"categories"}, false},
        {"红心兆赫", {"main", "row 2", "sub"}, {"categories", "公共兆赫"}, false},
        // Open, a channel with a sub-category level.
        {"华语", {"main", "sub"}, publicChannel, true},
        {"华语", {"main", "row 2", "sub"}, publicChannel, true},
        {"华语", {"main", "row 3", "sub"}, publicChannel, true},
        {"华语", {"main", "row 2", "row 1", "sub"}, publicChannel, true},
        {"华语", {"main", "row 2", "row 0", "sub"}, publicChannel, false},
        // Open, a channel that is its own sub-category.
        {"Tones A", {"main", "sub"}, catalogChannel, true},
        {"Tones A", {"main", "row 2", "sub"}, catalogChannel, true},
        {"Tones A", {"main", "row 3", "sub"}, catalogChannel, false},
        {"Tones A", {"main", "row 2", "row 0", "sub"}, catalogChannel, true},
    };
    for (const Case &c : cases) {
        std::string trace = c.playing;
        for (const std::string &step : c.steps) {
            trace += ", " + step;
        }
        SCOPED_TRACE(trace);
        play(c.playing);
        perform(c.steps);
        EXPECT_EQ(stack(), c.stack);
        EXPECT_EQ(browser_->isShown(), c.shown);
        if (c.shown) {
            EXPECT_EQ(nsView_->firstResponder(), &top());
        }
        closeWithMainText();
    }
}

TEST_F(OVPanelMenuRootViewTest, KeysAndSwipesGoBackALevelAndCloseTheBrowserFromTheFirst) {
    play("华语");
    perform({"sub"});
    const std::vector<std::pair<Lines, bool>> afterEachPress = {
        {{"categories", "公共兆赫"}, true},
        {{"categories"}, true},
        {{"categories"}, false},
    };
    for (const auto &[levels, shown] : afterEachPress) {
        key(Qt::Key_Left);
        settle();
        EXPECT_EQ(stack(), levels);
        EXPECT_EQ(browser_->isShown(), shown);
    }
    // Keys no longer reach a closed browser.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Right);
    settle();
    EXPECT_EQ(stack(), Lines{"categories"});

    // On the first level a hovered row is let go first; the right arrow and Return open rows.
    perform({"main"});
    hover(3);
    key(Qt::Key_Left);
    EXPECT_FALSE(top().indexPathForSelectedRow());
    EXPECT_TRUE(browser_->isShown());
    hover(2);
    key(Qt::Key_Right);
    settle();
    EXPECT_EQ(stack(), (Lines{"categories", "公共兆赫"}));
    hover(1);
    key(Qt::Key_Return);
    settle();
    EXPECT_EQ(stack(), (Lines{"categories", "公共兆赫", "流派"}));
    key(Qt::Key_Escape);
    settle();
    EXPECT_EQ(stack(), (Lines{"categories", "公共兆赫"}));

    // Swipes: a short one does nothing, to the right goes back, to the left opens the row.
    swipe(8);
    settle();
    EXPECT_EQ(stack(), (Lines{"categories", "公共兆赫"}));
    swipe(12);
    settle();
    EXPECT_EQ(stack(), Lines{"categories"});
    hover(2);
    swipe(-12);
    settle();
    EXPECT_EQ(stack(), (Lines{"categories", "公共兆赫"}));
}

TEST_F(OVPanelMenuRootViewTest, ALevelLeavesTheTreeOnlyWhenItsOwnFadeStops) {
    play("华语");
    perform({"sub"});
    ui::OVTableView *channels = &browser_->channelTableView();
    ui::OVTableView *subCategories = &browser_->subCategoryTableView();

    browser_->cancelOperation();
    clock_->run(0.1);
    browser_->cancelOperation();
    EXPECT_EQ(stack(), Lines{"categories"});
    clock_->run(0.15);
    EXPECT_EQ(channels->superview(), browser_);
    EXPECT_EQ(subCategories->superview(), browser_);
    clock_->run(0.1);
    EXPECT_EQ(channels->superview(), nullptr);
    EXPECT_EQ(subCategories->superview(), browser_);
    clock_->run(0.1);
    EXPECT_EQ(subCategories->superview(), nullptr);

    // A level brought back while it fades out stays.
    perform({"row 2", "row 0"});
    browser_->cancelOperation();
    clock_->run(0.1);
    browser_->subCategoryTableView().didClickItem(0);
    settle();
    EXPECT_EQ(stack(), (Lines{"categories", "公共兆赫", "地区 & 语言"}));
    EXPECT_EQ(channels->superview(), browser_);
    EXPECT_DOUBLE_EQ(channels->alpha(), 1.0);
}

TEST_F(OVPanelMenuRootViewTest, OnlyThePlayingRowOfTheLevelOnShowRunsItsWave) {
    auto wave = [](ui::OVTableView &table, int row) {
        auto *cell = static_cast<ui::OVTableViewCell *>(
            table.cellForRowAtIndexPath(UIIndexPath::indexPathForRow(row, 0)));
        return cell->nowPlayingIndicator().layer().animationForKey(kContentsAnimationKey);
    };
    play("粤语");
    perform({"sub"});
    ui::OVTableView &channels = browser_->channelTableView();
    ASSERT_EQ(rows(channels)[2], "粤语 ~");
    for (int row = 0; row < channels.numberOfRowsInSection(0); ++row) {
        EXPECT_EQ(wave(channels, row) != nullptr, row == 2) << row;
    }
    const UIAnimation &cycle = *wave(channels, 2);
    EXPECT_DOUBLE_EQ(cycle.duration, ui::OVTableViewCell::kWaveCycleSeconds);
    // The category row of the playing channel is marked, but its level is not on show.
    EXPECT_EQ(rows(browser_->categoryTableView())[2], "公共兆赫 + ~");
    EXPECT_EQ(wave(browser_->categoryTableView(), 2), nullptr);

    // Closed, nothing animates and the clock may stop.
    closeWithMainText();
    EXPECT_EQ(wave(browser_->categoryTableView(), 2), nullptr);
    clock_->run(0.1);
    EXPECT_FALSE(clock_->isRunning());
}

// Drawn over a white panel. With ORVELLA_SNAPSHOT_DIR set, each state is also saved there as a
// PNG (named with "@2x" at the double scale) for a person to look at.
TEST_F(OVPanelMenuRootViewTest, TheBrowserTintsThePanelAndBandsItsRowsInTwoGreys) {
    nsView_->rootView()->setDrawRect([](UIView &view, QPainter &painter, const QRectF &) {
        painter.fillRect(view.bounds(), Qt::white);
    });
    auto snapshot = [this](const char *name) {
        nsView_->commit();
        const double scale = nsView_->backingScaleFactor();
        QImage image(
            QSize(static_cast<int>(kPanelWidth * scale), static_cast<int>(kPanelHeight * scale)),
            QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        nsView_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QString folder = qEnvironmentVariable("ORVELLA_SNAPSHOT_DIR");
        if (!folder.isEmpty()) {
            image.save(QStringLiteral("%1/%2%3.png")
                           .arg(folder, QString::fromUtf8(name),
                                scale > 1 ? QStringLiteral("@2x") : QString()));
        }
        return image;
    };
    // A point in widget coordinates, read at the backing scale.
    auto grey = [](const QImage &image, double x, double y) {
        const double scale = image.devicePixelRatio();
        return qGray(image.pixel(static_cast<int>(x * scale), static_cast<int>(y * scale)));
    };

    play("华语");
    perform({"main"});
    const QImage root = snapshot("browser-root");
    const double bottom = kPanelHeight - 10;
    EXPECT_EQ(grey(root, 0.5, bottom), 0) << "black left edge";
    EXPECT_EQ(grey(root, kPanelWidth - 0.5, bottom), 0) << "black right edge";
    EXPECT_NEAR(grey(root, 1.5, bottom), 140, 2) << "grey inner edge";
    // Even rows (from 0) are the lighter band; both let the panel through a little.
    const int even = grey(root, 150, rowPoint(0).y());
    const int odd = grey(root, 150, rowPoint(1).y());
    EXPECT_GT(even, odd);
    EXPECT_GT(odd, 0);
    EXPECT_LT(even, 90);
    // Above the browser the panel is untouched.
    EXPECT_EQ(grey(root, 100, 10), 255);

    perform({"row 2"});
    snapshot("browser-category");
    perform({"row 0"});
    snapshot("browser-channels");
    hover(3);
    snapshot("browser-hover");
}

// The browser's choice reaches the station through the application's own channel switch.
class OVPanelMenuRootViewStationTest : public OVPanelMenuRootViewTest {
protected:
    OVPanelMenuRootViewStationTest() {
        delegate_ = std::make_unique<ui::OVAppDelegate>(*host_, *client_);
        delegate_->applicationDidFinishLaunching();
    }
    ~OVPanelMenuRootViewStationTest() override { delegate_.reset(); }

    std::vector<std::string> requestedChannels() const {
        std::vector<std::string> channels;
        for (const station::RecordedRequest &request : station_->requests()) {
            if (request.path == "/j/mine/playlist") {
                channels.push_back(
                    station::parseForm(request.query).value_or(station::FormFields{})["channel"]);
            }
        }
        return channels;
    }

    std::unique_ptr<ui::OVAppDelegate> delegate_;
};

TEST_F(OVPanelMenuRootViewStationTest, ChoosingAChannelInTheBrowserSwitchesTheStationsChannel) {
    perform({"main", "row 3"});
    ASSERT_EQ(rows(top()), (Lines{"Tones A", "Tones B", "", "", "", "", "", "", ""}));
    click(1);
    EXPECT_FALSE(browser_->isShown());
    ASSERT_TRUE(testsupport::runMainUntil([&] { return !requestedChannels().empty(); }));
    EXPECT_EQ(requestedChannels(), std::vector<std::string>{"102"});
    EXPECT_EQ(client_->currentChannel(), channelNamed("Tones B"));
}

}  // namespace
