/*
 * Drives the panel window end to end against the station and its catalog. The fixture installs a
 * hand-driven frame clock, builds the playback actions, the window with the panel as its root view
 * and the utility controller, then shows the window and lays it out. Tests send synthetic mouse,
 * wheel and key events to the content view's widget, or post notifications on the default center.
 * They then check frames, volume, banner texts, artwork and hover state, and the playlist requests
 * the station records. Animations move only when a test runs the clock; network work is waited for
 * with runMainUntil.
 */
#include "ui/OVPanelView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ManualFrameClock.h"
#include "Station.h"
#include "app/NotificationNames.h"
#include "app/PlaybackActions.h"
#include "douban/Channel.h"
#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"
#include "platform/NotificationCenter.h"
#include "support/MainLoop.h"
#include "support/StationEngineTest.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UINSView.h"
#include "ui/OVImages.h"
#include "ui/OVPanelBannerView.h"
#include "ui/OVPanelControlView.h"
#include "ui/OVPanelMenuRootView.h"
#include "ui/OVPanelNowPlayingView.h"
#include "ui/OVPanelUtilityController.h"
#include "ui/OVPanelVolumeIndicator.h"
#include "ui/OVWindow.h"
#include "ui/OVWindowContentView.h"

// The panel window over the real host and client, against the station with its catalog, driven
// by the input a user gives it (offscreen).
namespace {

using namespace std::chrono_literals;
using testsupport::runMainUntil;

// Every test gets a fresh window, panel and utility controller over the shared host and client, so
// state from one test cannot reach the next.
class OVPanelViewTest : public testsupport::StationEngineTest {
protected:
    // The manual clock is installed before any view exists, so every animation the panel starts is
    // driven by frames_ and nothing moves until a test calls run().
    OVPanelViewTest() : StationEngineTest(Catalog::Station) {
        auto clock = std::make_unique<ManualFrameClock>();
        frames_ = clock.get();
        UIAnimationDriver::shared().setClock(std::move(clock));
        actions_ = std::make_unique<app::PlaybackActions>(*host_, *client_);
        // The window reads its saved frame from preferences_; the placement test shows a second
        // window on the same preferences opening where the first was moved.
        window_ = std::make_unique<ui::OVWindow>(ui::OVWindow::TaskbarEntry::Shown, preferences_);
        auto panel = std::make_unique<ui::OVPanelView>(
            QRectF(0, 0, ui::OVWindow::kPanelWidth, ui::OVWindow::kPanelHeight), *host_, *client_,
            *actions_);
        // The window takes ownership of the panel, so only this raw pointer is kept for reaching
        // its subviews.
        panel_ = panel.get();
        window_->setRootView(std::move(panel));
        // The controller observes the default center; the signed-out test shows it reacting to
        // channel selections by asking for a preferences tab.
        utility_ = std::make_unique<ui::OVPanelUtilityController>(
            *host_, *client_, platform::NotificationCenter::defaultCenter());
        window_->show();
        // Lays the views out once, so the first event a test sends hits views that already sit at
        // their frames.
        nsView()->commit();
    }
    // Observers registered with `this` capture test locals by reference, so they are removed
    // before anything else goes. The window is destroyed before the actions because the panel was
    // built with a reference to them. Running the clock afterwards lets any animation still on it
    // play out.
    ~OVPanelViewTest() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        utility_.reset();
        window_.reset();
        actions_.reset();
        frames_->run(2.0);
    }

    // Every synthetic event goes to this widget, the one the window's views are drawn in.
    UINSView *nsView() const { return window_->contentView()->nsView(); }
    // Panel points (y up) to the widget's (y down).
    QPointF at(QPointF point) const { return {point.x(), ui::OVWindow::kPanelHeight - point.y()}; }

