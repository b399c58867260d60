/*
 * Scrolls content by moving its own bounds origin: the content offset is the negated origin, kept
 * inside the range fixProposedContentOffset allows. applyContentOffset adds the bounce and
 * touchpad pull, sets bounds, places the two knob subviews and tells the delegate. Wheel events
 * move the offset directly; during a touchpad gesture, scrolling past the range builds a pull
 * instead, and endGesture turns the pull into a spring bounce and the last delta into a throw.
 * Throws, animated offsets, drag-edge scrolling and bounces advance in tick, which the shared
 * animation driver calls each frame between startTimer and stopTimer.
 */
#include "toolkit/UIScrollView.h"

#include <algorithm>
#include <cmath>

#include "toolkit/UIScrollKnob.h"
#include "toolkit/UIScrollViewDelegate.h"

namespace {
constexpr double kMinimumFrame = 1.0 / 60.0;
constexpr double kThrowStopSpeed = 0.1;
constexpr double kAnimationSnapDistance = 0.1;
constexpr double kEdgeZone = 25.0;
constexpr double kEdgeScrollStep = 10.0;
constexpr double kBounceStiffness = 2.5;
constexpr double kBounceDamping = 0.3;
constexpr double kBounceShare = 0.4;
constexpr double kMaximumBounceSpeed = 3600.0;
constexpr double kBounceRest = 1.0;
constexpr double kPullFalloff = 30.0;
constexpr double kScrollEpsilon = 0.00001;
constexpr double kMinimumThrowScroll = 2.0;
constexpr float kPageFactor = 0.9f;
constexpr double kKnobFadeDuration = 0.25;

// A throw of 10000 points per second has a bounce share of 4000, which is clamped to 3600.
double clampedBounceSpeed(double speed) {
    return std::clamp(speed, -kMaximumBounceSpeed, kMaximumBounceSpeed);
}

// One axis of a touchpad scroll past the allowed range: the first step out starts the pull at
// the event's delta; later steps out stretch less and less, steps back count in full.
void pullAxis(double proposed, double allowed, double delta, double &pull, bool &pulled) {
    // Back within range, the pull ends. Further out, each step shrinks with the pull already
    // built: a pull of 30 and a same-signed delta of 10 adds 10 × e^-1 ≈ 3.68. A delta of -10
    // takes the full 10 off.
    if (proposed == allowed) {
        pulled = false;
        pull = 0.0;
        return;
    }
    if (!pulled) {
        pulled = true;
        pull = delta;
        return;
    }
    const bool further = (delta > 0.0) == (pull > 0.0);
    pull += further ? delta * std::exp(-std::fabs(pull) / kPullFalloff) : delta;
}
}  // namespace

UIScrollView::UIScrollView(const QRectF &frame) : UIView(frame) {
    m_verticalKnob =
        addSubview(std::make_unique<UIScrollKnob>(*this, UIScrollKnob::Axis::Vertical));
    m_horizontalKnob =
        addSubview(std::make_unique<UIScrollKnob>(*this, UIScrollKnob::Axis::Horizontal));
    // The knobs are raised above content subviews by their z position.
    for (UIScrollKnob *knob : {m_verticalKnob, m_horizontalKnob})
        knob->layer().setZPosition(kKnobZPosition);
    m_contentOffset = fixProposedContentOffset(m_contentOffset);
    applyContentOffset();
}

// The shared cell is nulled so knob fade completion handlers that outlive the view find no view.
// The frame callback is removed so the driver no longer calls tick on a destroyed view.
UIScrollView::~UIScrollView() {
    *m_alive = nullptr;
    if (m_frameCallback)
        UIAnimationDriver::shared().removeFrameCallback(m_frameCallback);
}

// The allowed range depends on the content size, so the current offset is re-clamped and the knobs
// are re-sized.
void UIScrollView::setContentSize(const QSizeF &size) {
    m_contentSize = size;
    m_contentOffset = fixProposedContentOffset(m_contentOffset);
    applyContentOffset();
    updateKnobVisibility(false);
}

// Any running offset animation is cancelled so it does not pull the offset back on the next frame.
void UIScrollView::setContentOffset(const QPointF &offset) {
    m_animating = false;
    m_contentOffset = fixProposedContentOffset(offset);
    applyContentOffset();
}

