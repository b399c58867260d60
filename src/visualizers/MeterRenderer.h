#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>

#include <functional>

#include "engine/MeterTap.h"

class QPainter;

namespace visualizers {

// Draws the meter: ten white bars, each with a ring riding on top, for the ten band levels of the
// meter tap. The levels are eased from one sample to the next over a period of frames with a
// half-cosine curve; the tap is read once per period. The bar and ring pictures are drawn once per
// size and then only blitted, so a frame allocates nothing.
//
// Coordinates are device pixels with the origin at the top left (y down); bars rise from the
// bottom edge. Main thread only.
class MeterRenderer {
public:
    using Levels = engine::MeterTap::Levels;
    // Reads the tap's current levels; called once per easing period.
    using LevelSource = std::function<Levels()>;

    static constexpr int kBandCount = static_cast<int>(engine::MeterTap::kBandCount);
    // Frames of one easing period; the tap is read every kPeriod + 1 frames.
    static constexpr int kPeriod = 30;

    explicit MeterRenderer(LevelSource source);

    // The view's size in device pixels; the pictures are drawn again when it changes.
    void setPixelSize(QSize size);

    // One frame of easing; reads the tap at the end of each period.
    void step();
    // Restarts the easing from the levels shown towards the tap's levels now, when those are not
    // all zero. True when they were not.
    bool restartFromSource();
    // Starts a new period that holds the levels shown; the tap is read at its end.
    void restartPeriod();
    // Nothing moves and nothing will until the tap reports sound: a period has just ended, and
    // the eased levels, and the levels eased from and to, are all zero.
    bool isAtRest() const;
    const Levels &current() const { return current_; }

    // The quad of band `band` at `level`, as the pictures are stretched onto it.
    QRectF barRect(int band, float level) const;
    QRectF dotRect(int band, float level) const;

    // Draws the current levels; the painter's units are device pixels. An empty size draws
    // nothing.
    void paint(QPainter &painter) const;

    // Exposed for tests: the pictures of the current size.
    const QImage &barPicture() const { return bar_; }
    const QImage &dotPicture() const { return dot_; }

private:
    double cellWidth() const { return size_.width() / double(kBandCount); }
    void drawPictures();

    LevelSource source_;
    QSize size_;
    QImage bar_;  // one cell: the bar's halo and gradient, stretched to each bar's height
    QImage dot_;  // one square cell: the ring with its shadow
    Levels previous_{};
    Levels target_{};
    Levels current_{};
    int frame_ = 0;
};

}  // namespace visualizers