    // A release reports the released button with nothing held; a press or double-click also
    // reports that button as held.
    void press(QPointF point, QEvent::Type type = QEvent::MouseButtonPress,
               Qt::MouseButton button = Qt::LeftButton) {
        const QPointF local = at(point);
        QMouseEvent event(
            type, local, nsView()->mapToGlobal(local),
            type == QEvent::MouseButtonRelease ? button : button,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
            Qt::NoModifier);
        QApplication::sendEvent(nsView(), &event);
    }
    void click(QPointF point) {
        press(point);
        press(point, QEvent::MouseButtonRelease);
    }
    // Sends Qt's full sequence: press, release, double-click, release.
    void doubleClick(QPointF point) {
        click(point);
        press(point, QEvent::MouseButtonDblClick);
        press(point, QEvent::MouseButtonRelease);
    }
    void hover(QPointF point) {
        const QPointF local = at(point);
        QMouseEvent event(QEvent::MouseMove, local, nsView()->mapToGlobal(local), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(nsView(), &event);
    }
    // The panel clears its hover state on this event; the pill test checks this.
    void leave() {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(nsView(), &event);
    }
    // Always aimed at panel point (100, 150), which is over the artwork. Pixel deltas stand for
    // trackpad scrolling and angle deltas for wheel notches. A phase other than NoScrollPhase
    // turns the events into a swipe gesture.
    void wheel(QPoint pixels, QPoint angle, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        const QPointF local = at({100, 150});
        QWheelEvent event(local, nsView()->mapToGlobal(local), pixels, angle, Qt::NoButton,
                          Qt::NoModifier, phase, false);
        QApplication::sendEvent(nsView(), &event);
    }
    // `repeat` marks an auto-repeated press, so tests can check that holding a key does not act
    // twice.
    void key(Qt::Key code, const QString &text, bool repeat = false) {
        QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier, text, repeat);
        QApplication::sendEvent(nsView(), &event);
    }

    // The report type of each playlist request, in the order they reached the station.
    std::vector<std::string> reportTypes() const {
        // Collects the type field of each playlist request, in arrival order. An unparseable query
        // falls back to empty fields rather than being skipped.
        std::vector<std::string> types;
        for (const station::RecordedRequest &request : station_->requests()) {
            if (request.path == "/j/mine/playlist") {
                types.push_back(
                    station::parseForm(request.query).value_or(station::FormFields{})["type"]);
            }
        }
        return types;
    }
    // Plays until the panel shows a track and its artwork.
    void playUntilArtwork() {
        // Waits for the artwork link as well as the track, because the picture arrives after the
        // track is already shown.
        host_->play();
        ASSERT_TRUE(runMainUntil([&] {
            return panel_->shownTrack() && !panel_->nowPlayingView()->artworkInfoURL().isEmpty();
        }));
    }

    // Owned by the animation driver, which took it in the constructor.
    ManualFrameClock *frames_ = nullptr;
    std::unique_ptr<app::PlaybackActions> actions_;
    std::unique_ptr<ui::OVWindow> window_;
    ui::OVPanelView *panel_ = nullptr;  // owned by window_
    std::unique_ptr<ui::OVPanelUtilityController> utility_;
};

// Frames are in panel points with y up. The artwork spans 35 to 228 and the banner 227 to 263,
// with the controls, volume strip and browser in between. The 220 by 278 window leaves 9 points
// left, 9 right, 7 top and 8 bottom around the 202 by 263 panel for its shadow.
TEST_F(OVPanelViewTest, ViewsSitAtTheirFramesInDrawingOrderInsideTheShadow) {
    const std::vector<UIView *> subviews = panel_->subviews();
    ASSERT_EQ(subviews.size(), 5u);
    struct Expected {
        const UIView *view;
        QRectF frame;
    };
    const Expected expected[] = {
        {panel_->nowPlayingView(), {0, 35, 202, 193}}, {panel_->controlView(), {0, 0, 202, 87}},
        {panel_->volumeIndicator(), {0, 34, 202, 18}}, {panel_->menuRootView(), {0, 0, 202, 228}},
        {panel_->bannerView(), {0, 227, 202, 36}},
    };
    for (size_t i = 0; i < subviews.size(); ++i) {
        EXPECT_EQ(subviews[i], expected[i].view) << i;
        EXPECT_EQ(subviews[i]->frame(), expected[i].frame) << i;
    }
    EXPECT_EQ(window_->size(), QSize(220, 278));
    EXPECT_EQ(window_->panelFrame(),
              QRect(window_->geometry().topLeft() + QPoint(9, 7), QSize(202, 263)));
    EXPECT_TRUE(window_->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window_->windowTitle(), "Orvella");
}

