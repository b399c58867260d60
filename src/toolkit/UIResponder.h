#pragma once

#include "toolkit/UIEvent.h"

// Anything in the toolkit that receives events. Clicks, drags, scrolls and gestures that a
// responder does not take go on to its next responder; hover events stop where they are sent.
class UIResponder {
public:
    virtual ~UIResponder() = default;

    // Where an unhandled key goes next; a view's is its superview.
    UIResponder *nextResponder() const { return m_nextResponder; }
    void setNextResponder(UIResponder *responder) { m_nextResponder = responder; }
    // Whether events reach this responder at all.
    virtual bool canRespond() const { return true; }

    virtual void mouseDown(const UIEvent &event);
    virtual void mouseUp(const UIEvent &event);
    virtual void mouseDragged(const UIEvent &event);
    virtual void rightMouseDown(const UIEvent &event);
    virtual void rightMouseUp(const UIEvent &event);
    virtual void scrollWheel(const UIEvent &event);
    virtual void beginGesture(const UIEvent &event);
    virtual void endGesture(const UIEvent &event);
    virtual void mouseMoved(const UIEvent &) {}
    virtual void mouseEntered(const UIEvent &) {}
    virtual void mouseExited(const UIEvent &) {}

    // A shortcut offered to the whole tree; answers whether it was taken.
    virtual bool performKeyEquivalent(const UIEvent &) { return false; }
    // This responder's own handling of a key; answers whether it was taken.
    virtual bool performKeyAction(const UIEvent &) { return false; }
    // Tries performKeyAction, then the next responder. A responder that cannot respond swallows the
    // key. Answers false when the key left the chain untaken.
    virtual bool keyDown(const UIEvent &event);

private:
    UIResponder *m_nextResponder = nullptr;  // not owned: the superview
};
