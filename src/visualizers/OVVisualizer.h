#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>

#include "toolkit/UIFrameClock.h"
#include "visualizers/MeterRenderer.h"

namespace engine {
class MeterTap;
}

namespace visualizers {

// The meter's view: draws the MeterRenderer on a frame clock that runs only while the levels
// move. Once the tap reports silence and the bars have settled at zero the clock stops, so an
// idle or paused player spends nothing on the meter; progress of playback (once a second) and
// the start of playback wake it.
// Main thread only.
class OVVisualizer : public QWidget {
public:
    // The tap outlives the view. The default clock is a MeterFrameClock; tests pass their own.
    explicit OVVisualizer(engine::MeterTap &tap, std::unique_ptr<UIFrameClock> clock = {},
                          QWidget *parent = nullptr);
    ~OVVisualizer() override;

    // Starts the frames when the tap has sound to show; does nothing while they run.
    void wake();
    // Runs the frames for at least one easing period, so that sound that starts within it is
    // shown without waiting for the next wake.
    void runPeriod();
    bool isAnimating() const { return clock_->isRunning(); }

    const MeterRenderer &renderer() const { return renderer_; }
    // Frames painted so far.
    uint64_t paintCount() const { return paintCount_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void frame();

    MeterRenderer renderer_;
    std::unique_ptr<UIFrameClock> clock_;
    uint64_t paintCount_ = 0;
};

}  // namespace visualizers