// The destination is clamped now, against the current sizes; a running throw is cancelled and tick
// eases towards the destination.
void UIScrollView::setContentOffset(const QPointF &offset, bool animated) {
    if (!animated) {
        setContentOffset(offset);
        return;
    }
    m_throwing = false;
    m_destination = fixProposedContentOffset(offset);
    m_animating = true;
    startTimer();
}

void UIScrollView::setContentInset(const QMarginsF &inset) {
    m_contentInset = inset;
    // Goes through setContentOffset, which cancels any offset animation and re-clamps the current
    // offset.
    setContentOffset(m_contentOffset);
}

QRectF UIScrollView::visibleRect() const {
    return QRectF(QPointF(-m_contentOffset.x(), -m_contentOffset.y()), bounds().size());
}

// Moves the visible rect by the least amount that brings `rect` in. When `rect` is larger, its
// minimum x and y edges win. With visible x 0–100 and rect x 150–180, the visible rect moves to
// 80–180, giving an offset x of -80.
void UIScrollView::scrollRectToVisible(const QRectF &rect, bool animated) {
    QRectF visible = visibleRect();
    if (rect.left() < visible.left())
        visible.moveLeft(rect.left());
    else if (rect.right() > visible.right())
        visible.moveRight(rect.right());
    if (rect.top() < visible.top())
        visible.moveTop(rect.top());
    else if (rect.bottom() > visible.bottom())
        visible.moveBottom(rect.bottom());
    setContentOffset(QPointF(-visible.x(), -visible.y()), animated);
}

void UIScrollView::scrollToTopAnimated(bool animated) {
    // The lowest allowed y offset shows the content's top, since y grows upwards and the bounds
    // origin is the negated offset.
    setContentOffset(QPointF(m_contentOffset.x(), bounds().height() - contentHeight()), animated);
}

void UIScrollView::scrollToBottomAnimated(bool animated) {
    // Offset y 0 puts the bounds origin at content y 0, the bottom.
    setContentOffset(QPointF(m_contentOffset.x(), 0.0), animated);
}

void UIScrollView::pageUp() {
    // A page is 90% of the height, rounded; a 300-point view pages 270 points.
    const double page = std::round(static_cast<double>(kPageFactor) * bounds().height());
    setContentOffset(QPointF(m_contentOffset.x(), m_contentOffset.y() - page), true);
}

void UIScrollView::pageDown() {
    const double page = std::round(static_cast<double>(kPageFactor) * bounds().height());
    setContentOffset(QPointF(m_contentOffset.x(), m_contentOffset.y() + page), true);
}

void UIScrollView::setScrollIndicatorStyle(int style) {
    m_indicatorStyle = style;
    m_verticalKnob->setStyle(style);
    m_horizontalKnob->setStyle(style);
}

void UIScrollView::setVerticalScrollIndicatorVisibility(int visibility) {
    m_verticalVisibility = visibility;
    updateKnobVisibility(false);
}

void UIScrollView::setHorizontalScrollIndicatorVisibility(int visibility) {
    m_horizontalVisibility = visibility;
    updateKnobVisibility(false);
}

// Only knobs currently showing flash.
void UIScrollView::flashScrollIndicators() {
    for (UIScrollKnob *knob : {m_verticalKnob, m_horizontalKnob})
        if (!knob->isHidden() && knob->alpha() > 0.0)
            knob->flash();
}

// Stored relative to the bounds origin; tick reads it as distances from the view's bottom and top
// edges.
void UIScrollView::beginContinuousScrollForDragAtPoint(const QPointF &point, bool) {
    // Kept relative to the view, as the content moves under a resting pointer.
    m_dragPoint = point - bounds().topLeft();
    m_continuousScroll = true;
    startTimer();
}

void UIScrollView::endContinuousScrollAnimated(bool) {
    m_continuousScroll = false;
}

