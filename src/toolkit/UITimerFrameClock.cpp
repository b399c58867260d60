/*
 * Drives frames from a precise repeating QTimer whose interval follows the primary screen's
 * refresh rate. Time is reported as seconds since construction, taken from a monotonic elapsed
 * timer.
 */
#include "toolkit/UITimerFrameClock.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace {
constexpr double kFallbackRefreshRate = 60.0;
}

UITimerFrameClock::UITimerFrameClock() {
    m_elapsed.start();
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

double UITimerFrameClock::now() const {
    return m_elapsed.nsecsElapsed() / 1e9;
}

void UITimerFrameClock::start() {
    if (m_timer.isActive())
        return;
    double rate = kFallbackRefreshRate;
    // A missing screen, or a rate below 1 Hz, falls back to 60.
    if (const QScreen *screen = QGuiApplication::primaryScreen();
        screen && screen->refreshRate() >= 1.0)
        rate = screen->refreshRate();
    // A 60 Hz screen gives round(16.67) = 17 ms; the floor of 1 keeps very high rates from asking
    // for a zero interval.
    m_timer.start(std::max(1, static_cast<int>(std::lround(1000.0 / rate))));
}

void UITimerFrameClock::stop() {
    m_timer.stop();
}
