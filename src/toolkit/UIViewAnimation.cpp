/*
 * A process-wide stack of open animation entries. beginAnimations pushes an entry; the static
 * setters change the innermost one; layer changes call actionForProperty, which turns that entry's
 * settings into one UIBasicAnimation per change. commitAnimations pops the entry, but each
 * animation holds a shared_ptr to it, so the entry outlives the pop until its animations stop. The
 * start and stop callbacks count running animations, and finish reports the result once through
 * the did-stop selector or the completion.
 */
#include "toolkit/UIViewAnimation.h"

#include <QGuiApplication>
#include <vector>

#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UIBasicAnimation.h"

namespace {
// Multiplies durations and delays while Shift alone is held, e.g. 0.25 s becomes 1.25 s.
constexpr double kSlowMotionFactor = 5.0;

// `enabled` and `animateContents` are global switches, not per entry: they apply to whichever
// entry is open when an action is asked for.
struct AnimationState {
    std::vector<std::shared_ptr<UIViewAnimation>> stack;
    bool enabled = true;
    bool animateContents = false;
};

// A function-local static, created on first use and shared by every caller on the main thread.
AnimationState &state() {
    static AnimationState s;
    return s;
}

// Shift alone slows animations down, to look at them; Qt cannot see Caps Lock.
double slowMotionFactor() {
    // Keypad is masked off so a keypad key held with Shift still counts as Shift alone; Shift with
    // any other modifier yields 1.0.
    const Qt::KeyboardModifiers held =
        QGuiApplication::queryKeyboardModifiers() & ~Qt::KeypadModifier;
    return held == Qt::ShiftModifier ? kSlowMotionFactor : 1.0;
}
}  // namespace

UIViewAnimation::UIViewAnimation(std::string animationID, void *context)
    : m_animationID(std::move(animationID)), m_context(context) {}

UIViewAnimation *UIViewAnimation::current() {
    auto &stack = state().stack;
    return stack.empty() ? nullptr : stack.back().get();
}

void UIViewAnimation::beginAnimations(std::string animationID, void *context) {
    state().stack.push_back(std::make_shared<UIViewAnimation>(std::move(animationID), context));
}

// Committing with nothing open does nothing. If no animation of the entry is running, either none
// was made or all stopped before the commit (animationStopped could not report then). So the
// report is posted to the next frame, and the lambda's copy of the shared_ptr keeps the popped
// entry alive until then. Otherwise the last animationStopped reports, now that m_committed is
// set.
void UIViewAnimation::commitAnimations() {
    auto &stack = state().stack;
    if (stack.empty())
        return;
    std::shared_ptr<UIViewAnimation> entry = std::move(stack.back());
    stack.pop_back();
    entry->m_committed = true;
    if (entry->m_running == 0)
        UIAnimationDriver::shared().postToNextFrame(
            [entry] { entry->finish(entry->m_allFinished); });
}

void UIViewAnimation::animateWithDuration(double duration, const std::function<void()> &animations,
                                          Completion completion) {
    // The entry is opened before the settings are set, so current() is never null here. The
    // completion is stored before `animations` runs, so the layer changes it makes pick up this
    // entry; with no block the commit still reports at the next frame.
    beginAnimations();
    setAnimationDuration(duration);
    current()->m_completion = std::move(completion);
    if (animations)
        animations();
    commitAnimations();
}

void UIViewAnimation::setAnimationDuration(double duration) {
    if (UIViewAnimation *entry = current())
        entry->m_duration = duration * slowMotionFactor();
}

void UIViewAnimation::setAnimationDelay(double delay) {
    // Stored as an absolute media time taken now, not as an offset, so a delay set long before the
    // changes counts from the setter call.
    if (UIViewAnimation *entry = current())
        entry->m_beginTime = UIAnimationDriver::shared().mediaTime() + delay * slowMotionFactor();
}

void UIViewAnimation::setAnimationCurve(UIViewAnimationCurve curve) {
    if (UIViewAnimation *entry = current())
        entry->m_curve = curve;
}

