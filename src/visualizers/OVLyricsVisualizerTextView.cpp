/*
 * Lays out and draws one line of text through a UITextRenderer. setText() rebuilds the attributed
 * string, then layOutText() sizes the renderer to the bounds less kTextInset on each side and
 * centres it; layoutSubviews() repeats the layout after a resize. drawRect() paints a translucent
 * rounded box behind the text frame, widened by kBackdropMargin, and then the text with the shadow
 * set up in the constructor.
 */
#include "visualizers/OVLyricsVisualizerTextView.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace visualizers {

namespace {

constexpr double kShadowBlur = 4.0;
constexpr QPointF kShadowOffset(0.0, -2.0);
constexpr double kShadowAlpha = 0.6;

// The desktop's own interface font, in its bold weight.
UIFont lyricsFont() {
    const QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return UIFont::fontWithName(family + QStringLiteral("-Bold"),
                                OVLyricsVisualizerTextView::kFontSize);
}

}  // namespace

OVLyricsVisualizerTextView::OVLyricsVisualizerTextView(const QRectF &frame) : UIView(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
    renderer_.setShadowBlur(kShadowBlur);
    renderer_.setShadowOffset(kShadowOffset);
    renderer_.setShadowColor(QColor::fromRgbF(0, 0, 0, kShadowAlpha));
}

void OVLyricsVisualizerTextView::setText(std::optional<QString> text) {
    if (text) {
        // Backslashes are removed before the comparison, so a line that differs only in
        // backslashes counts as no change.
        text->remove(QLatin1Char('\\'));
    }
    // Unchanged text causes no relayout and no redraw animation.
    if (text == text_) {
        return;
    }
    text_ = std::move(text);
    // An empty string and no text both give the renderer an empty string. layOutText() and
    // drawRect() treat that as having nothing to show.
    if (text_ && !text_->isEmpty()) {
        UIAttributedString string(*text_);
        string.setColor(Qt::white);
        string.setFont(lyricsFont());
        string.setAlignment(UITextAlignment::Centred, UILineBreakMode::TruncateTail);
        renderer_.setAttributedString(string);
    } else {
        renderer_.setAttributedString(UIAttributedString());
    }
    layOutText();
    // The redraw runs inside an animation of kChangeDuration seconds.
    animateWithDuration(kChangeDuration, [this] { redraw(); });
}

void OVLyricsVisualizerTextView::layoutSubviews() {
    UIView::layoutSubviews();
    layOutText();
}

void OVLyricsVisualizerTextView::layOutText() {
    // Without text the frame is emptied, so textFrame() and backdropRect() are empty too.
    if (renderer_.attributedString().text().isEmpty()) {
        renderer_.setFrame(QRectF());
        return;
    }
    const QRectF area = bounds();
    // Example: a 1000-wide view with 400-wide text gives x = round((980 - 400) / 2) + 10 = 300,
    // leaving 300 pixels on both sides.
    const QSizeF size = renderer_.sizeConstrainedToWidth(area.width() - 2 * kTextInset);
    // Centred in the width that the insets leave, which is centred in the view.
    renderer_.setFrame(QRectF(
        QPointF(std::round((area.width() - 2 * kTextInset - size.width()) * 0.5) + kTextInset,
                std::round((area.height() - size.height()) * 0.5)),
        size));
}

QRectF OVLyricsVisualizerTextView::backdropRect() const {
    if (renderer_.attributedString().text().isEmpty()) {
        return {};
    }
    const QRectF area = bounds();
    const QRectF text = renderer_.frame();
    // The box spans the view's full height and the text width plus the margin on each side,
    // clipped to the bounds. With text at x 300 and 400 wide, the box runs from x 280 and is 440
    // wide.
    return QRectF(text.left() - kBackdropMargin, area.top(), text.width() + 2 * kBackdropMargin,
                  area.height())
        .intersected(area);
}

void OVLyricsVisualizerTextView::drawRect(QPainter &painter, const QRectF &) {
    if (renderer_.attributedString().text().isEmpty()) {
        return;
    }
    // save() and restore() keep the antialiasing hint and the fill from carrying over into the
    // renderer's drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(backdropRect(), kBackdropRadius, kBackdropRadius);
    painter.fillPath(box, QColor::fromRgbF(0, 0, 0, kBackdropAlpha));
    painter.restore();
    renderer_.drawInContext(painter);
}

}  // namespace visualizers