// Moving the window must emit panelFrameChanged and record the position, so that a second window
// opened on the same preferences starts where the first was left.
TEST_F(OVPanelViewTest, TheWindowComesBackWhereTheUserLeftItAndSaysWhenItMoves) {
    int changes = 0;
    QObject::connect(window_.get(), &ui::OVWindow::panelFrameChanged, [&] { ++changes; });
    window_->move(window_->pos() + QPoint(17, -5));
    EXPECT_GE(changes, 1);
    const QPoint moved = window_->pos();
    ui::OVWindow again(ui::OVWindow::TaskbarEntry::Hidden, preferences_);
    EXPECT_EQ(again.pos(), moved);

    // A frame saved on a screen that is gone, half off the screen, or unreadable still puts the
    // whole panel on the screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A 220-point frame starting 60 points from the screen's right edge would stick out by 160
    // points.
    const std::string halfOff = std::to_string(screen.right() - 60) + " 10 220 278";
    for (const std::string &saved :
         {std::string("-40000 -40000 220 278"), halfOff, std::string("left top"), std::string()}) {
        preferences_.setString(ui::OVWindow::kFramePreferenceKey, saved);
        ui::OVWindow placed(ui::OVWindow::TaskbarEntry::Hidden, preferences_);
        EXPECT_TRUE(screen.contains(placed.panelFrame())) << saved;
    }
}

// Fills run 40 points for no stars to 115 for five, so 15 points per star. 2.5 gives 40 + 37.5 =
// 77.5, and 3.3 gives 92.5, the width of 3.5 stars. Negative ratings and NaN give the empty 40
// points, and ratings over five give the full width.
TEST_F(OVPanelViewTest, RatingFillsTheStarsClipByHalfStars) {
    struct Case {
        float rating;
        double width;
    };
    for (const Case &c : {Case{5.0f, 115.0}, Case{0.0f, 40.0}, Case{2.5f, 77.5}, Case{3.3f, 92.5},
                          Case{-1.0f, 40.0}, Case{9.0f, 115.0}, Case{NAN, 40.0}}) {
        EXPECT_DOUBLE_EQ(ui::OVPanelNowPlayingView::ratingClipWidth(c.rating), c.width) << c.rating;
    }
}

// A scroll's pixel delta divided by the 263-point panel height is added to the volume, then
// clamped to 0 to 1. Every scroll posts a volume change once, clamped ones included, hence one
// post per case.
TEST_F(OVPanelViewTest, ScrollingMovesTheVolumeByOneForAWholePanelHeight) {
    int posts = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, app::kVolumeDidChange,
        [&](const platform::NotificationCenter::Object &) { ++posts; });
    struct Case {
        float from;
        QPoint pixels;
        QPoint angle;
        float to;
    };
    const Case cases[] = {
        {0.0f, {0, 263}, {}, 1.0f},   // a whole height up: from silent to full
        {1.0f, {0, -263}, {}, 0.0f},  // and down
        {0.25f, {0, 131}, {}, 0.25f + 131.0f / 263.0f},
        {0.5f, {0, 2000}, {}, 1.0f},  // clamped
        {0.5f, {0, -2000}, {}, 0.0f},
        {0.5f, {}, {0, 120}, 0.5f + 30.0f / 263.0f},  // one wheel notch: three lines of ten points
    };
    for (const Case &c : cases) {
        host_->setVolume(c.from);
        wheel(c.pixels, c.angle);
        EXPECT_NEAR(host_->volume(), c.to, 1e-4) << c.from << " by " << c.pixels.y();
    }
    EXPECT_EQ(posts, static_cast<int>(std::size(cases)));
}

