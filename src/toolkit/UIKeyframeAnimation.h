#pragma once

#include <vector>

#include "toolkit/UIAnimation.h"

// Animates one property through a list of values, linearly between neighbours. Without key
// times the values are spread evenly.
class UIKeyframeAnimation final : public UIAnimation {
public:
    explicit UIKeyframeAnimation(UILayerProperty property) : UIAnimation(property) {}

    std::unique_ptr<UIAnimation> clone() const override {
        return std::make_unique<UIKeyframeAnimation>(*this);
    }

    std::vector<UIAnimatableValue> values;
    // Ascending fractions of the duration, one per value; ignored unless the counts match.
    std::vector<double> keyTimes;
    // Holds each value until the next key time instead of blending towards it (frames of a
    // flip-book, where a cross-fade would show two pictures at once).
    bool discrete = false;

    UIAnimatableValue valueAt(double progress) const override;
    void resolveValues(const UIAnimatableValue &shown, const UIAnimatableValue &oldModel,
                       const UIAnimatableValue &newModel) override;
};
