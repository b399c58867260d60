/*
 * Drives OVPanelControlView and OVPanelVolumeIndicator inside a UINSView the size of the panel.
 * Synthetic Qt mouse events are sent over a host and client with no channel catalog. The tests
 * check hit areas, the report each button sends to the station, cancelling a dragged press, title
 * sliding, hover fades and volume setting. A ManualFrameClock is installed in the shared
 * UIAnimationDriver so tests step animation time exactly, and the destructor puts a
 * UITimerFrameClock back. Tests give points from the panel's bottom left, and mouse() flips them
 * to widget coordinates.
 */
#include "ui/OVPanelControlView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Form.h"
#include "ManualFrameClock.h"
#include "Station.h"
#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"
#include "platform/NotificationCenter.h"
#include "support/MainLoop.h"
#include "support/StationEngineTest.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UINSView.h"
#include "toolkit/UITimerFrameClock.h"
#include "ui/OVPanelControlFloatingTextView.h"
#include "ui/OVPanelVolumeIndicator.h"

// The panel's buttons and volume bar in a window view of the panel's size, over the real host
// and client against the station, clicked with real mouse events.
namespace {

using namespace std::chrono_literals;
using testsupport::runMainFor;
using testsupport::runMainUntil;

// Panel height, used both to size the view and to flip y in mouse().
constexpr double kPanelHeight = 263;

class OVPanelControlViewTest : public testsupport::StationEngineTest {
protected:
    OVPanelControlViewTest() : StationEngineTest(Catalog::None) {
        // The raw pointer is kept before ownership moves to the driver, so tests can advance the
        // clock.
        auto clock = std::make_unique<ManualFrameClock>();
        clock_ = clock.get();
        UIAnimationDriver::shared().setClock(std::move(clock));
        // 202 wide. The controls fill the bottom 87, and the volume view sits 34 up with height
        // 18.
        nsView_.resize(202, static_cast<int>(kPanelHeight));
        auto root = std::make_unique<UIView>(QRectF(0, 0, 202, kPanelHeight));
        // The root view takes ownership; controls_ and volume_ are borrowed pointers into it.
        controls_ = root->addSubview(std::make_unique<ui::OVPanelControlView>(
            QRectF(0, 0, 202, 87), *host_, *client_, center()));
        volume_ = root->addSubview(
            std::make_unique<ui::OVPanelVolumeIndicator>(QRectF(0, 34, 202, 18), *host_, center()));
        nsView_.setRootView(std::move(root));
    }
    // Drops the volume test's observer and clears the views before the manual clock is swapped
    // out.
    ~OVPanelControlViewTest() override {
        center().removeObserver(this);
        nsView_.setRootView(nullptr);
        UIAnimationDriver::shared().setClock(std::make_unique<UITimerFrameClock>());
    }

    static platform::NotificationCenter &center() {
        return platform::NotificationCenter::defaultCenter();
    }
    // At a point of the panel, from its bottom left.
    void mouse(QEvent::Type type, QPointF at) {
        // Flips y: panel point (40, 43) becomes widget point (40, 220), since 263 − 43 = 220.
        const QPointF widget(at.x(), kPanelHeight - at.y());
        // A press or move event reports the left button as held. Only a press or release names it
        // as the button that changed.
        const bool pressed = type != QEvent::MouseButtonRelease;
        QMouseEvent event(type, widget, nsView_.mapToGlobal(widget),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          pressed ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&nsView_, &event);
    }
    void click(QPointF at) {
        mouse(QEvent::MouseButtonPress, at);
        mouse(QEvent::MouseButtonRelease, at);
    }
    static QPointF centreOf(const QRectF &rect) { return rect.center(); }

    // The report type of each playlist request, in the order they reached the station.
    std::vector<std::string> reports() const {
        // Reads the "type" field of each playlist request, in the order the station received them.
        std::vector<std::string> reports;
        for (const station::RecordedRequest &request : station_->requests())
            if (request.path == "/j/mine/playlist")
                reports.push_back(
                    station::parseForm(request.query).value_or(station::FormFields{})["type"]);
        return reports;
    }
    void startPlaying() {
        // Starts playback through the button itself, then waits until the host has a track.
        click(centreOf(ui::OVPanelControlView::kRectPlayPause));
        ASSERT_TRUE(runMainUntil([&] { return host_->currentTrack() != nullptr; }));
    }

