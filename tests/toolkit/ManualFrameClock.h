#pragma once

#include "toolkit/UIFrameClock.h"

// A frame clock tests move by hand; each advance is one frame while the clock runs.
class ManualFrameClock final : public UIFrameClock {
public:
    double now() const override { return m_now; }
    void start() override { m_running = true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

    void advance(double seconds) {
        m_now += seconds;
        if (m_running)
            tick();
    }
    // Advances in frames of `step` until `seconds` have passed.
    void run(double seconds, double step = 1.0 / 60.0) {
        for (double passed = 0.0; passed + 1e-9 < seconds; passed += step)
            advance(step);
    }

private:
    double m_now = 1000.0;
    bool m_running = false;
};