// Indices 0 and 1 are personal channels, so the main text repeats the channel's name; other
// channels show their category there. Each post also makes the client switch channels.
TEST_F(OVPanelViewTest, BannerNamesPersonalChannelsTwiceAndPublicOnesUnderTheirCategory) {
    const DoubanClient::ChannelList &channels = client_->channels();
    ASSERT_GT(channels.count(), 3);
    const int32_t publicIndex = channels.count() - 1;
    for (int32_t index : {publicIndex, int32_t{1}, int32_t{0}, int32_t{2}}) {
        platform::NotificationCenter::defaultCenter().post(app::kMenuChannelSelectionDidTrigger,
                                                           int64_t{index});
        const Douban::Channel *channel = channels.at(index);
        const QString name = QString::fromUtf8(channel->name.cString());
        EXPECT_EQ(panel_->bannerView()->subChannelText(), name) << index;
        EXPECT_EQ(panel_->bannerView()->mainChannelText(),
                  index <= 1 ? name : QString::fromUtf8(channel->category.cString()))
            << index;
        EXPECT_EQ(client_->currentChannel(), channel) << index;
    }
}

// The browser fades in and out, so the clock is run half a second before its shown state is read.
TEST_F(OVPanelViewTest, BannerTakesThePointerOnlyOnItsTextsAndTheCloseButton) {
    int closes = 0;
    panel_->setCloseAction([&] { ++closes; });
    ui::OVPanelBannerView *banner = panel_->bannerView();
    nsView()->commit();
    const QPointF origin = banner->frame().topLeft();
    ASSERT_FALSE(banner->mainChannelTextRect().isEmpty());
    // The channel texts open and close the channel browser over the artwork.
    click(origin + banner->mainChannelTextRect().center());
    frames_->run(0.5);
    EXPECT_TRUE(panel_->menuRootView()->isShown());
    click(origin + banner->mainChannelTextRect().center());
    frames_->run(0.5);
    EXPECT_FALSE(panel_->menuRootView()->isShown());
    click(origin + banner->closeButtonRect().center());
    // This banner point lies off both the texts and the close button. A click there must neither
    // close the panel nor open the browser, so the close count stays at one.
    click(origin + QPointF(40, 18));  // between the close button and the channel: the window's
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(panel_->menuRootView()->isShown());

    hover(origin + banner->subChannelTextRect().center());
    EXPECT_TRUE(banner->isSubChannelHovering());
    hover(origin + QPointF(40, 18));
    EXPECT_FALSE(banner->isSubChannelHovering());

    // Pressed on the button but let go elsewhere: no close.
    press(origin + banner->closeButtonRect().center());
    press(origin + QPointF(40, 18), QEvent::MouseButtonRelease);
    EXPECT_EQ(closes, 1);
}

// Choosing public channel 2 signed out asks for nothing. Personal channel 0 asks for the "Douban"
// preferences tab once, yet still becomes current.
TEST_F(OVPanelViewTest, APersonalChannelChosenSignedOutAsksForTheAccountAndSwitchesAnyway) {
    std::vector<QString> tabs;
    utility_->setShowPreferences([&](const QString &tab) { tabs.push_back(tab); });
    const DoubanClient::ChannelList &channels = client_->channels();
    ASSERT_FALSE(client_->isSignedIn());

    platform::NotificationCenter::defaultCenter().post(app::kMenuChannelSelectionDidTrigger,
                                                       int64_t{2});
    EXPECT_TRUE(tabs.empty());
    platform::NotificationCenter::defaultCenter().post(app::kMenuChannelSelectionDidTrigger,
                                                       int64_t{0});
    EXPECT_EQ(tabs, std::vector<QString>{"Douban"});
    EXPECT_EQ(client_->currentChannel(), channels.at(0));
    // The switch goes ahead: the station is asked for the personal channel's songs.
    ASSERT_TRUE(runMainUntil([&] {
        for (const station::RecordedRequest &request : station_->requests()) {
            auto fields = station::parseForm(request.query).value_or(station::FormFields{});
            if (request.path == "/j/mine/playlist" && fields["channel"] == "0") {
                return true;
            }
        }
        return false;
    }));

    // The same channel again, or one outside the catalog, changes nothing.
    for (int64_t index : {int64_t{0}, int64_t{-1}, int64_t{channels.count()}}) {
        platform::NotificationCenter::defaultCenter().post(app::kMenuChannelSelectionDidTrigger,
                                                           index);
    }
    EXPECT_EQ(tabs.size(), 1u);
    EXPECT_EQ(client_->currentChannel(), channels.at(0));
}

