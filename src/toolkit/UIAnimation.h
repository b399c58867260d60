#pragma once

#include <functional>
#include <memory>

#include "toolkit/UIAnimatableValue.h"
#include "toolkit/UILayerProperty.h"
#include "toolkit/UITimingFunction.h"

// What an animation shows outside its active time when it is still on the layer.
enum class UIFillMode { Removed, Forwards, Backwards, Both };

// One animation of one layer property: timing shared by basic and keyframe animations.
// Owned by the layer it was added to; main thread only.
class UIAnimation {
public:
    explicit UIAnimation(UILayerProperty property) : m_property(property) {}
    virtual ~UIAnimation() = default;

    virtual std::unique_ptr<UIAnimation> clone() const = 0;

    UILayerProperty property() const { return m_property; }

    double duration = 0.25;
    // Media time at which it starts; 0 means when it is added to a layer.
    double beginTime = 0.0;
    UIViewAnimationCurve curve = UIViewAnimationCurve::Linear;
    // Cycles to play (fractions allowed); 0 plays one.
    double repeatCount = 0.0;
    bool autoreverses = false;
    // Adds the animated value to the model value instead of replacing it.
    bool additive = false;
    UIFillMode fillMode = UIFillMode::Removed;
    bool removedOnCompletion = true;

    std::function<void()> didStart;
    std::function<void(bool finished)> didStop;

    enum class Phase { Before, Active, After };
    struct Sample {
        Phase phase;
        // Eased progress through the current cycle; meaningful in Active and After.
        double progress;
    };
    // Where the animation stands at media time `time` (its begin time must be resolved).
    Sample sample(double time) const;
    // Its value at eased progress, before any additive composition.
    virtual UIAnimatableValue valueAt(double progress) const = 0;
    // Fills in what the animation leaves open from the layer's values when it is added: the
    // value shown, and the model value before and after the change that caused it.
    virtual void resolveValues(const UIAnimatableValue &shown, const UIAnimatableValue &oldModel,
                               const UIAnimatableValue &newModel) = 0;

    // Layer bookkeeping: whether didStart and didStop have been sent.
    bool hasStarted = false;
    bool hasStopped = false;

private:
    UILayerProperty m_property;
};