// With the content taller than the view, y is clamped between view height minus content height and
// 0. For a 200-point view and 500-point content, that is -300 to 0. Shorter content is pinned so
// its top meets the view's top. Narrower content may sit anywhere between the left edge and
// right-aligned.
QPointF UIScrollView::fixProposedContentOffset(const QPointF &offset) const {
    const QSizeF view = bounds().size();
    const double width = m_contentSize.width(), height = contentHeight();
    const double x = width > view.width() ? std::clamp(offset.x(), view.width() - width, 0.0)
                                          : std::clamp(offset.x(), 0.0, view.width() - width);
    const double y = height > view.height() ? std::clamp(offset.y(), view.height() - height, 0.0)
                                            : view.height() - height;
    return QPointF(x, y);
}

// An axis counts for wheel input when its content overflows or it is set to always bounce.
bool UIScrollView::countsHorizontally() const {
    return m_alwaysBounceHorizontal || m_contentSize.width() > bounds().width();
}

bool UIScrollView::countsVertically() const {
    return m_alwaysBounceVertical || contentHeight() > bounds().height();
}

// The origin is rounded to whole points. For example, offset y -120.4 with a pull of 5 gives
// origin y round(120.4 - 5) = 115. Bounds change with animations off, and the delegate hears about
// every call, including each frame of a throw or bounce.
void UIScrollView::applyContentOffset() {
    const QPointF origin(std::round(-m_contentOffset.x() - m_bounce.x() - m_pull.x()),
                         std::round(-m_contentOffset.y() - m_bounce.y() - m_pull.y()));
    UIViewAnimation::setAnimationsEnabled(false,
                                          [&] { setBounds(QRectF(origin, bounds().size())); });
    layoutKnobs();
    visibleRectDidChange();
    if (m_delegate)
        m_delegate->scrollViewDidScroll(*this);
}

// Idempotent; the tick time base restarts only when a callback is newly added.
void UIScrollView::startTimer() {
    if (m_frameCallback)
        return;
    UIAnimationDriver &driver = UIAnimationDriver::shared();
    m_lastTick = driver.mediaTime();
    m_frameCallback = driver.addFrameCallback([this](double time) { tick(time); });
    updateKnobVisibility(true);
}

// Stopping cancels every kind of motion and zeroes the bounce, but leaves a touchpad pull in
// place.
void UIScrollView::stopTimer() {
    if (!m_frameCallback)
        return;
    UIAnimationDriver::shared().removeFrameCallback(m_frameCallback);
    m_frameCallback = 0;
    m_throwing = m_animating = m_continuousScroll = m_bouncing = false;
    m_velocity = m_bounce = m_bounceVelocity = QPointF();
    applyContentOffset();
    updateKnobVisibility(true);
}

// Each stepper is called before `|| busy` so none is skipped by short-circuiting. The timer stops
// on the first frame where no stepper still needs frames.
void UIScrollView::tick(double time) {
    const double dt = time - m_lastTick;
    m_lastTick = time;
    bool busy = false;
    if (m_throwing)
        busy = stepThrow(dt) || busy;
    if (m_animating)
        busy = stepAnimation() || busy;
    if (m_continuousScroll)
        busy = stepContinuousScroll() || busy;
    if (m_bouncing)
        busy = stepBounce(dt) || busy;
    applyContentOffset();
    if (!busy)
        stopTimer();
}

void UIScrollView::startThrow(QPointF velocity) {
    m_velocity = velocity;
    m_throwing = true;
    m_animating = false;
    startTimer();
}

// Bounce velocity takes 40% of the throw, negated on y to match the offset's direction, clamped to
// ±3600.
void UIScrollView::startBounce(QPointF throwVelocity) {
    m_bouncing = true;
    m_bounce = QPointF();
    m_bounceVelocity = QPointF(clampedBounceSpeed(kBounceShare * throwVelocity.x()),
                               clampedBounceSpeed(-kBounceShare * throwVelocity.y()));
    startTimer();
}

// Velocity is in wheel-delta sign, so y is subtracted as in scrollWheel. Hitting the range edge
// starts at most one bounce at a time; the throw then decays by the deceleration rate each frame.
// It stops below 0.1 only once no bounce or pull remains.
bool UIScrollView::stepThrow(double dt) {
    const QPointF proposed(m_contentOffset.x() + m_velocity.x() * dt,
                           m_contentOffset.y() - m_velocity.y() * dt);
    const QPointF allowed = fixProposedContentOffset(proposed);
    if (allowed != proposed && m_bounces && !m_bouncing)
        startBounce(m_velocity);
    m_contentOffset = allowed;
    m_velocity *= m_decelerationRate;
    const double speed = std::max(std::fabs(m_velocity.x()), std::fabs(m_velocity.y()));
    if (speed < kThrowStopSpeed && !m_bouncing && !m_pulledX && !m_pulledY) {
        m_throwing = false;
        m_velocity = QPointF();
    }
    return m_throwing;
}

