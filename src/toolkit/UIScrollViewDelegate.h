/*
 * Declares what a scroll view reports to its delegate: scrolling, dragging, and its indicators
 * showing and hiding, each with an empty default.
 */
#pragma once

class UIScrollKnob;
class UIScrollView;

// What a scroll view tells its delegate; every method is optional.
class UIScrollViewDelegate {
public:
    virtual void scrollViewDidScroll(UIScrollView &) {}
    virtual void scrollViewWillBeginDragging(UIScrollView &) {}
    virtual void scrollViewDidEndDragging(UIScrollView &) {}
    virtual void willShowScrollIndicator(UIScrollView &, UIScrollKnob &) {}
    virtual void didShowScrollIndicator(UIScrollView &, UIScrollKnob &) {}
    virtual void willHideScrollIndicator(UIScrollView &, UIScrollKnob &) {}
    virtual void didHideScrollIndicator(UIScrollView &, UIScrollKnob &) {}

protected:
    // Being protected and non-virtual, the destructor keeps anything from deleting a delegate
    // through this base.
    ~UIScrollViewDelegate() = default;
};
