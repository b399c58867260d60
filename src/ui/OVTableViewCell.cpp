/*
 * Draws one browser row and runs its now-playing wave: a subview whose layer plays a discrete
 * four-frame keyframe animation of the wave pictures, taken at the layer's backing scale. Starting
 * the wave waits for the next run-loop turn. waveStartPending_ keeps at most one start queued, and
 * waveScale_ records the running animation's scale so drawRect can restart it when the scale
 * changes. Stopping sets the layer to the first wave picture, or to no picture when the row is not
 * playing.
 */
#include "ui/OVTableViewCell.h"

#include <QPainter>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/RunLoop.h"
#include "toolkit/UIKeyframeAnimation.h"
#include "ui/OVImages.h"
#include "ui/OVTableView.h"

namespace ui {

namespace {
// The row's band starts 2 points in and ends 1 point short of the right edge.
constexpr double kBandInset = 2.0;
// Example: in a 200-point-wide cell the band runs from x 2 to x 199, a width of 197.
constexpr double kBandShortening = 3.0;
constexpr double kBandAlpha = 0.9;
constexpr double kOddRowGrey = 0.13;
constexpr double kEvenRowGrey = 0.18;
constexpr double kTextX = 35.0;
constexpr double kTextWidthMargin = 45.0;
constexpr double kTextGrey = 0.94;
constexpr double kMarkWidth = 10.0;
constexpr double kMarkHeight = 16.0;
constexpr double kMarkRightOffset = 14.0;
const QRectF kIndicatorFrame(9, 5, 17, 18);  // y: 4.5 rounded away from zero
// Multiplied by the 1.2-second cycle, these key times are 0, 0.36, 0.72 and 1.08 seconds into each
// cycle.
const std::vector<double> kWaveKeyTimes = {0.0, 0.3, 0.6, 0.9};

QString waveName(int frame) {
    return QStringLiteral("wave_%1").arg(frame);
}
}  // namespace

OVTableViewCell::OVTableViewCell(int style, std::string reuseIdentifier)
    : UITableViewCell(style, std::move(reuseIdentifier)),
      nowPlayingIndicator_(addSubview(std::make_unique<UIView>(kIndicatorFrame))) {
    setOpaque(false);
    textRenderer_.setShadowOffset(QPointF(0, -1));
    textRenderer_.setShadowBlur(0.0);
    textRenderer_.setShadowColor(QColor::fromRgbF(0.0f, 0.06f, 0.11f, 0.25f));
    nowPlayingIndicator_->setHidden(true);
    // Moves over the wave belong to the row.
    nowPlayingIndicator_->setUserInteractionEnabled(false);
    // Bottom gravity keeps the wave picture against the indicator's bottom edge.
    nowPlayingIndicator_->layer().setContentsGravity(UIContentsGravity::Bottom);
    setNeedsDisplay();
}

OVTableViewCell::~OVTableViewCell() = default;

void OVTableViewCell::setItem(const QString &text, bool leadsFurther, bool nowPlaying) {
    // The attributed string is rebuilt only when the text changes. The marks and the wave are
    // refreshed on every call, since a reused cell can get new marks with the same text.
    if (text != text_) {
        text_ = text;
        UIAttributedString string(text);
        string.setFont(UIFont::fontWithName(QStringLiteral("HeitiSC-Medium"), 12));
        string.setColor(QColor::fromRgbF(kTextGrey, kTextGrey, kTextGrey));
        string.setAlignment(UITextAlignment::Left, UILineBreakMode::TruncateTail);
        textRenderer_.setAttributedString(string);
    }
    leadsFurther_ = leadsFurther;
    nowPlaying_ = nowPlaying;
    nowPlayingIndicator_->setHidden(!nowPlaying);
    updateNowPlayingAnimation();
    setNeedsDisplay();
}

bool OVTableViewCell::shouldAnimateWave() const {
    const auto *table = dynamic_cast<const OVTableView *>(tableView());
    // The wave stops if any condition fails: no window, a table that is not showing, or a cell
    // that is not inside an OVTableView, where the cast yields null.
    return nowPlaying_ && nsView() && table && table->isShowing();
}

void OVTableViewCell::updateNowPlayingAnimation() {
    if (!shouldAnimateWave()) {
        stopWave();
        return;
    }
    // A running wave (non-zero scale) or an already queued start ends the call here, so repeated
    // calls queue at most one start.
    if (waveScale_ != 0.0 || waveStartPending_)
        return;
    // The cell may only just be going into its table's tree.
    waveStartPending_ = true;
    platform::RunLoop::main().post([alive = std::weak_ptr<OVTableViewCell *>(alive_)] {
        const auto cell = alive.lock();
        if (!cell)
            return;
        (*cell)->waveStartPending_ = false;
        // The conditions are checked again because they may change before the queued start runs.
        // The scale check keeps a second animation from being added if one has started in the
        // meantime.
        if ((*cell)->shouldAnimateWave() && (*cell)->waveScale_ == 0.0)
            (*cell)->startWave();
    });
}

void OVTableViewCell::startWave() {
    UILayer &layer = nowPlayingIndicator_->layer();
    const double scale = layer.contentsScale();
    auto wave = std::make_unique<UIKeyframeAnimation>(UILayerProperty::Contents);
    for (int frame = 1; frame <= 4; ++frame)
        wave->values.push_back(OVImages::named(waveName(frame)).imageForScale(scale));
    wave->keyTimes = kWaveKeyTimes;
    wave->discrete = true;
    wave->duration = kWaveCycleSeconds;
    wave->repeatCount = std::numeric_limits<double>::infinity();
    wave->fillMode = UIFillMode::Forwards;
    layer.addAnimation(std::move(wave), kContentsAnimationKey);
    // Setting a non-zero scale marks the wave as running for updateNowPlayingAnimation and
    // drawRect.
    waveScale_ = scale;
}

void OVTableViewCell::stopWave() {
    waveScale_ = 0.0;
    UILayer &layer = nowPlayingIndicator_->layer();
    if (layer.animationForKey(kContentsAnimationKey))
        layer.removeAnimation(kContentsAnimationKey);
    // At rest the wave shows its first picture.
    UIViewAnimation::setAnimationsEnabled(false, [&] {
        // With animations disabled, the contents switch at once instead of through an animated
        // transition.
        layer.setContents(nowPlaying_
                              ? OVImages::named(waveName(1)).imageForScale(layer.contentsScale())
                              : QImage());
    });
}

void OVTableViewCell::prepareForReuse() {
    UITableViewCell::prepareForReuse();
    // The cell's next item comes through setItem, which starts the wave again if the new row is
    // playing.
    stopWave();
}

void OVTableViewCell::didMoveToWindow() {
    updateNowPlayingAnimation();
}

void OVTableViewCell::mouseMoved(const UIEvent &event) {
    // Moves over a cell are forwarded to its table, which does the hover selection.
    if (UITableView *table = tableView())
        table->mouseMoved(event);
}

void OVTableViewCell::drawRect(QPainter &painter, const QRectF &) {
    // A new backing scale redraws the cell: the wave restarts, after the drawing, with the
    // pictures for that scale.
    if (waveScale_ != 0.0 && waveScale_ != nowPlayingIndicator_->layer().contentsScale())
        platform::RunLoop::main().post([alive = std::weak_ptr<OVTableViewCell *>(alive_)] {
            if (const auto cell = alive.lock()) {
                (*cell)->stopWave();
                (*cell)->updateNowPlayingAnimation();
            }
        });
    const QRectF area = bounds();
    const QRectF band(area.x() + kBandInset, area.y(), area.width() - kBandShortening,
                      area.height());
    // Odd rows use grey 0.13 and even rows 0.18, so the bands alternate between darker and
    // lighter.
    const double grey = indexPath().row() % 2 == 1 ? kOddRowGrey : kEvenRowGrey;
    painter.fillRect(band, QColor::fromRgbF(grey, grey, grey, kBandAlpha));
    if (isSelected())
        OVImages::named(QStringLiteral("menu-hover"))
            .draw(painter, QRectF(band.x() - 1, band.y() - 1, band.width() + 1, band.height()));
    if (leadsFurther_) {
        const QRectF mark(band.right() - kMarkRightOffset,
                          std::round((area.height() - kMarkHeight) / 2), kMarkWidth, kMarkHeight);
        OVImages::named(isSelected() ? QStringLiteral("branch") : QStringLiteral("branch-dark"))
            .draw(painter, mark);
    }
    // Filler rows have empty text, so drawing stops after the band.
    if (text_.isEmpty())
        return;
    const double width = area.width() - kTextWidthMargin;
    const QSizeF size = textRenderer_.sizeConstrainedToWidth(width);
    // Example: in a 200-point-wide cell the text box is 155 wide from x 35. It is centred
    // vertically on its measured height and then snapped to whole pixels by toAlignedRect.
    textRenderer_.setFrame(
        QRectF(kTextX, (area.height() - size.height()) / 2, width, size.height()).toAlignedRect());
    textRenderer_.drawInContext(painter);
}

}  // namespace ui
