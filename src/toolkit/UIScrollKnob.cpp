/*
 * Draws one scroll indicator and lets it be dragged. The scroll view calls setKnobGeometry on each
 * layout to size and place the inner knob from the visible fraction, scroll position and bounce.
 * Pointer entry, exit and presses fade the knob between its alpha levels. A drag turns pointer
 * travel into a 0–1 position and hands it to the scroll view's scrollToKnobPosition, whose offset
 * change lays the knob out again.
 */
#include "toolkit/UIScrollKnob.h"

#include <algorithm>

#include "toolkit/UIKeyframeAnimation.h"
#include "toolkit/UIScrollView.h"

namespace {
constexpr double kFadeInDuration = 0.08;
constexpr double kFadeOutDuration = 0.25;
constexpr double kFlashDuration = 1.0;
// The knob moves further than the content bounces, to show the overshoot.
constexpr double kBounceFactor = 1.2;
}  // namespace

// Starts hidden and fully transparent; the scroll view's visibility logic unhides it and fades it
// in.
UIScrollKnob::UIScrollKnob(UIScrollView &scrollView, Axis axis)
    : m_scrollView(scrollView), m_axis(axis) {
    setHidden(true);
    setAlpha(0.0);
    setOpaque(false);
    auto knob = std::make_unique<UIView>();
    knob->layer().setCornerRadius(kCornerRadius);
    knob->setAlpha(kNormalAlpha);
    knob->setBackgroundColor(Qt::black);
    m_knob = addSubview(std::move(knob));
}

// Any style other than 1 draws black.
void UIScrollKnob::setStyle(int style) {
    m_knob->setBackgroundColor(style == 1 ? Qt::white : Qt::black);
}

// The track is the length along the axis minus the insets at both ends. For a 200-point vertical
// strip that is 192; a visible fraction of 0.4 gives a 76.8-point knob, leaving 115.2 points free.
// Position 0 then puts the knob's start at 4 + 115.2 = 119.2, which is the top in the tree's
// upward y.
void UIScrollKnob::setKnobGeometry(double visibleFraction, double position, double displacement) {
    const QSizeF size = bounds().size();
    const bool vertical = m_axis == Axis::Vertical;
    const double track = (vertical ? size.height() : size.width()) - 2.0 * kInsetAlong;
    m_knobLength = std::clamp(visibleFraction * track, kMinimumLength, kMaximumLength);
    m_position = position;
    const double free = track - m_knobLength;
    // The knob runs top to bottom, left to right, and overshoots with the bounce.
    const double offset = (vertical ? 1.0 - position : position) * free;
    // The bounce displacement is subtracted at 1.2 times its size, so the knob moves against the
    // content's overshoot.
    const double start = kInsetAlong + offset - kBounceFactor * displacement;
    const double across = kThickness - 2.0 * kInsetAcross;
    m_knob->setFrame(vertical ? QRectF(kInsetAcross, start, across, m_knobLength)
                              : QRectF(start, kInsetAcross, m_knobLength, across));
}

void UIScrollKnob::flash() {
    auto flash = std::make_unique<UIKeyframeAnimation>(UILayerProperty::Opacity);
    flash->values = {0.5, 0.2, 0.5, 0.2, 0.5};
    flash->duration = kFlashDuration;
    m_knob->layer().addAnimation(std::move(flash), kOpacityAnimationKey);
}

// Wraps the alpha change in an animation block so it fades over `duration` instead of jumping.
void UIScrollKnob::fadeKnobTo(double alpha, double duration) {
    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(duration);
    m_knob->setAlpha(alpha);
    UIView::commitAnimations();
}

void UIScrollKnob::mouseEntered(const UIEvent &) {
    m_hovered = true;
    // While pressed, the knob keeps its dragged alpha; mouseUp chooses the alpha once the press
    // ends.
    if (!m_pressed)
        fadeKnobTo(kHoverAlpha, kFadeInDuration);
}

void UIScrollKnob::mouseExited(const UIEvent &) {
    m_hovered = false;
    if (!m_pressed)
        fadeKnobTo(kNormalAlpha, kFadeOutDuration);
}

double UIScrollKnob::along(const QPointF &point) const {
    return m_axis == Axis::Vertical ? point.y() : point.x();
}

// The dragged alpha is set with animations off so the knob brightens at once. The start point and
// position anchor later drag deltas.
void UIScrollKnob::mouseDown(const UIEvent &event) {
    m_pressed = true;
    m_dragStart = along(event.locationInView(this));
    m_dragStartPosition = m_position;
    UIViewAnimation::setAnimationsEnabled(false, [&] { m_knob->setAlpha(kDraggedAlpha); });
    m_scrollView.knobPressChanged();
}

void UIScrollKnob::mouseDragged(const UIEvent &event) {
    if (!m_pressed)
        return;
    const QSizeF size = bounds().size();
    const double track =
        (m_axis == Axis::Vertical ? size.height() : size.width()) - 2.0 * kInsetAlong;
    const double free = track - m_knobLength;
    // A knob filling the whole track has no room to move, and dividing by zero would follow.
    if (free <= 0.0)
        return;
    // Pointer travel is measured as a fraction of the free length: with 115.2 free points,
    // dragging 11.52 points up a vertical track takes 0.1 off the start position.
    const double moved = (along(event.locationInView(this)) - m_dragStart) / free;
    // Up the track is towards the start of the content; along a horizontal one it is the end.
    const double position =
        m_axis == Axis::Vertical ? m_dragStartPosition - moved : m_dragStartPosition + moved;
    m_scrollView.scrollToKnobPosition(*this, std::clamp(position, 0.0, 1.0));
}

void UIScrollKnob::mouseUp(const UIEvent &) {
    m_pressed = false;
    // Returns to the hover alpha only if the pointer is still over the strip.
    fadeKnobTo(m_hovered ? kHoverAlpha : kNormalAlpha, kFadeOutDuration);
    m_scrollView.knobPressChanged();
}
