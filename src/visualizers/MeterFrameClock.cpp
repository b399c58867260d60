#include "visualizers/MeterFrameClock.h"

namespace visualizers {

namespace {
// 1/60 second rounded up to whole milliseconds, so a timer never outpaces 60 frames a second.
constexpr int kFrameIntervalMilliseconds = 17;
}  // namespace

MeterFrameClock::MeterFrameClock() {
    elapsed_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kFrameIntervalMilliseconds);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

double MeterFrameClock::now() const {
    return double(elapsed_.nsecsElapsed()) / 1e9;
}

void MeterFrameClock::start() {
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void MeterFrameClock::stop() {
    timer_.stop();
}

}  // namespace visualizers