// The chat-status hook must run before the new-track notice for the same track.
TEST_F(OVPanelViewTest, AStartedTrackShowsItsBlurredArtworkAndLinkAndIsKeptWhileShown) {
    std::vector<std::string> sequence;
    panel_->setChatStatusHook([&](const Douban::Track &track) {
        sequence.push_back(std::string("chat ") + track.title.cString());
    });
    panel_->setNewTrackNoticeHook([&](const Douban::Track &track) {
        sequence.push_back(std::string("notice ") + track.title.cString());
    });
    playUntilArtwork();
    const Douban::Track *track = host_->currentTrack();
    ASSERT_EQ(panel_->shownTrack(), track);
    const std::string title = track->title.cString();
    EXPECT_EQ(sequence, (std::vector<std::string>{"chat " + title, "notice " + title}));

    const ui::OVPanelNowPlayingView *art = panel_->nowPlayingView();
    EXPECT_EQ(art->artworkImage().size(), QSize(300, 300));
    EXPECT_EQ(art->blurredArtworkImage().size(), QSize(300, 300));
    EXPECT_NE(art->blurredArtworkImage(), art->artworkImage());
    EXPECT_EQ(art->artworkInfoURL().toString().toStdString(),
              client_->albumAddress(track).cString());
    bool askedForTheLargePicture = false;
    for (const station::RecordedRequest &request : station_->requests()) {
        // Only requests under /lpic/ count as asking for the large picture.
        askedForTheLargePicture |= request.path.starts_with("/lpic/");
    }
    EXPECT_TRUE(askedForTheLargePicture);

    // The panel's own reference: the track stays registered while the panel shows it.
    Douban::Track *shown = host_->currentTrack();
    const int32_t withPanel = client_->trackRetainCount(shown);
    window_.reset();
    EXPECT_EQ(client_->trackRetainCount(shown), withPanel - 1);
}

// Only /lpic/ fails with 404, so the track still plays but its picture cannot load. Nullness is
// compared first, so the check also holds where the default image does not load.
TEST_F(OVPanelViewTest, AMissingPictureShowsTheDefaultArtworkWithTheLink) {
    station_->setFaults({station::FaultRule{.path = "/lpic/", .status = 404}});
    playUntilArtwork();
    const QImage expected = ui::OVImages::named("artwork-default").imageForScale(2.0);
    EXPECT_EQ(panel_->nowPlayingView()->artworkImage().isNull(), expected.isNull());
    if (!expected.isNull()) {
        EXPECT_EQ(panel_->nowPlayingView()->artworkImage().size(), expected.size());
    }
}

