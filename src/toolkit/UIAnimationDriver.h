#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "toolkit/UIFrameClock.h"

class UILayer;

// Advances every layer animation of the process on one frame clock, which it runs only while
// some animation runs or waits to begin, a frame callback is registered, or a block waits for
// the next frame.
// Animation start and stop callbacks run from the frame tick, never inside the call that
// caused them. Main thread only.
class UIAnimationDriver {
public:
    static UIAnimationDriver &shared();

    // Replaces the clock (tests drive time by hand); the default is a UITimerFrameClock.
    void setClock(std::unique_ptr<UIFrameClock> clock);
    UIFrameClock &clock();

    // The time animations are shown at: the last frame's time while the clock runs, else now.
    double mediaTime();
    double frameTime() const { return m_frameTime; }

    void layerDidAddAnimation(UILayer *layer);
    void layerWillBeDestroyed(UILayer *layer);
    // Runs `block` at the next frame.
    void postToNextFrame(std::function<void()> block);
    // Calls `callback` with the frame time at every frame until removed (physics-driven motion).
    using FrameCallbackId = std::uint64_t;
    FrameCallbackId addFrameCallback(std::function<void(double time)> callback);
    void removeFrameCallback(FrameCallbackId id);

private:
    UIAnimationDriver() = default;
    void start();
    void tick();

    std::unique_ptr<UIFrameClock> m_clock;
    double m_frameTime = 0.0;
    std::vector<UILayer *> m_layers;  // layers with animations; each removes itself on destruction
    std::vector<std::function<void()>> m_pending;
    std::vector<std::pair<FrameCallbackId, std::function<void(double)>>> m_frameCallbacks;
    FrameCallbackId m_lastFrameCallbackId = 0;
};
