/*
 * Checks how changes to a UIView inside an animation block become layer animations, stepped by a
 * manual frame clock instead of real time. Each test installs a fresh ManualFrameClock in the
 * shared UIAnimationDriver, commits a change, and moves the clock to fixed offsets from the
 * commit. It then compares the layer's presentation opacity, which is what is on screen, with the
 * model value the view already reports. Cases cover timing curves, delays, repeats, completion and
 * stop callbacks, interruption, additive changes, Shift slow motion, and keyframe animations added
 * to the layer by key.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>
#include <memory>
#include <string>
#include <vector>

#include "ManualFrameClock.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UIBasicAnimation.h"
#include "toolkit/UIKeyframeAnimation.h"
#include "toolkit/UIView.h"

namespace {
class UIViewAnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto clock = std::make_unique<ManualFrameClock>();
        // The raw pointer must be taken before the move, because the unique_ptr is empty
        // afterwards and the driver owns the clock from then on.
        m_clock = clock.get();
        UIAnimationDriver::shared().setClock(std::move(clock));
        // A change made outside any animation block is applied at once, so every test starts with
        // both model and presentation opacity at 0.
        view.setAlpha(0.0);
    }
    void TearDown() override {
        // Leave no callback for the next test's clock.
        for (int frame = 0; frame < 1000 && m_clock->isRunning(); ++frame)
            m_clock->advance(1.0);
        // Fails if some animation still keeps the clock running after 1000 one-second steps.
        ASSERT_FALSE(m_clock->isRunning());
        // The enabled flag is static state, so it is restored here in case a test left animations
        // turned off.
        UIViewAnimation::setAnimationsEnabled(true);
    }

    // Reads the presentation value, which lags the model value while an animation runs; std::get
    // throws if the variant does not hold a double.
    double shownAlpha() const {
        return std::get<double>(view.layer().presentation(UILayerProperty::Opacity));
    }
    // Advances to `seconds` after the animation was committed.
    void advanceTo(double seconds) { m_clock->advance(seconds - (m_clock->now() - m_start)); }
    // Call this just before beginAnimations so that advanceTo measures from the commit: if the
    // start is 0 and now is 0.5, advanceTo(1.0) advances the clock by 0.5.
    void markStart() { m_start = m_clock->now(); }

    ManualFrameClock *m_clock = nullptr;
    double m_start = 0.0;
    UIView view{QRectF(0, 0, 10, 10)};
};

// The view animates opacity from 0 to 1, so `expected` equals the curve's progress at `at`, a
// fraction of the duration.
struct CurveCase {
    UIViewAnimationCurve curve;
    double at;
    double expected;
};

class UIViewAnimationCurveTest : public UIViewAnimationTest,
                                 public ::testing::WithParamInterface<CurveCase> {};

// The 2-second duration turns a fraction of 0.25 into 0.5 seconds on the clock.
TEST_P(UIViewAnimationCurveTest, ShowsTheCurvesValueAtAFixedTime) {
    const CurveCase c = GetParam();
    markStart();
    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(2.0);
    UIViewAnimation::setAnimationCurve(c.curve);
    view.setAlpha(1.0);
    UIView::commitAnimations();

    // The model takes the new value at commit, while the screen still shows the old one until a
    // frame is drawn.
    EXPECT_DOUBLE_EQ(view.alpha(), 1.0);
    EXPECT_DOUBLE_EQ(shownAlpha(), 0.0);
    advanceTo(2.0 * c.at);
    EXPECT_NEAR(shownAlpha(), c.expected, 1e-4);
}

// The ease-in-out values at 0.25 and 0.75 add up to 1, as do ease-in and ease-out at 0.5; the
// linear case at 1.5 runs past the end and shows the final value of 1.
INSTANTIATE_TEST_SUITE_P(
    Curves, UIViewAnimationCurveTest,
    ::testing::Values(CurveCase{UIViewAnimationCurve::EaseInOut, 0.25, 0.129162},
                      CurveCase{UIViewAnimationCurve::EaseInOut, 0.5, 0.5},
                      CurveCase{UIViewAnimationCurve::EaseInOut, 0.75, 0.870838},
                      CurveCase{UIViewAnimationCurve::EaseIn, 0.25, 0.093465},
                      CurveCase{UIViewAnimationCurve::EaseIn, 0.5, 0.315357},
                      CurveCase{UIViewAnimationCurve::EaseOut, 0.5, 0.684643},
                      CurveCase{UIViewAnimationCurve::EaseOut, 0.75, 0.906535},
                      CurveCase{UIViewAnimationCurve::Linear, 0.3, 0.3},
                      CurveCase{UIViewAnimationCurve::Linear, 1.5, 1.0}));

// With a delay of 0.5 and a duration of 1, a linear change runs from 0.5 to 1.5: at 1.0 it is
// halfway (0.5), and at 1.6 it has ended and the clock has stopped.
TEST_F(UIViewAnimationTest, DelayHoldsTheStartValueUntilTheBeginTime) {
    markStart();
    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(1.0);
    UIViewAnimation::setAnimationDelay(0.5);
    UIViewAnimation::setAnimationCurve(UIViewAnimationCurve::Linear);
    view.setAlpha(1.0);
    UIView::commitAnimations();

    advanceTo(0.4);
    EXPECT_DOUBLE_EQ(shownAlpha(), 0.0);
    advanceTo(1.0);
    EXPECT_NEAR(shownAlpha(), 0.5, 1e-9);
    advanceTo(1.6);
    EXPECT_DOUBLE_EQ(shownAlpha(), 1.0);
    EXPECT_FALSE(m_clock->isRunning());
}

// `repeatCount` is the number of cycles of one duration each; with `autoreverses`, each cycle
// plays forwards and then backwards.
struct RepeatCase {
    double repeatCount;
    bool autoreverses;
    double at;
    double expected;
};

class UIViewAnimationRepeatTest : public UIViewAnimationTest,
                                  public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(UIViewAnimationRepeatTest, PlaysCyclesForwardsOrBackAndForth) {
    const RepeatCase c = GetParam();
    markStart();
    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(1.0);
    UIViewAnimation::setAnimationCurve(UIViewAnimationCurve::Linear);
    UIViewAnimation::setAnimationRepeatCount(c.repeatCount);
    UIViewAnimation::setAnimationRepeatAutoreverses(c.autoreverses);
    view.setAlpha(1.0);
    UIView::commitAnimations();

    advanceTo(c.at);
    EXPECT_NEAR(shownAlpha(), c.expected, 1e-9) << "at " << c.at;
}

// Traces with a 1-second duration: 2 cycles at 1.25 is 0.25 into the second cycle; autoreversing
// at 1.25 is 0.25 into the way back, so 0.75; 2 autoreversing cycles last 4 s, so at 3.75 it is
// 0.75 into the second return (0.25); 1.5 cycles plays half of a second cycle.
INSTANTIATE_TEST_SUITE_P(
    Repeats, UIViewAnimationRepeatTest,
    ::testing::Values(RepeatCase{2, false, 0.25, 0.25}, RepeatCase{2, false, 1.25, 0.25},
                      RepeatCase{2, false, 1.75, 0.75},
                      RepeatCase{2, false, 2.5, 1.0},  // model after
                      RepeatCase{1, true, 0.25, 0.25}, RepeatCase{1, true, 1.25, 0.75},
                      RepeatCase{2, true, 2.5, 0.5}, RepeatCase{2, true, 3.75, 0.25},
                      RepeatCase{1.5, false, 1.25, 0.25}));

TEST_F(UIViewAnimationTest, AnimationsEndAndTheClockStops) {
    UIView::animateWithDuration(0.25, [&] { view.setAlpha(1.0); });
    EXPECT_TRUE(m_clock->isRunning());
    // 0.3 seconds is past the 0.25-second duration, so the animation has ended and nothing keeps
    // the clock running.
    m_clock->run(0.3);
    EXPECT_DOUBLE_EQ(shownAlpha(), 1.0);
    EXPECT_FALSE(m_clock->isRunning());
}

// Three ways a change skips animation: outside any block, inside a block while animations are
// disabled for the callable, and with a duration of zero.
TEST_F(UIViewAnimationTest, ChangesOutsideAnOpenAnimationOrWithAnimationsDisabledAreImmediate) {
    view.setAlpha(0.7);
    EXPECT_DOUBLE_EQ(shownAlpha(), 0.7);

    UIView::beginAnimations();
    UIViewAnimation::setAnimationsEnabled(false, [&] { view.setAlpha(0.2); });
    UIView::commitAnimations();
    EXPECT_DOUBLE_EQ(shownAlpha(), 0.2);
    // No animation was added under the opacity key, which shows the change was applied directly.
    EXPECT_EQ(view.layer().animationForKey("opacity"), nullptr);

    UIView::animateWithDuration(0.0, [&] { view.setAlpha(0.4); });
    EXPECT_DOUBLE_EQ(shownAlpha(), 0.4);
}

// Two properties animate in one block, and the completion is reported once, with true, after both
// end at 1.0.
TEST_F(UIViewAnimationTest, CompletionRunsOnceWhenTheLastAnimationOfTheBlockEnds) {
    std::vector<bool> finishedFlags;
    markStart();
    UIView::animateWithDuration(
        1.0,
        [&] {
            view.setAlpha(1.0);
            view.setCenter(QPointF(50, 50));
        },
        [&](bool finished) { finishedFlags.push_back(finished); });

    advanceTo(0.9);
    EXPECT_TRUE(finishedFlags.empty());
    advanceTo(1.1);
    EXPECT_EQ(finishedFlags, std::vector<bool>{true});
}

// The identity and context given to beginAnimations come back in the did-stop callback, and a
// replaced animation reports finished as false.
TEST_F(UIViewAnimationTest, DidStopSelectorGetsTheIdentityAndAnInterruptionIsNotFinished) {
    int context = 7;
    std::vector<std::string> stops;
    bool completionRan = false;
    UIView::beginAnimations("fade", &context);
    UIViewAnimation::setAnimationDuration(1.0);
    UIViewAnimation::setAnimationDidStopSelector(
        [&](const std::string &id, bool finished, void *passed) {
            stops.push_back(id + (finished ? " finished" : " interrupted") +
                            (passed == &context ? " with context" : ""));
        });
    view.setAlpha(1.0);
    UIView::commitAnimations();
    m_clock->advance(0.5);

    // A new change of the same property replaces the running animation.
    UIView::animateWithDuration(
        1.0, [&] { view.setAlpha(0.0); }, [&](bool) { completionRan = true; });
    // The stop is checked after one short frame, 0.5 s into the first fade.
    m_clock->advance(0.01);
    EXPECT_EQ(stops, std::vector<std::string>{"fade interrupted with context"});
    // The replacing block's completion waits for its own full second.
    EXPECT_FALSE(completionRan);
    m_clock->run(1.0);
    EXPECT_TRUE(completionRan);
}

// Even a block with no changes calls its completion, but not at once: only when the next frame is
// drawn.
TEST_F(UIViewAnimationTest, ABlockThatChangesNothingCompletesAtTheNextFrame) {
    bool completed = false;
    UIView::animateWithDuration(
        1.0, [] {}, [&](bool finished) { completed = finished; });
    EXPECT_FALSE(completed);
    m_clock->advance(1.0 / 60.0);
    EXPECT_TRUE(completed);
}

// The will-start callback runs once for the whole commit, although two properties change, and only
// after the 0.5-second delay.
TEST_F(UIViewAnimationTest, WillStartSelectorRunsWhenTheDelayIsOver) {
    int starts = 0;
    markStart();
    UIView::beginAnimations("delayed");
    UIViewAnimation::setAnimationDelay(0.5);
    UIViewAnimation::setAnimationWillStartSelector([&](const std::string &, void *) { ++starts; });
    view.setAlpha(1.0);
    view.setCenter(QPointF(3, 3));
    UIView::commitAnimations();
    advanceTo(0.4);
    EXPECT_EQ(starts, 0);
    advanceTo(0.6);
    EXPECT_EQ(starts, 1);
}

// Without additive mode, the second change would replace the first; in additive mode the screen
// stays at 0.5 when the reversal is committed instead of jumping.
TEST_F(UIViewAnimationTest, AdditiveChangesStayContinuousWhenInterrupted) {
    markStart();
    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(1.0);
    UIViewAnimation::setAnimationCurve(UIViewAnimationCurve::Linear);
    UIViewAnimation::setAnimationIsAdditive(true);
    view.setAlpha(1.0);
    UIView::commitAnimations();
    advanceTo(0.5);
    const double before = shownAlpha();
    EXPECT_NEAR(before, 0.5, 1e-9);

    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(1.0);
    UIViewAnimation::setAnimationCurve(UIViewAnimationCurve::Linear);
    UIViewAnimation::setAnimationIsAdditive(true);
    view.setAlpha(0.0);
    UIView::commitAnimations();
    EXPECT_NEAR(shownAlpha(), before, 1e-9);
    m_clock->run(1.1);
    EXPECT_DOUBLE_EQ(shownAlpha(), 0.0);
}

// Holding only Shift while the block is open multiplies the timing by five: the 0.1 s delay
// becomes 0.5 and the 0.2 s duration becomes 1.0, so at 0.45 nothing has moved and at 1.0 the
// change is halfway.
TEST_F(UIViewAnimationTest, ShiftAloneSlowsDurationAndDelayFiveTimes) {
    QWindow window;
    QTest::keyPress(&window, Qt::Key_Shift, Qt::ShiftModifier);
    // Makes sure the synthetic key press reached the modifier state that is queried, so the
    // slow-motion check means something.
    ASSERT_EQ(QGuiApplication::queryKeyboardModifiers(), Qt::ShiftModifier);
    markStart();
    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(0.2);
    UIViewAnimation::setAnimationDelay(0.1);
    UIViewAnimation::setAnimationCurve(UIViewAnimationCurve::Linear);
    // The key is released before the commit, so the modifier is read while the block is still
    // open.
    QTest::keyRelease(&window, Qt::Key_Shift, Qt::NoModifier);
    view.setAlpha(1.0);
    UIView::commitAnimations();

    advanceTo(0.45);
    EXPECT_DOUBLE_EQ(shownAlpha(), 0.0);
    advanceTo(1.0);
    EXPECT_NEAR(shownAlpha(), 0.5, 1e-9);

    // With Shift and Control held there is no slow motion.
    QTest::keyPress(&window, Qt::Key_Control, Qt::ShiftModifier | Qt::ControlModifier);
    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(0.2);
    QTest::keyRelease(&window, Qt::Key_Control, Qt::NoModifier);
    view.setCenter(QPointF(20, 20));
    UIView::commitAnimations();
    // With Control also held, the position animation keeps its duration of 0.2.
    EXPECT_DOUBLE_EQ(view.layer().animationForKey("position")->duration, 0.2);
}

// Five values spread evenly over 1 s give 0.25-second segments: at 0.125 the value is halfway from
// 0.5 to 0.2 (0.35), and at 0.25 it is 0.2.
TEST_F(UIViewAnimationTest, ExplicitKeyframeAnimationRunsThroughItsValuesAndIsReplacedByKey) {
    view.setAlpha(0.18);
    std::vector<bool> stops;
    auto flash = std::make_unique<UIKeyframeAnimation>(UILayerProperty::Opacity);
    flash->values = {0.5, 0.2, 0.5, 0.2, 0.5};
    flash->duration = 1.0;
    flash->didStop = [&](bool finished) { stops.push_back(finished); };
    markStart();
    view.layer().addAnimation(std::move(flash), kOpacityAnimationKey);

    advanceTo(0.125);
    EXPECT_NEAR(shownAlpha(), 0.35, 1e-9);
    advanceTo(0.25);
    EXPECT_NEAR(shownAlpha(), 0.2, 1e-9);

    auto fade = std::make_unique<UIBasicAnimation>(UILayerProperty::Opacity);
    fade->toValue = 0.0;
    fade->duration = 1.0;
    // Adding under the same key replaces the keyframe animation, which then stops with false; the
    // fade starts from the 0.2 on screen.
    view.layer().addAnimation(std::move(fade), kOpacityAnimationKey);
    EXPECT_NEAR(shownAlpha(), 0.2, 1e-9);
    m_clock->advance(0.5);
    EXPECT_EQ(stops, std::vector<bool>{false});
    // Half a second into the fade, the value is halfway from 0.2 to 0.
    EXPECT_NEAR(shownAlpha(), 0.1, 1e-9);
    m_clock->run(0.6);
    // An explicit layer animation never changed the model value, so after it ends the screen shows
    // the view's 0.18 again.
    EXPECT_DOUBLE_EQ(shownAlpha(), 0.18);
}

// In discrete mode each value is held from its key time until the next one; after the last key
// time, 0.9, the last value stays.
TEST_F(UIViewAnimationTest, DiscreteKeyframesHoldEachValueUntilTheNextKeyTime) {
    auto steps = std::make_unique<UIKeyframeAnimation>(UILayerProperty::Opacity);
    steps->values = {0.1, 0.4, 0.7, 1.0};
    steps->keyTimes = {0.0, 0.3, 0.6, 0.9};
    steps->discrete = true;
    steps->duration = 1.0;
    markStart();
    view.layer().addAnimation(std::move(steps), kOpacityAnimationKey);
    const std::vector<std::pair<double, double>> shown = {{0.0, 0.1},  {0.29, 0.1}, {0.31, 0.4},
                                                          {0.59, 0.4}, {0.61, 0.7}, {0.95, 1.0}};
    for (const auto &[time, alpha] : shown) {
        advanceTo(time);
        EXPECT_DOUBLE_EQ(shownAlpha(), alpha) << "at " << time;
    }
}
}  // namespace
