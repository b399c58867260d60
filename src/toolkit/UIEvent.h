#pragma once

#include <QPointF>
#include <QString>
#include <Qt>

class UIView;

// One input event as the view tree sees it: locations in the window view's coordinates (points,
// origin at the bottom left).
struct UIEvent {
    enum class Type {
        MouseDown,
        MouseUp,
        MouseDragged,
        MouseMoved,
        MouseEntered,
        MouseExited,
        RightMouseDown,
        RightMouseUp,
        ScrollWheel,
        BeginGesture,
        EndGesture,
        KeyDown,
    };
    // Phase of a touchpad scroll gesture; None for a wheel.
    enum class Phase { None, Began, Changed, Ended };

    Type type = Type::MouseMoved;
    QPointF locationInNSView;
    QPointF globalLocation;
    Qt::KeyboardModifiers modifierFlags;
    int clickCount = 0;

    // Scrolling, in points: positive y shows content further up, positive x content further left.
    double deltaX = 0.0;
    double deltaY = 0.0;
    // True for touchpads (pixel deltas), false for wheels (line steps converted to points).
    bool hasPreciseScrollingDeltas = false;
    Phase phase = Phase::None;

    int key = 0;
    QString characters;
    bool isARepeat = false;

    QPointF locationInView(const UIView *view) const;
};
