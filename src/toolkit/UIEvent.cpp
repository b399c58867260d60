/*
 * Converts the window-view location into a given view's coordinates.
 */
#include "toolkit/UIEvent.h"

#include "toolkit/UIView.h"

QPointF UIEvent::locationInView(const UIView *view) const {
    return view->convertPoint(locationInNSView, nullptr);
}
