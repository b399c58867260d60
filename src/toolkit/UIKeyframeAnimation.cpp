/*
 * Finds the segment whose key times bracket a progress fraction, then blends its two end values or
 * holds the first.
 */
#include "toolkit/UIKeyframeAnimation.h"

#include <algorithm>

UIAnimatableValue UIKeyframeAnimation::valueAt(double progress) const {
    if (values.size() == 1)
        return values.front();
    const std::size_t last = values.size() - 1;
    auto timeOf = [&](std::size_t i) {
        return keyTimes.size() == values.size() ? keyTimes[i] : static_cast<double>(i) / last;
    };
    std::size_t segment = 0;
    // Three values without key times sit at 0, 0.5 and 1; progress 0.7 stops at segment 1 and
    // gives t = 0.4 below.
    while (segment + 1 < last && progress >= timeOf(segment + 1))
        ++segment;
    if (discrete)
        return progress >= timeOf(last) ? values[last] : values[segment];
    const double start = timeOf(segment), end = timeOf(segment + 1);
    // Equal neighbouring key times give t = 1.
    const double t = end > start ? std::clamp((progress - start) / (end - start), 0.0, 1.0) : 1.0;
    return interpolate(values[segment], values[segment + 1], t);
}

void UIKeyframeAnimation::resolveValues(const UIAnimatableValue &shown,
                                        const UIAnimatableValue &oldModel,
                                        const UIAnimatableValue &newModel) {
    // Nothing to animate through: hold the layer's value rather than read past the list.
    (void)shown;
    (void)oldModel;
    // An empty list becomes the new model value, so valueAt has a value to read.
    if (values.empty())
        values.push_back(newModel);
}
