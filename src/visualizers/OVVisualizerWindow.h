#pragma once

#include <QRect>
#include <QWidget>

#include <memory>

#include "toolkit/UIFrameClock.h"

namespace engine {
class MeterTap;
}

namespace visualizers {

class OVVisualizer;

// The meter's window: borderless, see-through, never in the way of the pointer, as wide and as
// tall as the panel and hung 2 points under it. Whoever owns the panel moves it along.
// Main thread only.
class OVVisualizerWindow : public QWidget {
public:
    static constexpr int kGapBelowPanel = 2;

    // The tap outlives the window; `clock` as OVVisualizer's.
    explicit OVVisualizerWindow(engine::MeterTap &tap, std::unique_ptr<UIFrameClock> clock = {});
    ~OVVisualizerWindow() override;

    // The panel's visible frame, in global coordinates.
    void placeUnder(const QRect &panelFrame);
    // Shows and hides the window with `panel`, which outlives the window or is null.
    void followVisibilityOf(QWidget *panel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    OVVisualizer *visualizer_;  // a child widget
    QWidget *panel_ = nullptr;  // outlives the window
};

}  // namespace visualizers
