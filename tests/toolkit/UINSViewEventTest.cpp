/*
 * Drives UINSView with synthesised Qt mouse, key and wheel events and checks, through the shared
 * RecordingView log, which views got what and in which order. The fixture builds a root with A and
 * B side by side and A1 nested in A. View frames count up from the bottom, so widget rows differ
 * from view rows. Tests cover hover order, first mouse in an inactive window, click and drag
 * capture, context menus, and removal of the hovered view. They also cover key equivalents, the
 * responder chain, wheel and gesture phases, and scroll knobs driven by a hand-stepped frame
 * clock.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "ManualFrameClock.h"
#include "RecordingView.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UINSView.h"
#include "toolkit/UIScrollKnob.h"
#include "toolkit/UIScrollView.h"

namespace {
using Log = std::vector<std::string>;

// A 100 × 100 window view with two side-by-side views A (left) and B (right), and A1 inside A.
class UINSViewEventTest : public ::testing::Test {
protected:
    void SetUp() override {
        nsView.resize(100, 100);
        // Raw pointers are taken from addSubview before ownership moves into nsView, which keeps
        // the views alive for the test.
        auto root = std::make_unique<RecordingView>("root", QRectF(), log);
        a = root->addSubview(std::make_unique<RecordingView>("A", QRectF(0, 0, 50, 100), log));
        b = root->addSubview(std::make_unique<RecordingView>("B", QRectF(50, 0, 50, 100), log));
        // A1's frame is in A's coordinates, counted from the bottom. In the 100-high widget it
        // therefore spans rows 100 − 10 − 20 = 70 to 89.
        a1 = a->addSubview(std::make_unique<RecordingView>("A1", QRectF(10, 10, 20, 20), log));
        this->root = root.get();
        nsView.setRootView(std::move(root));
    }

    // Widget coordinates: origin at the top left.
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton,
               Qt::MouseButtons held = Qt::NoButton) {
        QMouseEvent event(type, at, nsView.mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&nsView, &event);
    }
    bool key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(&nsView, &event);
        // The accepted flag reports whether any view took the key.
        return event.isAccepted();
    }
    void wheel(QPointF at, QPoint pixels, QPoint angle, Qt::ScrollPhase phase) {
        // The final false marks the deltas as not inverted.
        QWheelEvent event(at, nsView.mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                          phase, false);
        QApplication::sendEvent(&nsView, &event);
    }

    Log log;
    UINSView nsView;
    RecordingView *root = nullptr;
    RecordingView *a = nullptr;
    RecordingView *b = nullptr;
    RecordingView *a1 = nullptr;
};

TEST_F(UINSViewEventTest, HoverTellsTheNewViewItEnteredBeforeTheOldOneThatItExited) {
    mouse(QEvent::MouseMove, {20, 50});
    mouse(QEvent::MouseMove, {25, 50});
    mouse(QEvent::MouseMove, {75, 50});
    // A1 spans widget rows 70..89 (points 10..29 from the bottom).
    mouse(QEvent::MouseMove, {20, 80});
    // B's entry is logged before A's exit. The move within A to (25, 50) adds nothing, because the
    // hovered view does not change.
    EXPECT_EQ(log, (Log{"A entered", "B entered", "A exited", "A1 entered", "B exited"}));
    EXPECT_EQ(nsView.hoverView(), a1);
}

TEST_F(UINSViewEventTest, InAnInactiveWindowOnlyViewsThatTakeTheFirstMouseHover) {
    // The widget is never shown or activated, so it counts as an inactive window.
    ASSERT_FALSE(nsView.isActiveWindow());
    a->takesFirstMouse = false;
    // A refuses the first mouse, so hovering it leaves no hover view and no log line.
    mouse(QEvent::MouseMove, {20, 50});
    EXPECT_EQ(nsView.hoverView(), nullptr);
    mouse(QEvent::MouseMove, {75, 50});
    EXPECT_EQ(log, Log{"B entered"});
}

TEST_F(UINSViewEventTest, ClicksAndDragsGoToTheViewPressedAndHoverIsRecomputedAfter) {
    mouse(QEvent::MouseMove, {20, 50});
    mouse(QEvent::MouseButtonPress, {20, 50}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {75, 50}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {75, 50}, Qt::LeftButton, Qt::NoButton);
    // While the button is held, the move over B reaches A as a drag. Hover switches to B only
    // after the release.
    EXPECT_EQ(log, (Log{"A entered", "A down", "A dragged", "A up", "B entered", "A exited"}));
}

TEST_F(UINSViewEventTest, ARightClickGoesToTheViewWhichIsThenAskedForAContextMenu) {
    mouse(QEvent::MouseButtonPress, {75, 50}, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {75, 50}, Qt::RightButton, Qt::NoButton);
    // No move came before the press, so B's entry is logged only after the release.
    EXPECT_EQ(log, (Log{"B rightdown", "B menu?", "B rightup", "B entered"}));
}

TEST_F(UINSViewEventTest, RemovingTheHoveredViewForgetsItWithoutTellingIt) {
    mouse(QEvent::MouseMove, {20, 80});
    mouse(QEvent::MouseButtonPress, {20, 80}, Qt::LeftButton, Qt::LeftButton);
    // The button is still down on A1 when A and its subtree are taken out of the tree.
    std::unique_ptr<UIView> removed = a->removeFromSuperview();
    EXPECT_EQ(nsView.hoverView(), nullptr);
    removed.reset();
    mouse(QEvent::MouseButtonRelease, {20, 80}, Qt::LeftButton, Qt::NoButton);
    // Once removed, A1 gets no exit and no up. After the release the pointer is over the root,
    // where A used to be.
    EXPECT_EQ(log, (Log{"A1 entered", "A1 down", "root entered"}));
}

TEST_F(UINSViewEventTest, KeyEquivalentsAskTheTreeInSubviewOrderUntilOneTakesIt) {
    b->keyEquivalents = {Qt::Key_X};
    EXPECT_TRUE(key(Qt::Key_X));
    // The walk asks each view before its subviews, depth first, and stops at B, the first view
    // that takes X.
    EXPECT_EQ(log, (Log{"root equivalent?", "A equivalent?", "A1 equivalent?", "B equivalent?"}));

    // A view that cannot respond answers no without asking its subviews.
    log.clear();
    a->setUserInteractionEnabled(false);
    a1->keyEquivalents = {Qt::Key_X};
    EXPECT_TRUE(key(Qt::Key_X));
    EXPECT_EQ(log, (Log{"root equivalent?", "A equivalent?", "B equivalent?"}));
}

TEST_F(UINSViewEventTest, KeysGoUpTheResponderChainFromTheFirstResponder) {
    a->keyActions = {Qt::Key_Return};
    ASSERT_TRUE(a1->makeFirstResponder());
    EXPECT_TRUE(key(Qt::Key_Return));
    // Only the last log lines are compared, so the key-equivalent queries logged before the chain
    // is tried do not matter.
    EXPECT_EQ(std::vector(log.end() - 2, log.end()), (Log{"A1 declined key", "A took key"}));

    log.clear();
    // When no view in the chain takes Escape, the event stays unaccepted.
    EXPECT_FALSE(key(Qt::Key_Escape));
    EXPECT_EQ(std::vector(log.end() - 3, log.end()),
              (Log{"A1 declined key", "A declined key", "root declined key"}));

    // A first responder that cannot respond drops the key.
    log.clear();
    a1->setHidden(true);
    // The key is still reported as accepted even though no view logged an action.
    EXPECT_TRUE(key(Qt::Key_Return));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &e) { return e.find("key") != e.npos; }),
              0);
}

TEST_F(UINSViewEventTest, WheelsScrollByLinesTouchpadsByPixelsWithGesturePhases) {
    a->handlesScrolling = true;
    // A1 does not scroll, so its superview A gets the scrolls made over it.
    const QPointF overA1(20, 80);
    // Angle delta 120 is one notch. The expected text is QApplication::wheelScrollLines() × 10, so
    // 3 lines gives "30".
    wheel(overA1, {}, {0, 120}, Qt::NoScrollPhase);
    // Begin and End reach A1, the view under the pointer, as gestures, while the update between
    // them reaches A as a precise pixel scroll.
    wheel(overA1, {}, {}, Qt::ScrollBegin);
    wheel(overA1, {0, -7}, {0, -56}, Qt::ScrollUpdate);
    wheel(overA1, {}, {}, Qt::ScrollEnd);
    const std::string lines = RecordingView::number(QApplication::wheelScrollLines() * 10.0);
    EXPECT_EQ(log, (Log{"A scroll 0," + lines + " lines", "A1 begin", "A scroll 0,-7 precise",
                        "A1 end"}));
}
TEST_F(UINSViewEventTest, ScrollViewsShowTheirKnobsWhileThePointerIsOverAnyOfTheirContent) {
    // A manual clock replaces the animation driver's clock, so knob animations move only when the
    // test runs frames.
    auto clock = std::make_unique<ManualFrameClock>();
    ManualFrameClock *frames = clock.get();
    UIAnimationDriver::shared().setClock(std::move(clock));
    auto scrolling = std::make_unique<UIScrollView>(QRectF(0, 0, 50, 100));
    scrolling->setContentSize(QSizeF(50, 1000));
    scrolling->setVerticalScrollIndicatorVisibility(2);
    UIScrollView *scrollView = b->addSubview(std::move(scrolling));
    // The row's rectangle is given in B's coordinates and converted into the scroll view's, so it
    // covers the visible area.
    scrollView->addSubview(std::make_unique<RecordingView>(
        "row", scrollView->convertRect(QRectF(0, 0, 50, 100), b), log));
    UIScrollKnob &knob = scrollView->verticalKnob();
    EXPECT_TRUE(knob.isHidden());

    // (60, 50) is over B and so over the row inside the scroll view, which shows the knob fully
    // opaque at once.
    mouse(QEvent::MouseMove, {60, 50});
    EXPECT_EQ(log.back(), "row entered");
    EXPECT_FALSE(knob.isHidden());
    EXPECT_EQ(knob.alpha(), 1.0);
    mouse(QEvent::MouseMove, {20, 50});
    // Moving over A drops the knob's alpha to zero without any frames running.
    EXPECT_EQ(knob.alpha(), 0.0);
    // After a second of frames the clock has stopped, so nothing is left animating.
    frames->run(1.0);
    EXPECT_FALSE(frames->isRunning());
}
}  // namespace
