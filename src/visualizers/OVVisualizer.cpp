/*
 * Connects a MeterRenderer to a frame clock and to playback notifications. Each clock tick runs
 * frame(): one easing step, a repaint request, and a stop once the renderer is at rest. Progress
 * notifications call wake(), which restarts from the tap only when the tap has sound. A change to
 * the Playing state calls runPeriod(), which runs a full period regardless, so sound that starts
 * just after play is read at that period's end. paintEvent() gives the renderer its size in device
 * pixels and draws it unscaled.
 */
#include "visualizers/OVVisualizer.h"

#include <QPainter>

#include <cmath>

#include "engine/MeterTap.h"
#include "engine/PlaybackHost.h"
#include "platform/NotificationCenter.h"
#include "visualizers/MeterFrameClock.h"

namespace visualizers {

OVVisualizer::OVVisualizer(engine::MeterTap &tap, std::unique_ptr<UIFrameClock> clock,
                           QWidget *parent)
    : QWidget(parent),
      renderer_([&tap] { return tap.copyLevels(); }),
      clock_(clock ? std::move(clock) : std::make_unique<MeterFrameClock>()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    clock_->setTickHandler([this] { frame(); });
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, engine::kPlaybackHostProgressNotification,
                       [this](const platform::NotificationCenter::Object &) { wake(); });
    center.addObserver(this, engine::kPlaybackHostStateDidChangeNotification,
                       [this](const platform::NotificationCenter::Object &object) {
                           const int64_t *state = std::get_if<int64_t>(&object);
                           if (state && *state == int64_t(engine::PlaybackHost::State::Playing)) {
                               runPeriod();
                           }
                       });
    // The clock starts only if the first sample was not silent.
    if (!renderer_.isAtRest()) {
        clock_->start();
    }
}

OVVisualizer::~OVVisualizer() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    clock_->stop();
}

void OVVisualizer::wake() {
    // A running clock already reads the tap each period, so it is left alone.
    if (!clock_->isRunning() && renderer_.restartFromSource()) {
        clock_->start();
    }
}

void OVVisualizer::runPeriod() {
    if (!clock_->isRunning()) {
        renderer_.restartPeriod();
        clock_->start();
    }
}

void OVVisualizer::frame() {
    renderer_.step();
    update();
    // This check runs after the step, so the frame just requested is the all-zero one the meter
    // stops on.
    if (renderer_.isAtRest()) {
        clock_->stop();
    }
}

void OVVisualizer::paintEvent(QPaintEvent *) {
    ++paintCount_;
    // Example: a 200 by 50 widget at ratio 2 gives the renderer 400 by 100 pixels, and the
    // painter's scale maps those pixels back onto the widget.
    const qreal scale = devicePixelRatioF();
    renderer_.setPixelSize(
        QSize(int(std::lround(width() * scale)), int(std::lround(height() * scale))));
    QPainter painter(this);
    painter.scale(1 / scale, 1 / scale);
    renderer_.paint(painter);
}

}  // namespace visualizers