// Each frame closes the remaining distance by the factor 1 - rate; once a frame would move both
// axes by less than 0.1 point, the offset snaps to the destination.
bool UIScrollView::stepAnimation() {
    const QPointF next =
        m_destination * (1.0 - m_decelerationRate) + m_contentOffset * m_decelerationRate;
    if (std::fabs(next.x() - m_contentOffset.x()) < kAnimationSnapDistance &&
        std::fabs(next.y() - m_contentOffset.y()) < kAnimationSnapDistance) {
        m_contentOffset = m_destination;
        m_animating = false;
        return false;
    }
    m_contentOffset = next;
    return true;
}

// Within 25 points of an edge the step grows towards it: 5 points from the top gives -(1 - 5/25) ×
// 10 = -8, moving towards the top end of the range. It always reports busy, so frames continue
// until endContinuousScrollAnimated clears the flag.
bool UIScrollView::stepContinuousScroll() {
    const double height = bounds().height();
    const double fromBottom = m_dragPoint.y(), fromTop = height - m_dragPoint.y();
    double step = 0.0;
    if (fromTop >= 0.0 && fromTop < kEdgeZone)
        step = -(1.0 - fromTop / kEdgeZone) * kEdgeScrollStep;
    else if (fromBottom >= 0.0 && fromBottom < kEdgeZone)
        step = (1.0 - fromBottom / kEdgeZone) * kEdgeScrollStep;
    if (step != 0.0)
        m_contentOffset =
            fixProposedContentOffset(QPointF(m_contentOffset.x(), m_contentOffset.y() + step));
    return true;
}

// A spring pulling each axis back to zero, damped only while displaced. With displacement 10,
// velocity 0 and dt 1/60, velocity becomes -25 and displacement 10 - 25/60 ≈ 9.58. It rests once
// both speeds and displacements are under 1.
bool UIScrollView::stepBounce(double dt) {
    auto step = [dt](double &displacement, double &velocity) {
        double acceleration = -kBounceStiffness * displacement;
        if (displacement != 0.0)
            acceleration -= kBounceDamping * velocity;
        velocity += acceleration;
        displacement += velocity * dt;
    };
    step(m_bounce.rx(), m_bounceVelocity.rx());
    step(m_bounce.ry(), m_bounceVelocity.ry());
    if (std::fabs(m_bounceVelocity.x()) < kBounceRest &&
        std::fabs(m_bounceVelocity.y()) < kBounceRest && std::fabs(m_bounce.x()) < kBounceRest &&
        std::fabs(m_bounce.y()) < kBounceRest) {
        m_bouncing = false;
        m_bounce = m_bounceVelocity = QPointF();
        return false;
    }
    return true;
}

void UIScrollView::scrollWheel(const UIEvent &event) {
    if (!m_scrollEnabled)
        return;
    // The first scroll after a gesture ends is swallowed; endGesture sets the flag.
    if (std::exchange(m_dropNextScroll, false))
        return;
    // Wheel input cancels any throw, animation or bounce in progress.
    stopTimer();
    const double dx = countsHorizontally() ? event.deltaX : 0.0;
    const double dy = countsVertically() ? event.deltaY : 0.0;
    // Near-zero deltas do not replace the last scroll, so endGesture still sees the last real
    // movement.
    if (std::fabs(dx) > kScrollEpsilon || std::fabs(dy) > kScrollEpsilon) {
        m_lastScroll = QPointF(dx, dy);
        m_lastScrollTime = UIAnimationDriver::shared().mediaTime();
    }
    // On a pulled axis the offset is held and the pull is added in, so the range check below sees
    // the overshoot and pullAxis keeps growing or shrinking it.
    const QPointF proposed = QPointF(m_pulledX ? m_contentOffset.x() : m_contentOffset.x() + dx,
                                     m_pulledY ? m_contentOffset.y() : m_contentOffset.y() - dy) +
                             m_pull;
    const QPointF allowed = fixProposedContentOffset(proposed);
    if (m_inGesture && m_bounces) {
        pullAxis(proposed.x(), allowed.x(), dx, m_pull.rx(), m_pulledX);
        pullAxis(proposed.y(), allowed.y(), -dy, m_pull.ry(), m_pulledY);
    }
    m_contentOffset = allowed;
    applyContentOffset();
}

