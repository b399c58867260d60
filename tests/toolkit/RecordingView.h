/*
 * A UIView test double that appends one line to a log owned by the test for each callback it
 * overrides, so a test can check the exact order in which the event system visited views. Public
 * fields decide its answers: whether it takes the first mouse, which keys it claims as equivalents
 * or actions, and whether it logs scrolls itself or hands them to UIView's default.
 */
#pragma once

#include <QRectF>
#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "toolkit/UIView.h"

// A view that writes the events it receives into a shared log as "<name> <event>".
class RecordingView : public UIView {
public:
    // The log is held by reference and must outlive the view; all views in a test share one.
    RecordingView(std::string name, const QRectF &frame, std::vector<std::string> &log)
        : UIView(frame), m_name(std::move(name)), m_log(log) {}

    bool takesFirstMouse = true;
    // Keys this view's performKeyEquivalent / performKeyAction take.
    std::set<int> keyEquivalents;
    std::set<int> keyActions;
    bool handlesScrolling = false;

    bool acceptsFirstMouse(const UIEvent &event) const override {
        (void)event;
        return takesFirstMouse;
    }
    void mouseDown(const UIEvent &) override { record("down"); }
    void mouseUp(const UIEvent &) override { record("up"); }
    void mouseDragged(const UIEvent &) override { record("dragged"); }
    void mouseEntered(const UIEvent &) override { record("entered"); }
    void mouseExited(const UIEvent &) override { record("exited"); }
    void rightMouseDown(const UIEvent &) override { record("rightdown"); }
    void rightMouseUp(const UIEvent &) override { record("rightup"); }
    // The query is logged, and returning null offers no menu.
    QMenu *menuForEvent(const UIEvent &) override {
        record("menu?");
        return nullptr;
    }
    // When scrolling is not handled, nothing is logged here and the event goes to UIView's own
    // handling.
    void scrollWheel(const UIEvent &event) override {
        if (!handlesScrolling) {
            UIView::scrollWheel(event);
            return;
        }
        record("scroll " + number(event.deltaX) + "," + number(event.deltaY) +
               (event.hasPreciseScrollingDeltas ? " precise" : " lines"));
    }
    // Shortest form, whatever the locale's decimal separator.
    static std::string number(double value) {
        char text[32];
        // With no format given, to_chars writes the shortest text that reads back exactly, always
        // with a point. For example, 12.5 gives "12.5" and 30.0 gives "30", so log lines compare
        // the same under a comma-decimal locale.
        return {text, std::to_chars(text, text + sizeof text, value).ptr};
    }
    void beginGesture(const UIEvent &) override { record("begin"); }
    void endGesture(const UIEvent &) override { record("end"); }
    bool performKeyEquivalent(const UIEvent &event) override {
        // The question is logged before the answer, so the log lists every view asked, whether or
        // not it takes the key.
        record("equivalent?");
        if (keyEquivalents.count(event.key))
            return true;
        return UIView::performKeyEquivalent(event);
    }
    bool performKeyAction(const UIEvent &event) override {
        const bool taken = keyActions.count(event.key) > 0;
        // An action the view does not take returns false without calling UIView, leaving the next
        // step to the caller.
        record(taken ? "took key" : "declined key");
        return taken;
    }

private:
    void record(const std::string &what) { m_log.push_back(m_name + " " + what); }

    std::string m_name;
    std::vector<std::string> &m_log;
};
