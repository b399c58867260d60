/*
 * Default responder handling: each mouse, scroll and gesture method hands the event to the next
 * responder if there is one, so an event climbs the superview chain until some override stops it.
 */
#include "toolkit/UIResponder.h"

// A responder that cannot respond answers true, which stops the key there. Otherwise
// performKeyAction is tried, then the next responder; the result is false only when the chain ends
// untaken.
bool UIResponder::keyDown(const UIEvent &event) {
    if (!canRespond())
        return true;
    if (performKeyAction(event))
        return true;
    return m_nextResponder && m_nextResponder->keyDown(event);
}

void UIResponder::mouseDown(const UIEvent &event) {
    if (m_nextResponder)
        m_nextResponder->mouseDown(event);
}

void UIResponder::mouseUp(const UIEvent &event) {
    if (m_nextResponder)
        m_nextResponder->mouseUp(event);
}

void UIResponder::mouseDragged(const UIEvent &event) {
    if (m_nextResponder)
        m_nextResponder->mouseDragged(event);
}

void UIResponder::rightMouseDown(const UIEvent &event) {
    if (m_nextResponder)
        m_nextResponder->rightMouseDown(event);
}

void UIResponder::rightMouseUp(const UIEvent &event) {
    if (m_nextResponder)
        m_nextResponder->rightMouseUp(event);
}

void UIResponder::scrollWheel(const UIEvent &event) {
    if (m_nextResponder)
        m_nextResponder->scrollWheel(event);
}

void UIResponder::beginGesture(const UIEvent &event) {
    if (m_nextResponder)
        m_nextResponder->beginGesture(event);
}

void UIResponder::endGesture(const UIEvent &event) {
    if (m_nextResponder)
        m_nextResponder->endGesture(event);
}