void UIScrollView::beginGesture(const UIEvent &) {
    m_inGesture = true;
    m_lastScroll = QPointF();
    if (m_delegate)
        m_delegate->scrollViewWillBeginDragging(*this);
}

void UIScrollView::endGesture(const UIEvent &) {
    if (!m_inGesture)
        return;
    m_inGesture = false;
    m_dropNextScroll = true;
    if (m_delegate)
        m_delegate->scrollViewDidEndDragging(*this);
    if (!m_bounces)
        return;

    // The throw speed is the last delta over the time since it, with the time floored at 1/60 s. A
    // last dy of 8 points 5 ms ago gives 8 × 60 = 480 points per second.
    QPointF velocity;
    const bool pulled = m_pulledX || m_pulledY;
    if (pulled || std::fabs(m_lastScroll.x()) >= kMinimumThrowScroll ||
        std::fabs(m_lastScroll.y()) >= kMinimumThrowScroll) {
        const double since =
            std::max(UIAnimationDriver::shared().mediaTime() - m_lastScrollTime, kMinimumFrame);
        velocity = m_lastScroll / since;
    }
    if (pulled) {
        // The pull becomes the bounce's displacement; a throw back inwards would fight it.
        QPointF bounceVelocity;
        if (m_pulledX) {
            // The sign test zeroes a velocity pointing back inwards. Either way, the pulled axis
            // throws nothing, and its share goes to the bounce velocity instead.
            if (velocity.x() * m_pull.x() < 0.0)
                velocity.rx() = 0.0;
            bounceVelocity.rx() = clampedBounceSpeed(kBounceShare * velocity.x());
            velocity.rx() = 0.0;
        }
        if (m_pulledY) {
            if (-velocity.y() * m_pull.y() < 0.0)
                velocity.ry() = 0.0;
            bounceVelocity.ry() = clampedBounceSpeed(-kBounceShare * velocity.y());
            velocity.ry() = 0.0;
        }
        m_bouncing = true;
        m_bounce = QPointF(m_pulledX ? m_pull.x() : 0.0, m_pulledY ? m_pull.y() : 0.0);
        m_bounceVelocity = bounceVelocity;
        m_pull = QPointF();
        m_pulledX = m_pulledY = false;
        startTimer();
    }
    if (velocity != QPointF())
        startThrow(velocity);
    applyContentOffset();
}

// The pointer's presence matters to knobs with visibility 2.
void UIScrollView::pointerInsideChanged(bool inside) {
    m_pointerInside = inside;
    updateKnobVisibility(true);
}

// Keys handled here answer true so they go no further along the responder chain. Shift+Space pages
// up.
bool UIScrollView::performKeyAction(const UIEvent &event) {
    switch (event.key) {
        case Qt::Key_Space:
            if (event.modifierFlags & Qt::ShiftModifier)
                pageUp();
            else
                pageDown();
            return true;
        case Qt::Key_Home:
            scrollToTopAnimated(true);
            return true;
        case Qt::Key_End:
            scrollToBottomAnimated(true);
            return true;
        case Qt::Key_PageUp:
            pageUp();
            return true;
        case Qt::Key_PageDown:
            pageDown();
            return true;
        default:
            return false;
    }
}

void UIScrollView::layoutSubviews() {
    // A new size may change the allowed range, so the offset is re-clamped before the base layout
    // runs.
    m_contentOffset = fixProposedContentOffset(m_contentOffset);
    applyContentOffset();
    updateKnobVisibility(false);
    UIView::layoutSubviews();
}

