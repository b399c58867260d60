#pragma once

#include <QMarginsF>
#include <QSizeF>

#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UIView.h"

class UIScrollKnob;
class UIScrollViewDelegate;

// A scrolling container. The content offset follows the toolkit's bottom-left coordinates: along
// an axis where the content is larger than the view it runs from view size − content size (the
// top, or the right end) to 0 (the bottom, or the left end); it stays unrounded while the view
// scrolls to whole points. Flicks keep moving (a throw), scrolling past an end on a touchpad
// stretches (a pull) and springs back (a bounce); one frame-driven timer runs all of it and only
// while something moves. Main thread only.
class UIScrollView : public UIView {
public:
    static constexpr double kDefaultDecelerationRate = 0.88;
    static constexpr double kKnobZPosition = 6000.0;

    explicit UIScrollView(const QRectF &frame = {});
    ~UIScrollView() override;

    // Not owned; must outlive the scroll view or be unset.
    void setDelegate(UIScrollViewDelegate *delegate) { m_delegate = delegate; }

    QSizeF contentSize() const { return m_contentSize; }
    void setContentSize(const QSizeF &size);
    QPointF contentOffset() const { return m_contentOffset; }
    void setContentOffset(const QPointF &offset);
    void setContentOffset(const QPointF &offset, bool animated);
    QMarginsF contentInset() const { return m_contentInset; }
    void setContentInset(const QMarginsF &inset);
    // The part of the content shown, in the content's coordinates.
    QRectF visibleRect() const;
    void scrollRectToVisible(const QRectF &rect, bool animated);
    void scrollToTopAnimated(bool animated);
    void scrollToBottomAnimated(bool animated);
    void pageUp();
    void pageDown();

    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled) { m_scrollEnabled = enabled; }
    bool bounces() const { return m_bounces; }
    void setBounces(bool bounces) { m_bounces = bounces; }
    bool alwaysBounceVertical() const { return m_alwaysBounceVertical; }
    void setAlwaysBounceVertical(bool always) { m_alwaysBounceVertical = always; }
    bool alwaysBounceHorizontal() const { return m_alwaysBounceHorizontal; }
    void setAlwaysBounceHorizontal(bool always) { m_alwaysBounceHorizontal = always; }
    // The factor velocities keep at every frame of a throw, and the share of the distance
    // an animated scroll keeps.
    double decelerationRate() const { return m_decelerationRate; }
    void setDecelerationRate(double rate) { m_decelerationRate = rate; }

    int scrollIndicatorStyle() const { return m_indicatorStyle; }
    void setScrollIndicatorStyle(int style);
    // 0 never shown; 1 while the timer runs; 2 also while the pointer is inside or a knob is
    // pressed; 3 always. Only an axis whose content exceeds the view shows its knob.
    int verticalScrollIndicatorVisibility() const { return m_verticalVisibility; }
    void setVerticalScrollIndicatorVisibility(int visibility);
    int horizontalScrollIndicatorVisibility() const { return m_horizontalVisibility; }
    void setHorizontalScrollIndicatorVisibility(int visibility);
    void flashScrollIndicators();
    UIScrollKnob &verticalKnob() { return *m_verticalKnob; }
    UIScrollKnob &horizontalKnob() { return *m_horizontalKnob; }

    bool isDragging() const { return m_inGesture; }
    // While a drag (of a row, say) rests near the top or bottom edge, the content scrolls towards
    // that edge; `point` is in the scroll view's coordinates.
    void beginContinuousScrollForDragAtPoint(const QPointF &point, bool animated);
    void endContinuousScrollAnimated(bool animated);
    QPointF pullOffset() const { return m_pull; }
    QPointF bounceOffset() const { return m_bounce; }
    // Whether the timer runs (a throw, an animated scroll, a drag scroll or a bounce).
    bool isMoving() const { return m_frameCallback != 0; }

    void scrollWheel(const UIEvent &event) override;
    void beginGesture(const UIEvent &event) override;
    void endGesture(const UIEvent &event) override;
    void pointerInsideChanged(bool inside) override;
    bool performKeyAction(const UIEvent &event) override;
    void layoutSubviews() override;

    // For the knobs: scroll to `position` (0 at the start of the content, 1 at its end).
    void scrollToKnobPosition(UIScrollKnob &knob, double position);
    void knobPressChanged();

protected:
    // Called whenever the shown part of the content moves; subclasses place their content here.
    virtual void visibleRectDidChange() {}

private:
    QPointF fixProposedContentOffset(const QPointF &offset) const;
    double contentHeight() const { return m_contentSize.height() + m_contentInset.top(); }
    bool countsHorizontally() const;
    bool countsVertically() const;
    void applyContentOffset();
    void startTimer();
    void stopTimer();
    void tick(double time);
    void startThrow(QPointF velocity);
    void startBounce(QPointF throwVelocity);
    bool stepThrow(double dt);
    bool stepAnimation();
    bool stepContinuousScroll();
    bool stepBounce(double dt);
    void updateKnobVisibility(bool animated);
    void layoutKnobs();
    void updateKnob(UIScrollKnob &knob, bool exceeds, int visibility, bool animated);

    UIScrollViewDelegate *m_delegate = nullptr;
    QSizeF m_contentSize;
    QPointF m_contentOffset;
    QMarginsF m_contentInset;
    bool m_scrollEnabled = true;
    bool m_bounces = true;
    bool m_alwaysBounceVertical = false;
    bool m_alwaysBounceHorizontal = false;
    double m_decelerationRate = kDefaultDecelerationRate;
    int m_indicatorStyle = 0;
    int m_verticalVisibility = 1;
    int m_horizontalVisibility = 1;
    UIScrollKnob *m_verticalKnob;    // subview
    UIScrollKnob *m_horizontalKnob;  // subview
    bool m_pointerInside = false;
    // Lets knob fades that end after the scroll view is gone find nothing to tell.
    std::shared_ptr<UIScrollView *> m_alive = std::make_shared<UIScrollView *>(this);

    UIAnimationDriver::FrameCallbackId m_frameCallback = 0;
    double m_lastTick = 0.0;
    bool m_throwing = false;
    QPointF m_velocity;
    bool m_animating = false;
    QPointF m_destination;
    bool m_continuousScroll = false;
    QPointF m_dragPoint;
    bool m_bouncing = false;
    QPointF m_bounce;
    QPointF m_bounceVelocity;

    bool m_inGesture = false;
    bool m_dropNextScroll = false;
    QPointF m_pull;
    bool m_pulledX = false;
    bool m_pulledY = false;
    QPointF m_lastScroll;
    double m_lastScrollTime = 0.0;
};