    ManualFrameClock *clock_ = nullptr;
    UINSView nsView_;
    ui::OVPanelControlView *controls_ = nullptr;
    ui::OVPanelVolumeIndicator *volume_ = nullptr;
};

TEST_F(OVPanelControlViewTest, OnlyTheFourButtonsTakeTheMouse) {
    // Points are in panel coordinates; taken says whether the controls view should claim the
    // point.
    const struct {
        QPointF at;
        bool taken;
    } cases[] = {
        {centreOf(ui::OVPanelControlView::kRectLike), true},
        {centreOf(ui::OVPanelControlView::kRectTrash), true},
        {centreOf(ui::OVPanelControlView::kRectPlayPause), true},
        {centreOf(ui::OVPanelControlView::kRectNext), true},
        {{55, 15}, false},   // between like and trash: the window is dragged there
        {{100, 70}, false},  // over the title, which sits on the artwork
        {{5, 5}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(controls_->pointInside(c.at, nullptr), c.taken) << c.at.x() << "," << c.at.y();
}

TEST_F(OVPanelControlViewTest, ButtonsWithoutATrackChangeNothingButPlayStarts) {
    // Like, trash and next are clicked with nothing playing.
    for (const QRectF &rect :
         {ui::OVPanelControlView::kRectLike, ui::OVPanelControlView::kRectTrash,
          ui::OVPanelControlView::kRectNext})
        click(centreOf(rect));
    runMainFor(300ms);
    // None of them sent a request or set a mark, and the button still shows play.
    EXPECT_TRUE(reports().empty());
    EXPECT_FALSE(controls_->like());
    EXPECT_FALSE(controls_->trash());
    EXPECT_TRUE(controls_->showsPlay());

    startPlaying();
    EXPECT_FALSE(controls_->showsPlay());
    EXPECT_TRUE(host_->isPlaying());
    // Starting playback made exactly one request.
    EXPECT_EQ(reports(), std::vector<std::string>{"n"});
}

TEST_F(OVPanelControlViewTest, EachButtonSendsItsReportForTheShownTrack) {
    startPlaying();
    Douban::Track *track = host_->currentTrack();
    // The title is copied now, because the shown track changes later.
    const std::string title(track->title.view());
    EXPECT_EQ(controls_->trackNameView().text().toStdString(), title);

    // Like sets the view and the track's flag at once. A second click clears it, and three reports
    // exist once both have gone out.
    click(centreOf(ui::OVPanelControlView::kRectLike));
    EXPECT_TRUE(controls_->like());
    EXPECT_TRUE(track->like);
    click(centreOf(ui::OVPanelControlView::kRectLike));
    EXPECT_FALSE(controls_->like());
    ASSERT_TRUE(runMainUntil([&] { return reports().size() == 3; }));

    // Pausing and resuming add no reports; the count stays at 3 until Next.
    click(centreOf(ui::OVPanelControlView::kRectPlayPause));
    EXPECT_TRUE(controls_->showsPlay());
    EXPECT_FALSE(host_->isPlaying());
    click(centreOf(ui::OVPanelControlView::kRectPlayPause));
    EXPECT_TRUE(host_->isPlaying());

    // Next adds the fourth report. The test then waits until a track with another title has been
    // shown.
    click(centreOf(ui::OVPanelControlView::kRectNext));
    ASSERT_TRUE(runMainUntil([&] { return reports().size() == 4; }));
    ASSERT_TRUE(runMainUntil([&] {
        return host_->currentTrack() && std::string(host_->currentTrack()->title.view()) != title;
    }));
    EXPECT_NE(controls_->trackNameView().text().toStdString(), title);

    // Trash adds two more reports, six in all.
    click(centreOf(ui::OVPanelControlView::kRectTrash));
    EXPECT_TRUE(controls_->trash());
    ASSERT_TRUE(runMainUntil([&] { return reports().size() == 6; }))
        << testing::PrintToString(reports());
    std::vector<std::string> reported = reports();
    // The engine thread sends the skip, which may overtake the ban on its way.
    std::sort(reported.begin() + 4, reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{"n", "r", "u", "s", "b", "s"}));
    // A new track clears the trash mark.
    ASSERT_TRUE(runMainUntil([&] { return !controls_->trash(); }));
}

TEST_F(OVPanelControlViewTest, APressDraggedOffItsButtonIsGivenUpEvenIfItComesBack) {
    startPlaying();
    const QPointF next = centreOf(ui::OVPanelControlView::kRectNext);
    // The press starts on Next, moves 30 to the right and back, then releases on Next. The press
    // is abandoned, so only the first report exists.
    mouse(QEvent::MouseButtonPress, next);
    mouse(QEvent::MouseMove, next + QPointF(30, 0));
    mouse(QEvent::MouseMove, next);
    mouse(QEvent::MouseButtonRelease, next);
    runMainFor(300ms);
    EXPECT_EQ(reports(), std::vector<std::string>{"n"});
}

TEST_F(OVPanelControlViewTest, OnlyATitleWiderThanItsClipSlidesBackAndForth) {
    // trackNameView() returns a const reference, so the cast is needed to call updateText.
    auto &title = const_cast<ui::OVPanelControlFloatingTextView &>(controls_->trackNameView());
    title.updateText(QStringLiteral("Short"));
    // One frame at 60 Hz.
    clock_->advance(1.0 / 60);
    // 140 is the clip width; a title within it gets no slide.
    EXPECT_LE(title.frame().width(), 140);
    EXPECT_EQ(title.layer().animationForKey(kPositionAnimationKey), nullptr);

    const QString longTitle = QStringLiteral("A title much longer than the panel is wide, really");
    title.updateText(longTitle);
    // How far the text extends past the 140-wide clip; the slide covers this distance.
    const double overflow = title.frame().width() - 140;
    ASSERT_GT(overflow, 0);
    EXPECT_EQ(title.layer().animationForKey(kPositionAnimationKey), nullptr)
        << "the slide starts on the next frame";
    clock_->advance(1.0 / 60);
    ASSERT_NE(title.layer().animationForKey(kPositionAnimationKey), nullptr);
    const double start = title.center().x();
    // Halfway through one way the text has moved left by half the overflow, and it comes back.
    const double oneWay = longTitle.size() / 10.0;
    // Halfway through the first leg, 2.5 s, the text is about overflow/2 left of where it started.
    clock_->advance(oneWay / 2);
    auto shownX = [&] {
        return std::get<QPointF>(title.layer().presentation(UILayerProperty::Position)).x();
    };
    EXPECT_NEAR(shownX(), start - overflow / 2, 1.0);
    clock_->advance(oneWay / 2);
    // At the end of the first leg it is a full overflow to the left.
    EXPECT_NEAR(shownX(), start - overflow, 0.5);
    clock_->advance(oneWay);
    // After a second leg it is back where it started.
    EXPECT_NEAR(shownX(), start, 0.5);

    // A shorter text stops the slide at once.
    title.updateText(QStringLiteral("Short again"));
    // Shorter text removes the slide at once, and it stays gone after the next frame.
    EXPECT_EQ(title.layer().animationForKey(kPositionAnimationKey), nullptr);
    clock_->advance(1.0 / 60);
    EXPECT_EQ(title.layer().animationForKey(kPositionAnimationKey), nullptr);
}

TEST_F(OVPanelControlViewTest, HoveringTheArtworkFadesTheTextsOutAndBack) {
    // 0.4 s into the fade the opacity is strictly between 0 and 1.
    center().post(app::kNowPlayingViewHoverUpdated, true);
    clock_->run(0.4);
    const double midway =
        std::get<double>(controls_->trackNameView().layer().presentation(UILayerProperty::Opacity));
    EXPECT_GT(midway, 0.0);
    EXPECT_LT(midway, 1.0);
    clock_->run(0.4);
    // After 0.8 s in all, the title, artist and note views are fully transparent.
    for (const UIView *view :
         {static_cast<const UIView *>(&controls_->trackNameView()),
          static_cast<const UIView *>(&controls_->artistNameView()), &controls_->musicNoteView()})
        EXPECT_EQ(view->alpha(), 0.0);
    center().post(app::kNowPlayingViewHoverUpdated, false);
    // Posting false fades them back to full opacity.
    clock_->run(0.8);
    EXPECT_EQ(controls_->trackNameView().alpha(), 1.0);
}

TEST_F(OVPanelControlViewTest, TheVolumeBarSetsTheVolumeWhereItIsClickedOrDragged) {
    int posted = 0;
    // The observer is removed in the fixture's destructor through center().removeObserver(this).
    center().addObserver(this, app::kVolumeDidChange, [&](const auto &) { ++posted; });
    // The bar runs from x 25 to 177 of the view, which sits 34 points up the panel.
    const struct {
        double x;
        float volume;
    } cases[] = {{25, 0.0f}, {101, 0.5f}, {177, 1.0f}, {2, 0.0f}, {200, 1.0f}};
    for (const auto &c : cases) {
        // y 43 is 34 + 9, the middle of the 18-high volume view.
        click({c.x, 34 + 9});
        EXPECT_FLOAT_EQ(host_->volume(), c.volume) << "x " << c.x;
    }
    // Five clicks, each a press and a release, give 10 posts.
    EXPECT_EQ(posted, 10);  // each press and each release
    mouse(QEvent::MouseButtonPress, {40, 43});
    mouse(QEvent::MouseMove, {63, 43});
    // The press at x 40 set 15/152. The drag to x 63 sets (63 − 25) / 152 = 38/152 = 0.25.
    EXPECT_NEAR(host_->volume(), 38.0 / 152, 1e-6);
    mouse(QEvent::MouseButtonRelease, {63, 43});
}

TEST(OVPanelVolumeIndicatorGeometry, TheKnobStraddlesTheEndOfTheFilledBar) {
    // The filled bar starts at x 25, y 6, is 4 high and is 152 × volume wide: 76 at 0.5.
    EXPECT_EQ(ui::OVPanelVolumeIndicator::filledRect(0.0f), QRectF(25, 6, 0, 4));
    EXPECT_EQ(ui::OVPanelVolumeIndicator::filledRect(1.0f), QRectF(25, 6, 152, 4));
    EXPECT_EQ(ui::OVPanelVolumeIndicator::filledRect(0.5f), QRectF(25, 6, 76, 4));
    // round(25 − 2.5) rounds half away from zero; round(8 − 7) = 1.
    EXPECT_EQ(ui::OVPanelVolumeIndicator::buttonRect(0.0f), QRectF(23, 1, 5, 14));
    // At full volume round(25 + 152 − 2.5) = round(174.5) = 175, since rounding goes half away
    // from zero.
    EXPECT_EQ(ui::OVPanelVolumeIndicator::buttonRect(1.0f), QRectF(175, 1, 5, 14));
}

}  // namespace