// Proposing an x of -1e12 makes the clamp yield the lowest allowed x alongside the lowest y.
// Vertical position 0 gives that top y and 1 gives 0; with a top of -300, position 0.25 gives
// -225. Horizontally, position 0 gives x 0 and 1 the lowest x.
void UIScrollView::scrollToKnobPosition(UIScrollKnob &knob, double position) {
    const QPointF top =
        fixProposedContentOffset(QPointF(-1e12, bounds().height() - contentHeight()));
    if (knob.axis() == UIScrollKnob::Axis::Vertical)
        setContentOffset(QPointF(m_contentOffset.x(), top.y() * (1.0 - position)));
    else
        setContentOffset(QPointF(top.x() * position, m_contentOffset.y()));
}

// Lets visibility 2 keep a pressed knob showing even after the pointer leaves.
void UIScrollView::knobPressChanged() {
    updateKnobVisibility(true);
}

void UIScrollView::updateKnobVisibility(bool animated) {
    const QSizeF view = bounds().size();
    updateKnob(*m_verticalKnob, contentHeight() > view.height(), m_verticalVisibility, animated);
    updateKnob(*m_horizontalKnob, m_contentSize.width() > view.width(), m_horizontalVisibility,
               animated);
    layoutKnobs();
}

void UIScrollView::layoutKnobs() {
    const QRectF shown = bounds();
    const QSizeF view = shown.size();
    const double height = contentHeight(), width = m_contentSize.width();
    const bool tall = height > view.height(), wide = width > view.width();
    // When both knobs show, each gives up a knob's thickness at the shared corner.
    const bool bothShown = !m_verticalKnob->isHidden() && !m_horizontalKnob->isHidden();
    const double corner = bothShown ? UIScrollKnob::kThickness : 0.0;
    const double thickness = UIScrollKnob::kThickness;

    UIViewAnimation::setAnimationsEnabled(false, [&] {
        m_verticalKnob->setFrame(QRectF(shown.right() - thickness, shown.y() + corner, thickness,
                                        view.height() - corner));
        m_horizontalKnob->setFrame(QRectF(shown.x(), shown.y(), view.width() - corner, thickness));
        const double top = view.height() - height;
        // Maps the offset range onto 0–1: with a 200-point view and 500-point content the top is
        // -300, so offset -150 gives 150 / 300 = 0.5.
        const double verticalPosition = tall ? (m_contentOffset.y() - top) / -top : 0.0;
        m_verticalKnob->setKnobGeometry(tall ? view.height() / height : 1.0,
                                        std::clamp(verticalPosition, 0.0, 1.0), m_bounce.y());
        const double right = view.width() - width;
        const double horizontalPosition = wide ? m_contentOffset.x() / right : 0.0;
        m_horizontalKnob->setKnobGeometry(wide ? view.width() / width : 1.0,
                                          std::clamp(horizontalPosition, 0.0, 1.0), m_bounce.x());
    });
}

// Visibility 0 never shows, 1 shows while moving, 2 also while the pointer is inside or the knob
// is pressed, and 3 always; in every case the axis must overflow. A hidden knob only fades to
// alpha 0 and is never set hidden again.
void UIScrollView::updateKnob(UIScrollKnob &knob, bool exceeds, int visibility, bool animated) {
    const bool show = exceeds && (visibility == 3 || (visibility >= 1 && isMoving()) ||
                                  (visibility == 2 && (m_pointerInside || knob.isPressed())));
    const bool shown = !knob.isHidden() && knob.alpha() > 0.0;
    if (show == shown)
        return;
    UIScrollKnob *target = &knob;
    if (show) {
        if (m_delegate)
            m_delegate->willShowScrollIndicator(*this, knob);
        knob.setHidden(false);
    } else if (m_delegate) {
        m_delegate->willHideScrollIndicator(*this, knob);
    }
    // Captures the shared cell, not `this`, so a completion running after the view is destroyed
    // does nothing.
    auto finished = [alive = m_alive, target, show](bool) {
        UIScrollView *self = *alive;
        if (!self || !self->m_delegate)
            return;
        if (show)
            self->m_delegate->didShowScrollIndicator(*self, *target);
        else
            self->m_delegate->didHideScrollIndicator(*self, *target);
    };
    if (!animated) {
        UIViewAnimation::setAnimationsEnabled(false, [&] { knob.setAlpha(show ? 1.0 : 0.0); });
        finished(true);
        return;
    }
    UIView::animateWithDuration(
        kKnobFadeDuration, [&] { knob.setAlpha(show ? 1.0 : 0.0); }, finished);
}
