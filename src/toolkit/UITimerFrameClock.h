#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include "toolkit/UIFrameClock.h"

// The frame clock of a running application: a precise QTimer at the primary screen's refresh rate.
class UITimerFrameClock final : public UIFrameClock {
public:
    UITimerFrameClock();

    double now() const override;
    void start() override;
    void stop() override;
    bool isRunning() const override { return m_timer.isActive(); }

private:
    QElapsedTimer m_elapsed;
    QTimer m_timer;
};
