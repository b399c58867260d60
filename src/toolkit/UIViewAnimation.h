#pragma once

#include <functional>
#include <memory>
#include <string>

#include "toolkit/UIAnimation.h"
#include "toolkit/UILayerProperty.h"
#include "toolkit/UITimingFunction.h"

// One entry of the process-wide animation stack: the settings that layer changes made while it is
// open animate with, and who to tell when those animations are over. It reports once, when the
// last of its animations stops (finished only if all finished), or at the next frame when none
// was made. Main thread only.
class UIViewAnimation : public std::enable_shared_from_this<UIViewAnimation> {
public:
    using WillStartSelector = std::function<void(const std::string &animationID, void *context)>;
    using DidStopSelector =
        std::function<void(const std::string &animationID, bool finished, void *context)>;
    using Completion = std::function<void(bool finished)>;

    UIViewAnimation(std::string animationID, void *context);

    static void beginAnimations(std::string animationID = {}, void *context = nullptr);
    static void commitAnimations();
    static void animateWithDuration(double duration, const std::function<void()> &animations,
                                    Completion completion = {});

    // These set the innermost open entry; without one they do nothing. Duration and delay are
    // five times longer when Shift alone is held as they are set.
    static void setAnimationDuration(double duration);
    static void setAnimationDelay(double delay);
    static void setAnimationCurve(UIViewAnimationCurve curve);
    static void setAnimationRepeatCount(double count);
    static void setAnimationRepeatAutoreverses(bool autoreverses);
    static void setAnimationIsAdditive(bool additive);
    // The selectors carry their target with them.
    static void setAnimationWillStartSelector(WillStartSelector selector);
    static void setAnimationDidStopSelector(DidStopSelector selector);

    static void setAnimationsEnabled(bool enabled);
    // Runs `block` with animations enabled or not, then restores the previous setting.
    static void setAnimationsEnabled(bool enabled, const std::function<void()> &block);
    static bool areAnimationsEnabled();
    // Whether a change of layer contents animates inside an open entry.
    static void setAnimateContents(bool animate);
    static bool willAnimateContents();

    // The animation a change of `property` runs now: a copy of the open entry's settings, or null
    // outside an open entry or with animations disabled.
    static std::unique_ptr<UIAnimation> actionForProperty(UILayerProperty property);

private:
    static UIViewAnimation *current();
    std::unique_ptr<UIAnimation> makeAction(UILayerProperty property);
    void animationStarted();
    void animationStopped(bool finished);
    void finish(bool finished);

    std::string m_animationID;
    void *m_context;  // not owned; handed back to the did-stop selector
    double m_duration = 0.25;
    double m_beginTime = 0.0;
    UIViewAnimationCurve m_curve = UIViewAnimationCurve::EaseInOut;
    double m_repeatCount = 0.0;
    bool m_autoreverses = false;
    bool m_additive = false;
    WillStartSelector m_willStart;
    DidStopSelector m_didStop;
    Completion m_completion;

    int m_running = 0;
    bool m_committed = false;
    bool m_started = false;
    bool m_allFinished = true;
    bool m_reported = false;
};