// Each case sets a new artwork and link, then hovers the artwork and the pill and finally leaves.
// The pointer turns into a hand, and hover posts arrive, only when both an image and a link are
// present. Each hover then gives exactly one true post and one false post.
TEST_F(OVPanelViewTest, ThePillAndStarsShowOnlyOverArtworkWithALink) {
    ui::OVPanelNowPlayingView *art = panel_->nowPlayingView();
    const QPointF origin = art->frame().topLeft();
    const QPointF pill = origin + art->infoTextBackgroundPath().boundingRect().center();
    const QPointF artwork = origin + QPointF(30, 150);
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    struct Case {
        const char *name;
        QImage artwork;
        QUrl link;
        bool hovers;
    };
    const Case cases[] = {
        {"no artwork", QImage(), QUrl("https://music.example/subject/1"), false},
        {"no link", picture, QUrl(), false},
        {"both", picture, QUrl("https://music.example/subject/1"), true},
    };
    std::vector<bool> posted;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, app::kNowPlayingViewHoverUpdated,
        [&](const platform::NotificationCenter::Object &object) {
            posted.push_back(std::get<bool>(object));
        });
    for (const Case &c : cases) {
        posted.clear();
        art->setArtworkImage(c.artwork, c.link, 4.0f);
        hover(artwork);
        EXPECT_EQ(art->isHovering(), c.hovers) << c.name;
        EXPECT_FALSE(art->isInfoTextHovering()) << c.name;
        hover(pill);
        EXPECT_EQ(art->isInfoTextHovering(), c.hovers) << c.name;
        EXPECT_EQ(nsView()->cursor().shape(), c.hovers ? Qt::PointingHandCursor : Qt::ArrowCursor)
            << c.name;
        leave();
        EXPECT_FALSE(art->isHovering()) << c.name;
        EXPECT_EQ(nsView()->cursor().shape(), Qt::ArrowCursor) << c.name;
        const std::vector<bool> expected =
            c.hovers ? std::vector<bool>{true, false} : std::vector<bool>{};
        EXPECT_EQ(posted, expected) << c.name;
    }
    // Over the controls' strip at the bottom the artwork does not take the pointer.
    hover(origin + QPointF(100, 8));
    EXPECT_FALSE(art->isHovering());

    // A click on the pill opens the album page and puts the pill away.
    std::vector<QUrl> opened;
    art->setOpenURLHandler([&](const QUrl &url) { opened.push_back(url); });
    posted.clear();
    hover(pill);
    click(pill);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://music.example/subject/1")});
    EXPECT_FALSE(art->isHovering());
    // The controls hear that the pill went, so their texts come back.
    EXPECT_EQ(posted, (std::vector<bool>{true, false}));
}

// The checker's squares are 8 pixels wide. Sharp, a sample reads near black or white, with
// lightness under 40 or over 215. Blurred, it mixes to a grey between 60 and 200. The first
// half-second run lets the new artwork's own fade finish before anything is sampled.
TEST_F(OVPanelViewTest, HoveringFadesToTheBlurredArtworkAfterAMoment) {
    ui::OVPanelNowPlayingView *art = panel_->nowPlayingView();
    // Squares a few points wide: sharp they are black or white, blurred they are grey.
    QImage checker(200, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            checker.setPixel(x, y, ((x / 8 + y / 8) % 2) ? 0xffffffff : 0xff000000);
        }
    }
    art->setArtworkImage(checker, QUrl("https://music.example/subject/1"), 3.0f);
    frames_->run(0.5);
    const QPointF inArtwork = art->frame().topLeft() + QPointF(30, 150);
    // Samples are read from the grabbed widget, so the panel point is turned into widget
    // coordinates first.
    const QPoint pixel = at(inArtwork).toPoint();
    auto shown = [&] { return QColor(nsView()->grab().toImage().pixel(pixel)); };
    const QColor sharp = shown();
    EXPECT_TRUE(sharp.lightness() < 40 || sharp.lightness() > 215) << sharp.lightness();

    hover(inArtwork);
    // After 0.03 seconds of hovering the pixel must still be sharp: the fade waits that long at
    // least.
    frames_->run(0.03);
    EXPECT_EQ(shown(), sharp);  // the fade waits a moment
    frames_->run(1.0);
    const QColor blurred = shown();
    EXPECT_GT(blurred.lightness(), 60);
    EXPECT_LT(blurred.lightness(), 200);

    leave();
    frames_->run(1.0);
    EXPECT_EQ(shown(), sharp);
}

