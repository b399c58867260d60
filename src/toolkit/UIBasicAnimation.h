#pragma once

#include <optional>

#include "toolkit/UIAnimation.h"

// Animates one property from one value to another. An open start takes the property's shown
// value when added, an open end its model value; an additive animation with both open runs from
// the old model value's offset to none, so interrupted additive changes stay smooth.
class UIBasicAnimation final : public UIAnimation {
public:
    explicit UIBasicAnimation(UILayerProperty property) : UIAnimation(property) {}

    std::unique_ptr<UIAnimation> clone() const override {
        return std::make_unique<UIBasicAnimation>(*this);
    }

    std::optional<UIAnimatableValue> fromValue;
    std::optional<UIAnimatableValue> toValue;

    UIAnimatableValue valueAt(double progress) const override;
    void resolveValues(const UIAnimatableValue &shown, const UIAnimatableValue &oldModel,
                       const UIAnimatableValue &newModel) override;
};
