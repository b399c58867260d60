/*
 * Fills in open start and end values, then interpolates between them; valueAt needs both to be
 * set.
 */
#include "toolkit/UIBasicAnimation.h"

UIAnimatableValue UIBasicAnimation::valueAt(double progress) const {
    return interpolate(*fromValue, *toValue, progress);
}

void UIBasicAnimation::resolveValues(const UIAnimatableValue &shown,
                                     const UIAnimatableValue &oldModel,
                                     const UIAnimatableValue &newModel) {
    // If the model changes from 10 to 30, from becomes -20 and to becomes 0, so the model value of
    // 30 plus the offset shows 10 to 30.
    if (additive && !fromValue && !toValue) {
        fromValue = subtract(oldModel, newModel);
        toValue = subtract(newModel, newModel);
        return;
    }
    if (!fromValue)
        fromValue = shown;
    if (!toValue)
        toValue = newModel;
}