void UIViewAnimation::setAnimationRepeatCount(double count) {
    if (UIViewAnimation *entry = current())
        entry->m_repeatCount = count;
}

void UIViewAnimation::setAnimationRepeatAutoreverses(bool autoreverses) {
    if (UIViewAnimation *entry = current())
        entry->m_autoreverses = autoreverses;
}

void UIViewAnimation::setAnimationIsAdditive(bool additive) {
    if (UIViewAnimation *entry = current())
        entry->m_additive = additive;
}

void UIViewAnimation::setAnimationWillStartSelector(WillStartSelector selector) {
    if (UIViewAnimation *entry = current())
        entry->m_willStart = std::move(selector);
}

void UIViewAnimation::setAnimationDidStopSelector(DidStopSelector selector) {
    if (UIViewAnimation *entry = current())
        entry->m_didStop = std::move(selector);
}

void UIViewAnimation::setAnimationsEnabled(bool enabled) {
    state().enabled = enabled;
}

void UIViewAnimation::setAnimationsEnabled(bool enabled, const std::function<void()> &block) {
    // Nested calls each restore the setting that was in force when they began.
    const bool previous = std::exchange(state().enabled, enabled);
    block();
    state().enabled = previous;
}

bool UIViewAnimation::areAnimationsEnabled() {
    return state().enabled;
}

void UIViewAnimation::setAnimateContents(bool animate) {
    state().animateContents = animate;
}

bool UIViewAnimation::willAnimateContents() {
    return state().animateContents;
}

std::unique_ptr<UIAnimation> UIViewAnimation::actionForProperty(UILayerProperty property) {
    UIViewAnimation *entry = current();
    if (!entry || !state().enabled)
        return nullptr;
    // Contents changes animate only when setAnimateContents(true) was called, even inside an open
    // entry.
    if (property == UILayerProperty::Contents && !state().animateContents)
        return nullptr;
    return entry->makeAction(property);
}

std::unique_ptr<UIAnimation> UIViewAnimation::makeAction(UILayerProperty property) {
    // A zero-length change with no delay is no animation: it happens at once.
    if (m_duration <= 0.0 && m_beginTime == 0.0)
        return nullptr;
    auto action = std::make_unique<UIBasicAnimation>(property);
    action->duration = m_duration;
    action->beginTime = m_beginTime;
    // A delayed action fills both ways, so its values hold before it begins and after it ends.
    if (m_beginTime != 0.0)
        action->fillMode = UIFillMode::Both;
    action->curve = m_curve;
    action->repeatCount = m_repeatCount;
    action->autoreverses = m_autoreverses;
    action->additive = m_additive;
    // shared_from_this needs the entry to be owned by a shared_ptr, as beginAnimations makes it.
    // The callbacks keep the entry alive for as long as the action lives.
    std::shared_ptr<UIViewAnimation> self = shared_from_this();
    action->didStart = [self] { self->animationStarted(); };
    action->didStop = [self](bool finished) { self->animationStopped(finished); };
    ++m_running;
    return action;
}

void UIViewAnimation::animationStarted() {
    // willStart fires once per entry, on the first of its animations to start.
    if (std::exchange(m_started, true))
        return;
    if (m_willStart)
        m_willStart(m_animationID, m_context);
}

void UIViewAnimation::animationStopped(bool finished) {
    --m_running;
    // One interrupted animation makes the whole entry report unfinished: three stops as true,
    // false and true yield false.
    m_allFinished = m_allFinished && finished;
    if (m_running == 0 && m_committed)
        finish(m_allFinished);
}

void UIViewAnimation::finish(bool finished) {
    // Guards against a second report, e.g. a posted next-frame report arriving after a stop
    // already reported.
    if (std::exchange(m_reported, true))
        return;
    // A did-stop selector takes precedence: when one is set the completion is never called. Both
    // are cleared as they are taken, releasing whatever they captured.
    if (DidStopSelector didStop = std::exchange(m_didStop, nullptr)) {
        didStop(m_animationID, finished, m_context);
        return;
    }
    if (Completion completion = std::exchange(m_completion, nullptr))
        completion(finished);
}
