#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include "toolkit/UIFrameClock.h"

namespace visualizers {

// The meter's frame clock: at most 60 frames a second whatever the screen's refresh rate, since
// the meter's easing counts frames. Main thread only.
class MeterFrameClock final : public UIFrameClock {
public:
    MeterFrameClock();

    double now() const override;
    void start() override;
    void stop() override;
    bool isRunning() const override { return timer_.isActive(); }

private:
    QElapsedTimer elapsed_;
    QTimer timer_;
};

}  // namespace visualizers