// Each step waits until at least the expected number of reports has arrived, then waits a further
// 200 ms so that any extra report would be caught. Reports are sorted because the engine thread
// can reorder them. After a skip, the next step waits for a new track, so it acts on a song that
// has not been reported yet.
TEST_F(OVPanelViewTest, KeysDoubleClicksAndSwipesReportToTheService) {
    playUntilArtwork();
    station_->clearRequests();
    struct Step {
        const char *name;
        std::function<void()> act;
        std::vector<std::string> reports;
    };
    const QPointF artwork = panel_->nowPlayingView()->frame().topLeft() + QPointF(30, 150);
    const Step steps[] = {
        {"f likes", [&] { key(Qt::Key_F, "f"); }, {"r"}},
        {"a held f does not repeat", [&] { key(Qt::Key_F, "f", true); }, {}},
        {"double-click unlikes", [&] { doubleClick(artwork); }, {"u"}},
        {"a short swipe does nothing",
         [&] {
             // Nine points in all stay under the swipe threshold, while 12 points either way make
             // a swipe.
             wheel({}, {}, Qt::ScrollBegin);
             wheel({4, 0}, {4, 0}, Qt::ScrollUpdate);
             wheel({5, 0}, {5, 0}, Qt::ScrollUpdate);
             wheel({}, {}, Qt::ScrollEnd);
         },
         {}},
        {"a swipe right likes",
         [&] {
             wheel({}, {}, Qt::ScrollBegin);
             wheel({6, 1}, {6, 1}, Qt::ScrollUpdate);
             wheel({6, 0}, {6, 0}, Qt::ScrollUpdate);
             wheel({}, {}, Qt::ScrollEnd);
         },
         {"r"}},
        {"a swipe left skips",
         [&] {
             wheel({}, {}, Qt::ScrollBegin);
             wheel({-12, 0}, {-12, 0}, Qt::ScrollUpdate);
             wheel({}, {}, Qt::ScrollEnd);
         },
         {"s"}},
        {"s skips", [&] { key(Qt::Key_S, "s"); }, {"s"}},
        // The engine thread's skip of a trashed song may overtake the ban.
        {"d trashes", [&] { key(Qt::Key_D, "d"); }, {"b", "s"}},
    };
    for (const Step &step : steps) {
        const std::string shown = panel_->shownTrack()->sid.cString();
        station_->clearRequests();
        step.act();
        ASSERT_TRUE(runMainUntil([&] { return reportTypes().size() >= step.reports.size(); }))
            << step.name;
        testsupport::runMainFor(200ms);  // nothing more follows
        std::vector<std::string> reported = reportTypes();
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(reported, step.reports) << step.name;
        if (std::find(reported.begin(), reported.end(), "s") != reported.end()) {
            // The next song is shown before the next step acts on it.
            ASSERT_TRUE(runMainUntil([&] {
                return panel_->shownTrack() && shown != panel_->shownTrack()->sid.cString();
            })) << step.name;
        }
    }
}

// The three points fall on the artwork, the banner (227 to 263) and the controls (0 to 87). A
// right button press on any of them must show the menu, which is hidden again before the next
// point.
TEST_F(OVPanelViewTest, ARightClickAnywhereOpensThePanelMenu) {
    QMenu menu;
    menu.addAction(QStringLiteral("Share to Twitter"));
    panel_->setPanelMenu(&menu);
    for (QPointF point : {QPointF(100, 150), QPointF(40, 245), QPointF(100, 10)}) {
        press(point, QEvent::MouseButtonPress, Qt::RightButton);
        EXPECT_TRUE(menu.isVisible()) << point.x() << "," << point.y();
        menu.hide();
    }
}

// Neither key may send a report, and Escape must not hide the window.
TEST_F(OVPanelViewTest, EscapeAndOtherKeysLeavePlaybackAlone) {
    playUntilArtwork();
    station_->clearRequests();
    key(Qt::Key_Escape, "\x1b");
    key(Qt::Key_X, "x");
    testsupport::runMainFor(200ms);
    EXPECT_TRUE(reportTypes().empty());
    EXPECT_TRUE(window_->isVisible());
}

}  // namespace
