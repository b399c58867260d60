/*
 * Maps a media time to an animation's phase and eased progress, using its begin time, duration,
 * repeat count and autoreverse setting.
 */
#include "toolkit/UIAnimation.h"

#include <cmath>

UIAnimation::Sample UIAnimation::sample(double time) const {
    const UITimingFunction timing(curve);
    const double local = time - beginTime;
    if (local < 0.0)
        return {Phase::Before, timing.valueAt(0.0)};
    const double cycles = repeatCount > 0.0 ? repeatCount : 1.0;
    const double span = duration > 0.0 ? duration : 0.0;
    const double cycle = span * (autoreverses ? 2.0 : 1.0);
    const double active = cycle * cycles;
    auto cycleProgress = [&](double at) {
        if (cycle <= 0.0)
            return autoreverses ? 0.0 : 1.0;
        double within = std::fmod(at, cycle) / span;
        // The second half of an autoreversing cycle runs backwards: with duration 1, a local time
        // of 1.5 gives within 1.5 and progress 0.5.
        return within > 1.0 ? 2.0 - within : within;
    };
    if (local >= active) {
        // A whole number of cycles ends where a cycle ends, not where the next one begins.
        const double whole = std::floor(cycles);
        const double progress =
            cycles == whole ? (autoreverses ? 0.0 : 1.0) : cycleProgress(active);
        return {Phase::After, timing.valueAt(progress)};
    }
    return {Phase::Active, timing.valueAt(cycleProgress(local))};
}
