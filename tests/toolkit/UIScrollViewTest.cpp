/*
 * Drives UIScrollView with synthetic wheel, gesture, key, drag and mouse events, stepping a
 * ManualFrameClock a sixtieth of a second at a time, and checks offsets, momentum, bounce and the
 * scroll knobs. Content offsets count from the content's end: with 1000 points of content in a
 * 100-point view, −900 is the top and 0 the bottom, while bounds y runs the other way, 900 at the
 * top. Every test starts at the top; settle runs frames until the view stops moving, and TearDown
 * requires all animation to finish within 10000 frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ManualFrameClock.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UIScrollKnob.h"
#include "toolkit/UIScrollView.h"

namespace {
// One 60 Hz frame; the decay rate of 0.88 and the approach rate of 0.12 used below are per step of
// this length.
constexpr double kFrame = 1.0 / 60.0;

// A 100 × 100 scroll view over content 1000 points tall, shown from the top.
class UIScrollViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto clock = std::make_unique<ManualFrameClock>();
        m_clock = clock.get();
        UIAnimationDriver::shared().setClock(std::move(clock));
        scrollView.setContentSize(QSizeF(100, 1000));
        // Every test starts at the top of the content, offset −900.
        scrollView.scrollToTopAnimated(false);
    }
    void TearDown() override {
        // 10000 frames is nearly three minutes of animation; failing the assert means something
        // never came to rest.
        for (int frame = 0; frame < 10000 && m_clock->isRunning(); ++frame)
            m_clock->advance(kFrame);
        ASSERT_FALSE(m_clock->isRunning());
    }

    // A touchpad scroll; positive dy shows content further up.
    void scroll(double dy, bool precise = true) {
        UIEvent event;
        event.type = UIEvent::Type::ScrollWheel;
        event.deltaY = dy;
        // Tests pass false for plain wheel deltas, which clamp at the ends; precise deltas inside
        // a gesture build momentum or stretch past an end.
        event.hasPreciseScrollingDeltas = precise;
        scrollView.scrollWheel(event);
    }
    // An empty event is enough; begin and end bracket the scrolls that make up one touchpad
    // gesture.
    void gesture(bool begin) {
        UIEvent event;
        if (begin)
            scrollView.beginGesture(event);
        else
            scrollView.endGesture(event);
    }
    void settle() {
        // Capped at 10000 frames so a view that never settles fails its checks instead of hanging.
        for (int frame = 0; frame < 10000 && scrollView.isMoving(); ++frame)
            m_clock->advance(kFrame);
    }
    double offsetY() const { return scrollView.contentOffset().y(); }

    ManualFrameClock *m_clock = nullptr;
    UIScrollView scrollView{QRectF(0, 0, 100, 100)};
};

TEST_F(UIScrollViewTest, AShortListStaysPinnedToTheTop) {
    scrollView.setContentSize(QSizeF(100, 40));
    // With 40 points of content in a 100-point view the offset is 60: the bounds run from y −60 to
    // 40, the content's top.
    EXPECT_EQ(scrollView.contentOffset(), QPointF(0, 60));
    // The content's top edge meets the view's.
    EXPECT_EQ(scrollView.visibleRect().bottom(), 40);
    scroll(-30, false);
    scroll(30, false);
    // Neither direction moves content shorter than the view.
    EXPECT_EQ(scrollView.contentOffset(), QPointF(0, 60));
}

TEST_F(UIScrollViewTest, OffsetsStayWithinTheContentAndTheViewScrollsToWholePoints) {
    EXPECT_EQ(offsetY(), -900);  // the top
    EXPECT_EQ(scrollView.bounds().topLeft(), QPointF(0, 900));
    scrollView.setContentOffset(QPointF(0, -450.4));
    EXPECT_EQ(offsetY(), -450.4);
    // The offset keeps its fraction; the bounds round 450.4 to 450.
    EXPECT_EQ(scrollView.bounds().topLeft(), QPointF(0, 450));
    scrollView.setContentOffset(QPointF(-5, 20));
    // Content exactly as wide as the view has no horizontal range, and 20 is past the bottom end
    // at 0, so both axes clamp to 0.
    EXPECT_EQ(scrollView.contentOffset(), QPointF(0, 0));
}

TEST_F(UIScrollViewTest, AWheelPastTheEndClampsWithoutRubberBand) {
    // dy is subtracted from the offset: +30 would pass −900 and clamps, then −30 gives −870.
    scroll(30, false);
    EXPECT_EQ(offsetY(), -900);
    EXPECT_EQ(scrollView.pullOffset(), QPointF());
    scroll(-30, false);
    EXPECT_EQ(offsetY(), -870);
    EXPECT_FALSE(scrollView.isMoving());
}

TEST_F(UIScrollViewTest, AFlickKeepsMovingAndSlowsByTheRatePerFrameUntilItStops) {
    scrollView.setContentOffset(QPointF(0, -800));
    gesture(true);
    scroll(-20);
    m_clock->advance(kFrame);
    gesture(false);
    // 20 points in a sixtieth of a second: 1200 points per second downwards.
    double expected = -800 + 20;
    double velocity = 1200;
    for (int frame = 0; frame < 5; ++frame) {
        m_clock->advance(kFrame);
        expected += velocity * kFrame;
        // Each frame adds velocity / 60, then keeps 88% of the velocity.
        velocity *= 0.88;
        EXPECT_NEAR(offsetY(), expected, 1e-6) << "frame " << frame;
    }
    int frames = 5;
    while (scrollView.isMoving() && frames < 1000) {
        m_clock->advance(kFrame);
        ++frames;
    }
    // 1200 × 0.88ⁿ falls below 0.1 at n = 74: a little over a second.
    EXPECT_EQ(frames, 74);
    // The flick travels the geometric sum 20 / (1 − 0.88) ≈ 166.7 points past −780.
    EXPECT_NEAR(offsetY(), -780 + 20.0 / (1 - 0.88), 0.05);
}

TEST_F(UIScrollViewTest, AThrowIntoTheEndBouncesAndSettlesThere) {
    scrollView.setContentOffset(QPointF(0, -880));
    gesture(true);
    // From −880, 15 points take the offset to −895; the remaining 900 points per second pass −900
    // on the next frame.
    scroll(15);
    m_clock->advance(kFrame);
    gesture(false);
    double furthest = 0;
    for (int frame = 0; frame < 600 && scrollView.isMoving(); ++frame) {
        m_clock->advance(kFrame);
        // The offset stays clamped at the top while bounceOffset carries the overshoot and springs
        // back to zero.
        EXPECT_EQ(offsetY(), -900);
        furthest = std::min(furthest, scrollView.bounceOffset().y());
    }
    EXPECT_LT(furthest, -1.0);  // it overshot the top
    EXPECT_FALSE(scrollView.isMoving());
    EXPECT_EQ(scrollView.bounceOffset(), QPointF());
    EXPECT_EQ(scrollView.bounds().topLeft(), QPointF(0, 900));
}

TEST_F(UIScrollViewTest, PullingPastTheEndStretchesLessAndLessAndSpringsBack) {
    gesture(true);
    double expected = -10;
    scroll(10);
    EXPECT_DOUBLE_EQ(scrollView.pullOffset().y(), expected);
    for (int step = 0; step < 4; ++step) {
        // Each further 10 points of pull counts for less: the second adds 10 × e^(−10/30) ≈ 7.17,
        // for about −17.17.
        expected += -10 * std::exp(-std::fabs(expected) / 30);
        scroll(10);
        EXPECT_NEAR(scrollView.pullOffset().y(), expected, 1e-9) << "step " << step;
    }
    // The view shows the stretch; the offset stays at the top.
    EXPECT_EQ(offsetY(), -900);
    // Bounds y shows the stretch: 900 minus the negative pull, rounded to a whole point.
    EXPECT_EQ(scrollView.bounds().y(), std::round(900 - expected));
    // Scrolling back counts in full.
    scroll(-5);
    EXPECT_NEAR(scrollView.pullOffset().y(), expected + 5, 1e-9);

    gesture(false);
    // Ending the gesture hands the pull over to bounceOffset, which the animation then returns to
    // zero.
    EXPECT_EQ(scrollView.pullOffset(), QPointF());
    EXPECT_NEAR(scrollView.bounceOffset().y(), expected + 5, 1e-9);
    settle();
    EXPECT_EQ(scrollView.bounceOffset(), QPointF());
    EXPECT_EQ(scrollView.bounds().topLeft(), QPointF(0, 900));
}

TEST_F(UIScrollViewTest, AnimatedScrollsApproachByTheRateAndSnap) {
    scrollView.setContentOffset(QPointF(0, -500), true);
    m_clock->advance(kFrame);
    // Each frame covers 12% of what remains: −900 + 0.12 × 400 = −852.
    EXPECT_NEAR(offsetY(), -500 * 0.12 + -900 * 0.88, 1e-9);
    settle();
    // The approach ends exactly on the target rather than nearing it forever.
    EXPECT_EQ(offsetY(), -500);
}

TEST_F(UIScrollViewTest, KeysPageByNineTenthsOfTheViewAndJumpToTheEnds) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        double expected;
    };
    // A page is 0.9 × 100 = 90 points: PageDown from −900 gives −810, Space −720, Shift-Space back
    // to −810; End reaches 0, the bottom.
    const Case cases[] = {
        {Qt::Key_PageDown, Qt::NoModifier, -810}, {Qt::Key_Space, Qt::NoModifier, -720},
        {Qt::Key_Space, Qt::ShiftModifier, -810}, {Qt::Key_PageUp, Qt::NoModifier, -900},
        {Qt::Key_End, Qt::NoModifier, 0},         {Qt::Key_Home, Qt::NoModifier, -900}};
    for (const Case &c : cases) {
        UIEvent key;
        key.type = UIEvent::Type::KeyDown;
        key.key = c.key;
        key.modifierFlags = c.modifiers;
        EXPECT_TRUE(scrollView.keyDown(key));
        settle();
        EXPECT_EQ(offsetY(), c.expected) << "key " << c.key;
    }
}

TEST_F(UIScrollViewTest, DragScrollingMovesFasterNearerTheEdge) {
    // bounds().topLeft() has the smallest y, which here is the view's bottom edge.
    scrollView.setContentOffset(QPointF(0, -500));
    // 5 points above the bottom edge: (1 − 5/25) × 10 points a frame towards the bottom.
    scrollView.beginContinuousScrollForDragAtPoint(scrollView.bounds().topLeft() + QPointF(50, 5),
                                                   true);
    m_clock->advance(kFrame);
    // 8 points a frame from −500 towards the bottom, that is towards offset 0.
    EXPECT_NEAR(offsetY(), -492, 1e-9);
    scrollView.beginContinuousScrollForDragAtPoint(scrollView.bounds().topLeft() + QPointF(50, 50),
                                                   true);
    m_clock->advance(kFrame);
    // 50 points up is outside the edge zone, so the offset stays at −492.
    EXPECT_NEAR(offsetY(), -492, 1e-9);
    scrollView.endContinuousScrollAnimated(true);
    settle();
    EXPECT_FALSE(scrollView.isMoving());
}

TEST_F(UIScrollViewTest, KnobsShowTheVisibleFractionButNeverShorterThanTheMinimum) {
    scrollView.setVerticalScrollIndicatorVisibility(3);
    UIScrollKnob &knob = scrollView.verticalKnob();
    EXPECT_FALSE(knob.isHidden());
    // Track 92 points, a tenth of the content visible, at the top.
    EXPECT_NEAR(knob.knob().frame().height(), 25, 1e-9);
    scrollView.setContentSize(QSizeF(100, 200));
    // Content 200 points tall shows half: 92 / 2 = 46 points.
    EXPECT_NEAR(knob.knob().frame().height(), 46, 1e-9);
    // The knob spans 50 to 96, ending 4 points below the view's top, as the view is at the top of
    // the content.
    EXPECT_NEAR(knob.knob().frame().top(), 4 + 46, 1e-9);
    scrollView.setContentSize(QSizeF(100, 100000));
    // 92 × 0.001 is under a tenth of a point, so the knob takes kMinimumLength instead.
    EXPECT_EQ(knob.knob().frame().height(), UIScrollKnob::kMinimumLength);

    // Visibility 1 shows it only while the timer runs.
    scrollView.setVerticalScrollIndicatorVisibility(1);
    EXPECT_TRUE(knob.isHidden() || knob.alpha() == 0.0);
    scrollView.setContentOffset(QPointF(0, -50000), true);
    // An animated scroll starts the timer and shows the knob fully; once everything settles it has
    // faded to 0.
    EXPECT_EQ(knob.alpha(), 1.0);
    settle();
    EXPECT_EQ(knob.alpha(), 0.0);
}
TEST_F(UIScrollViewTest, KnobsFlashTakeTheStyleAndScrollWhenDragged) {
    scrollView.setVerticalScrollIndicatorVisibility(3);
    UIView &knob = scrollView.verticalKnob().knob();
    EXPECT_EQ(knob.backgroundColor(), QColor(Qt::black));
    scrollView.setScrollIndicatorStyle(1);
    // Style 1 turns the knob white.
    EXPECT_EQ(knob.backgroundColor(), QColor(Qt::white));

    scrollView.flashScrollIndicators();
    m_clock->advance(0.25);
    // A quarter second into the flash, the presentation value rather than the model alpha shows
    // opacity 0.2.
    EXPECT_NEAR(std::get<double>(knob.layer().presentation(UILayerProperty::Opacity)), 0.2, 1e-9);
    m_clock->run(1.0);
    EXPECT_DOUBLE_EQ(std::get<double>(knob.layer().presentation(UILayerProperty::Opacity)),
                     UIScrollKnob::kNormalAlpha);

    // A 25-point knob on a 92-point track has 67 points to travel: half of them is half the
    // content.
    const QPointF grabbed = knob.convertPointToView(knob.bounds().center(), nullptr);
    UIEvent press;
    press.locationInNSView = grabbed;
    scrollView.verticalKnob().mouseDown(press);
    EXPECT_DOUBLE_EQ(knob.alpha(), UIScrollKnob::kDraggedAlpha);
    UIEvent drag = press;
    // Dragging down 33.5 points, half the 67-point travel, scrolls half the 900-point range: −900
    // becomes −450.
    drag.locationInNSView = grabbed - QPointF(0, 33.5);
    scrollView.verticalKnob().mouseDragged(drag);
    EXPECT_NEAR(offsetY(), -450, 1e-9);
    // The knob follows the pointer exactly.
    EXPECT_NEAR(knob.convertPointToView(knob.bounds().center(), nullptr).y(), grabbed.y() - 33.5,
                1e-9);
    scrollView.verticalKnob().mouseUp(drag);
    // 0.3 s after release the dragged alpha has returned to normal.
    m_clock->run(0.3);
    EXPECT_DOUBLE_EQ(knob.alpha(), UIScrollKnob::kNormalAlpha);
}
}  // namespace
