#pragma once

#include "toolkit/UIView.h"

class UIScrollView;

// One scroll indicator: a 12-point strip along the right (vertical) or bottom (horizontal) edge
// of its scroll view, with a rounded inner knob whose length shows the visible fraction. Dragging
// the knob scrolls. Owned by its scroll view as a subview.
class UIScrollKnob final : public UIView {
public:
    enum class Axis { Vertical, Horizontal };

    static constexpr double kThickness = 12.0;
    static constexpr double kMinimumLength = 25.0;
    static constexpr double kMaximumLength = 2000.0;
    static constexpr double kInsetAcross = 2.0;
    static constexpr double kInsetAlong = 4.0;
    static constexpr double kCornerRadius = 4.0;
    static constexpr double kNormalAlpha = 0.18;
    static constexpr double kHoverAlpha = 0.33;
    static constexpr double kDraggedAlpha = 0.6;

    UIScrollKnob(UIScrollView &scrollView, Axis axis);

    Axis axis() const { return m_axis; }
    UIView &knob() { return *m_knob; }
    bool isPressed() const { return m_pressed; }
    // Style 0 draws a black knob, style 1 a white one.
    void setStyle(int style);
    // Places the inner knob: `visibleFraction` of the content shows, `position` runs from 0 at
    // the start of the content (top, left) to 1 at its end, `displacement` is the bounce in points.
    void setKnobGeometry(double visibleFraction, double position, double displacement);
    void flash();

    void mouseEntered(const UIEvent &event) override;
    void mouseExited(const UIEvent &event) override;
    void mouseDown(const UIEvent &event) override;
    void mouseDragged(const UIEvent &event) override;
    void mouseUp(const UIEvent &event) override;

private:
    double along(const QPointF &point) const;
    void fadeKnobTo(double alpha, double duration);

    UIScrollView &m_scrollView;  // owns this knob
    Axis m_axis;
    UIView *m_knob;  // subview
    bool m_pressed = false;
    bool m_hovered = false;
    double m_dragStart = 0.0;
    double m_dragStartPosition = 0.0;
    double m_position = 0.0;
    double m_knobLength = 0.0;
};
