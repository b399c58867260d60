/*
 * Turns a stream of band levels into the frames of a bar meter. The level source is read when the
 * renderer is constructed and again at the end of each easing period. step() blends from the
 * levels eased from towards the target with a half-cosine factor, and writes the result into
 * current_, which paint() draws. drawPictures() builds the bar and ring pictures only when
 * setPixelSize() sees a new size, and paint() draws nothing until both pictures exist. The two
 * restart methods let the owning view begin a new period from the levels shown.
 */
#include "visualizers/MeterRenderer.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolkit/GaussianBlur.h"

namespace visualizers {

namespace {

// A bar is a quarter of its cell's width and is centred in it. A 40-pixel cell gets a 10-pixel bar
// starting at x 15.
constexpr double kBarWidthOfCell = 0.25;
// Grows a bar that shows at all, so that it reaches under its ring.
constexpr double kBarOverlap = 2.0;
// The ring keeps 3 pixels clear on every side of its square cell and is then moved 3 lower. That
// puts its bottom on the cell's bottom edge and leaves 6 pixels above it.
constexpr double kDotInset = 3.0;
constexpr double kDotDrop = 3.0;
constexpr std::uint64_t kShadowBlur = 2;
// A shadow without a colour of its own is black at a third.
constexpr double kBarHaloAlpha = 1.0 / 3.0;
constexpr double kDotShadowAlpha = 0.5;

// The comparison is exact, so any nonzero level, however small, counts as sound.
bool allZero(const MeterRenderer::Levels &levels) {
    return std::all_of(levels.begin(), levels.end(), [](float level) { return level == 0.0f; });
}

// Pixels that are never painted keep alpha zero, which the blur and the SourceIn tint in shadowOf
// rely on.
QImage blankPicture(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A soft black copy of `shape`'s coverage at `alpha`.
QImage shadowOf(const QImage &shape, double alpha) {
    // The blur spreads the white shape's alpha outwards. SourceIn then replaces every colour with
    // black at `alpha` times the coverage already there, so fully transparent pixels stay
    // transparent.
    QImage shadow = gaussianBlur(shape, kShadowBlur);
    QPainter painter(&shadow);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(shadow.rect(), QColor::fromRgbF(0, 0, 0, alpha));
    return shadow;
}

}  // namespace

// The first sample fills all three arrays, so the renderer starts still at the tap's levels. If
// those are all zero, isAtRest() holds at once.
MeterRenderer::MeterRenderer(LevelSource source) : source_(std::move(source)) {
    previous_ = source_();
    target_ = previous_;
    current_ = previous_;
}

// paint() calls this on every frame, so the pictures are rebuilt only when the pixel size really
// changes.
void MeterRenderer::setPixelSize(QSize size) {
    if (size == size_) {
        return;
    }
    size_ = size;
    drawPictures();
}

void MeterRenderer::step() {
    // The factor equals (1 - cos(pi * position)) / 2. It is 0 at frame 0 and 0.5 at frame 15 of
    // 30, and it changes slowest at both ends.
    const float position = float(frame_) / float(kPeriod);
    float factor = float(
        std::sin(position * std::numbers::pi_v<float> - std::numbers::pi_v<float> / 2) * 0.5f +
        0.5f);
    // The last frame of a period eases from the level just reached, which the levels are about
    // to become: without this it would flash the next sample for one frame.
    if (factor == 1.0f) {
        factor = 0.0f;
    }
    // frame_ runs from 0 to kPeriod. The step after frame kPeriod starts a new period: it moves
    // the target into previous_ and reads the tap.
    if (++frame_ > kPeriod) {
        frame_ = 0;
        previous_ = target_;
        target_ = source_();
    }
    // On the reset frame the factor is 0, so current_ equals the new previous_, which is the
    // target just reached.
    for (int band = 0; band < kBandCount; ++band) {
        current_[band] = previous_[band] + factor * (target_[band] - previous_[band]);
    }
}

// If the tap reports silence, nothing changes and the method returns false. Otherwise easing
// starts from the levels on screen rather than from previous_, so the bars do not jump.
bool MeterRenderer::restartFromSource() {
    const Levels levels = source_();
    if (allZero(levels)) {
        return false;
    }
    previous_ = current_;
    target_ = levels;
    frame_ = 0;
    return true;
}

// Holds the levels shown for one whole period. The tap is read only when step() moves frame_ past
// kPeriod.
void MeterRenderer::restartPeriod() {
    previous_ = current_;
    target_ = current_;
    frame_ = 0;
}

// Requiring frame_ == 0 lets a period already under way run to its end, where the tap is read,
// even if everything is zero in the meantime.
bool MeterRenderer::isAtRest() const {
    return frame_ == 0 && allZero(current_) && allZero(previous_) && allZero(target_);
}

// The travel is the view height less one cell, which keeps the top cell free for the ring at full
// level. A 400 by 100 view gives 40-pixel cells and 60 pixels of travel. Level 0.5 gives a height
// of 30, which becomes 32 with the overlap, so the bar runs from y 68 to y 100.
QRectF MeterRenderer::barRect(int band, float level) const {
    const double cell = cellWidth();
    double height = level * (size_.height() - cell);
    // A height that rounds to 0 pixels gets no overlap, so paint() skips that bar.
    if (std::lround(height) != 0) {
        height += kBarOverlap;
    }
    return {band * cell, size_.height() - height, cell, height};
}

// In the same example, level 0.5 puts the cell at y 30. The ring's bottom then sits at y 70 and
// covers the top 2 pixels of the bar. Level 0 rests the cell on the bottom edge.
QRectF MeterRenderer::dotRect(int band, float level) const {
    const double cell = cellWidth();
    return {band * cell, (1.0 - level) * (size_.height() - cell), cell, cell};
}

void MeterRenderer::paint(QPainter &painter) const {
    // Catches a zero size, and also a size too small for the pictures, since drawPictures() leaves
    // both pictures null then.
    if (size_.isEmpty() || bar_.isNull() || dot_.isNull()) {
        return;
    }
    // Whole pixels: the pictures are only stretched upwards, never resampled sideways.
    for (int band = 0; band < kBandCount; ++band) {
        // Bars are drawn before rings so that each ring covers the top of its bar.
        const QRectF quad = barRect(band, current_[band]);
        const int height = int(std::lround(quad.height()));
        if (height > 0) {
            // The picture keeps its own width and is stretched to the rounded bar height, anchored
            // at the bottom edge.
            painter.drawImage(
                QRect(int(std::lround(quad.x())), size_.height() - height, bar_.width(), height),
                bar_);
        }
    }
    for (int band = 0; band < kBandCount; ++band) {
        const QRectF quad = dotRect(band, current_[band]);
        // Rings are drawn at their natural size; only their position is rounded.
        painter.drawImage(QPoint(int(std::lround(quad.x())), int(std::lround(quad.y()))), dot_);
    }
}

void MeterRenderer::drawPictures() {
    const double cell = cellWidth();
    // The bar picture spans the rounded cell width and the full travel height. paint() stretches
    // it to cover barRect's extra 2 pixels.
    const QSize barCell(int(std::lround(cell)), int(std::lround(size_.height() - cell)));
    const QSize dotCell(int(std::lround(cell)), int(std::lround(cell)));
    // A view too narrow or too short to give a cell of at least one pixel yields empty cells. Both
    // pictures are then cleared, so paint() draws nothing.
    if (barCell.isEmpty() || dotCell.isEmpty()) {
        bar_ = {};
        dot_ = {};
        return;
    }

    const double barWidth = barCell.width() * kBarWidthOfCell;
    const QRectF barShape(std::round((barCell.width() - barWidth) * 0.5), 0, barWidth,
                          barCell.height());
    QImage shape = blankPicture(barCell);
    {
        QPainter painter(&shape);
        painter.fillRect(barShape, Qt::white);
    }
    // The halo is made from the blurred bar before the bar's own area is cut out of it.
    bar_ = shadowOf(shape, kBarHaloAlpha);
    {
        QPainter painter(&bar_);
        // Only the halo outside the bar stays; the bar itself is the gradient alone.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(barShape, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // The gradient runs from half-transparent white at the foot to opaque white at the head.
        // Because the picture is stretched, every bar shows the same gradient whatever its height.
        QLinearGradient gradient(barShape.bottomLeft(), barShape.topLeft());
        gradient.setColorAt(0.0, QColor::fromRgbF(1, 1, 1, 0.5));
        gradient.setColorAt(1.0, QColor::fromRgbF(1, 1, 1, 1.0));
        painter.fillRect(barShape, gradient);
    }

    const QRectF dotShape = QRectF(QPointF(0, 0), QSizeF(dotCell))
                                .adjusted(kDotInset, kDotInset, -kDotInset, -kDotInset)
                                .translated(0, kDotDrop);
    // The hole is inset by a quarter of the ring's width on each side. A 34-pixel ring (a 40-pixel
    // cell less two insets) leaves a 17-pixel hole, which the odd-even fill leaves unpainted.
    const double hole = dotShape.width() / 4;
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addEllipse(dotShape);
    ring.addEllipse(dotShape.adjusted(hole, hole, -hole, -hole));
    QImage ringShape = blankPicture(dotCell);
    {
        QPainter painter(&ringShape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ring, Qt::white);
    }
    // The shadow lies directly under the ring with no offset. The ring is drawn over it, so only
    // the blurred fringe shows.
    dot_ = shadowOf(ringShape, kDotShadowAlpha);
    {
        QPainter painter(&dot_);
        painter.drawImage(0, 0, ringShape);
    }
}

}  // namespace visualizers
