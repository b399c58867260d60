/*
 * Turns an attributed string into Qt text layouts, one QTextLayout per paragraph, stacked down
 * from y 0. It paints them into a frame, with an optional shadow made from a blurred alpha mask.
 * Setters drop the cached frame layout and shadow image only when something they depend on
 * changes. drawInContext builds the layout lazily, keeps the lines that fit, flips the painter
 * when its user space runs y up, and draws the shadow before the text. size and lines reuse the
 * cached layout when one exists; otherwise they lay out afresh without storing the result.
 */
#include "toolkit/UITextRenderer.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Values outside the listed cases fall through to AlignLeft, the same as Left.
Qt::Alignment qtAlignment(UITextAlignment alignment) {
    switch (alignment) {
        case UITextAlignment::Centred:
            return Qt::AlignHCenter;
        case UITextAlignment::Right:
            return Qt::AlignRight;
        case UITextAlignment::Justified:
            return Qt::AlignJustify;
        case UITextAlignment::Left:
            break;
    }
    return Qt::AlignLeft;
}

// Only the three truncating modes elide; an empty result tells layOut to keep the paragraph's text
// whole.
std::optional<Qt::TextElideMode> elideMode(UILineBreakMode mode) {
    switch (mode) {
        case UILineBreakMode::TruncateHead:
            return Qt::ElideLeft;
        case UILineBreakMode::TruncateMiddle:
            return Qt::ElideMiddle;
        case UILineBreakMode::TruncateTail:
            return Qt::ElideRight;
        case UILineBreakMode::WordWrap:
        case UILineBreakMode::CharacterWrap:
        case UILineBreakMode::Clip:
            break;
    }
    return std::nullopt;
}

// Clip and the truncating modes keep each paragraph on one line: elided text already fits the
// width, and Clip is cut when drawing.
QTextOption::WrapMode wrapMode(UILineBreakMode mode) {
    switch (mode) {
        case UILineBreakMode::WordWrap:
            // A word longer than the line still breaks, as Core Text's word wrapping does.
            return QTextOption::WrapAtWordBoundaryOrAnywhere;
        case UILineBreakMode::CharacterWrap:
            return QTextOption::WrapAnywhere;
        default:
            return QTextOption::NoWrap;
    }
}

// A separable Gaussian over an 8-bit mask, with transparent beyond its edges.
void blurMask(QImage &mask, qreal sigma) {
    // The kernel reaches three standard deviations each way, so sigma 2 gives a reach of 6 and 13
    // weights. Any positive sigma gives a reach of at least 1, so only a sigma of 0 or less
    // returns with the mask untouched.
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    if (reach < 1) {
        return;
    }
    std::vector<float> weights(2 * reach + 1);
    float total = 0;
    for (int k = -reach; k <= reach; ++k) {
        weights[k + reach] = std::exp(static_cast<float>(-(k * k) / (2 * sigma * sigma)));
        total += weights[k + reach];
    }
    // Normalised to sum to 1, so a solid interior keeps full coverage.
    for (float &weight : weights) {
        weight /= total;
    }
    const int width = mask.width();
    const int height = mask.height();
    // The horizontal pass writes floats, so rounding to 8 bits happens only once, after the
    // vertical pass.
    std::vector<float> across(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const uchar *line = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            // The taps are clamped to the row and the weights are not renormalised, which is the
            // same as reading zero coverage past each edge.
            for (int k = std::max(-reach, -x); k <= std::min(reach, width - 1 - x); ++k) {
                sum += weights[k + reach] * line[x + k];
            }
            across[static_cast<std::size_t>(y) * width + x] = sum;
        }
    }
    for (int y = 0; y < height; ++y) {
        uchar *line = mask.scanLine(y);
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = std::max(-reach, -y); k <= std::min(reach, height - 1 - y); ++k) {
                sum += weights[k + reach] * across[static_cast<std::size_t>(y + k) * width + x];
            }
            // The sum is rounded and clamped back to 0..255 for the 8-bit mask.
            line[x] = static_cast<uchar>(std::clamp(std::lround(sum), 0L, 255L));
        }
    }
}

}  // namespace

UITextRenderer::UITextRenderer() = default;
UITextRenderer::~UITextRenderer() = default;

void UITextRenderer::setAttributedString(const UIAttributedString &string) {
    // Equal strings keep the cached layout and shadow. Any change drops both, since the layout
    // depends on the text and font, and the shadow mask also depends on the text colour's alpha.
    if (string == string_) {
        return;
    }
    string_ = string;
    frameLayout_.reset();
    shadow_ = QImage();
}

void UITextRenderer::setFrame(const QRectF &frame) {
    // Only a size change invalidates the caches. Both the layout and the shadow are built relative
    // to the frame's top left, so moving the frame keeps them.
    if (frame.size() != frame_.size()) {
        frameLayout_.reset();
        shadow_ = QImage();
    }
    frame_ = frame;
}

void UITextRenderer::setShadowBlur(qreal blur) {
    // Negative blur counts as 0, and an unchanged value keeps the cached shadow.
    blur = std::max<qreal>(blur, 0);
    if (blur != shadowBlur_) {
        shadowBlur_ = blur;
        shadow_ = QImage();
    }
}

void UITextRenderer::setShadowColor(const QColor &color) {
    if (color != shadowColor_) {
        shadowColor_ = color;
        shadow_ = QImage();
    }
}

QSizeF UITextRenderer::size() const {
    // The cached layout exists only after a draw; before that this const method lays out at the
    // frame's width and discards the result.
    return frameLayout_ ? frameLayout_->size : layOut(frame_.width()).size;
}

QStringList UITextRenderer::lines() const {
    std::optional<Layout> fresh;
    // fresh owns a throwaway layout only when nothing is cached, keeping the reference valid for
    // the loops below.
    const Layout &layout = frameLayout_ ? *frameLayout_ : fresh.emplace(layOut(frame_.width()));
    QStringList lines;
    for (const auto &paragraph : layout.paragraphs) {
        for (int i = 0; i < paragraph->lineCount(); ++i) {
            const QTextLine line = paragraph->lineAt(i);
            // Each line's text is cut from the laid-out paragraph text, so the truncating modes
            // return their elided form.
            lines.append(paragraph->text().mid(line.textStart(), line.textLength()));
        }
    }
    return lines;
}

QSizeF UITextRenderer::sizeConstrainedToWidth(qreal width) const {
    return layOut(width).size;
}

UITextRenderer::Layout UITextRenderer::layOut(qreal width) const {
    Layout layout;
    // Empty text gives no paragraphs and a size of 0 by 0.
    if (string_.text().isEmpty()) {
        return layout;
    }
    const QFont &font = string_.font().qFont();
    const UILineBreakMode mode = string_.lineBreakMode();
    const std::optional<Qt::TextElideMode> elide = elideMode(mode);
    QTextOption option(qtAlignment(string_.alignment()));
    option.setWrapMode(wrapMode(mode));

    qreal y = 0;
    qreal widest = 0;
    QString text = string_.text();
    // CRLF is folded to LF first, so splitting on LF leaves no stray CR at the end of a paragraph.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString &paragraph : text.split(u'\n')) {
        auto shown = std::make_unique<QTextLayout>(
            elide ? QFontMetricsF(font).elidedText(paragraph, *elide, width) : paragraph, font);
        shown->setTextOption(option);
        shown->beginLayout();
        // A running y across all paragraphs places every line in one coordinate space that starts
        // at 0. Leading is included in each line's height, so y advances by the full line spacing.
        for (QTextLine line = shown->createLine(); line.isValid(); line = shown->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
            // Under Clip a line cannot break, so its natural width can exceed the width. It is
            // capped: a width of 100 with a natural width of 140 counts as 100.
            widest = std::max(widest, std::min(line.naturalTextWidth(), width));
        }
        shown->endLayout();
        layout.paragraphs.push_back(std::move(shown));
    }
    layout.size = QSizeF(widest, y);
    return layout;
}

void UITextRenderer::drawInContext(QPainter &painter) {
    if (!frameLayout_) {
        // Built on the first draw and kept until the text or the frame's width changes.
        frameLayout_ = layOut(frame_.width());
    }
    const std::vector<QTextLine> lines = drawnLines(*frameLayout_);
    painter.save();
    // A negative determinant means the painter runs y up. Translating to the frame's bottom (its
    // larger y, which is the visual top) and flipping makes lines run downward with upright
    // glyphs.
    if (painter.worldTransform().determinant() < 0) {
        painter.translate(frame_.left(), frame_.bottom());
        painter.scale(1, -1);
    } else {
        painter.translate(frame_.topLeft());
    }
    // The shadow is painted first so the text lies over it; an invalid or fully transparent colour
    // skips it.
    if (shadowColor_.isValid() && shadowColor_.alpha() > 0) {
        drawShadow(painter, lines);
    }
    drawText(painter, lines, string_.color());
    painter.restore();
}

// Lines below the frame are left out, as a frame holds only the lines that fit; the first is
// always drawn.
std::vector<QTextLine> UITextRenderer::drawnLines(const Layout &layout) const {
    std::vector<QTextLine> lines;
    for (const auto &paragraph : layout.paragraphs) {
        for (int i = 0; i < paragraph->lineCount(); ++i) {
            const QTextLine line = paragraph->lineAt(i);
            // Half a point of slack keeps a line that overshoots the frame only by rounding. For
            // example, a frame 40 high with 20-point lines keeps two lines, and a third ending at
            // 60 stops the walk.
            if (!lines.empty() && line.y() + line.height() > frame_.height() + 0.5) {
                return lines;
            }
            lines.push_back(line);
        }
    }
    return lines;
}

// Draws with the frame's top left at the origin, y down.
void UITextRenderer::drawText(QPainter &painter, const std::vector<QTextLine> &lines,
                              const QColor &color) const {
    painter.save();
    painter.setPen(color);
    // In Clip mode the single line of each paragraph is cut at the frame's edges instead of drawn
    // past them.
    if (string_.lineBreakMode() == UILineBreakMode::Clip) {
        painter.setClipRect(QRectF(QPointF(0, 0), frame_.size()), Qt::IntersectClip);
    }
    for (const QTextLine &line : lines) {
        line.draw(&painter, QPointF(0, 0));
    }
    painter.restore();
}

void UITextRenderer::drawShadow(QPainter &painter, const std::vector<QTextLine> &lines) {
    const QTransform device = painter.deviceTransform();
    // The scale is the length of the x axis under the device transform, so a 2x backing gives 2.
    // The 0.01 floor keeps the later division by the scale finite.
    const qreal scale = std::max(std::hypot(device.m11(), device.m12()), 0.01);
    // The mask is rebuilt only after invalidation or a change of device scale, so repeated draws
    // at one scale reuse the cached image.
    if (shadow_.isNull() || scale != shadowScale_) {
        // The mask covers the text rather than the frame, which may be far wider.
        QRectF bounds;
        for (const QTextLine &line : lines) {
            bounds |= line.naturalTextRect();
        }
        // In Clip mode the mask never extends beyond the frame, matching the clipped text.
        if (string_.lineBreakMode() == UILineBreakMode::Clip) {
            bounds &= QRectF(QPointF(0, 0), frame_.size());
        }
        // With nothing visible, no image is cached and the next draw tries again.
        if (bounds.isEmpty()) {
            return;
        }
        // Three standard deviations hold all of the blur that shows; glyphs may reach a
        // quarter of the font's size past their advance.
        const qreal margin = std::ceil(1.5 * shadowBlur_ + string_.font().size() / 4) + 1;
        // A blur of 4 with a 16-point font gives a margin of ceil(6 + 4) + 1 = 11 points on every
        // side.
        bounds.adjust(-margin, -margin, margin, margin);
        // The mask is sized in device pixels, at least 1 by 1: bounds 50.2 points wide at scale 2
        // give ceil(100.4) = 101 pixels.
        QImage mask(std::max(1, static_cast<int>(std::ceil(bounds.width() * scale))),
                    std::max(1, static_cast<int>(std::ceil(bounds.height() * scale))),
                    QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter maskPainter(&mask);
            maskPainter.setRenderHints(painter.renderHints());
            // Scaling and then translating puts the top left of the padded bounds at the mask's
            // origin, in device pixels.
            maskPainter.scale(scale, scale);
            maskPainter.translate(-bounds.topLeft());
            // Drawn with the text colour's alpha, so translucent text casts a lighter shadow. The
            // Alpha8 image keeps only this coverage.
            drawText(maskPainter, lines, QColor(0, 0, 0, string_.color().alpha()));
        }
        // The standard deviation is half the blur, converted to pixels: a blur of 4 at scale 2
        // gives sigma 4.
        blurMask(mask, shadowBlur_ / 2 * scale);

        QImage shadow(mask.size(), QImage::Format_ARGB32_Premultiplied);
        const QRgb colour = shadowColor_.rgba();
        for (int y = 0; y < mask.height(); ++y) {
            const uchar *coverage = mask.constScanLine(y);
            auto *out = reinterpret_cast<QRgb *>(shadow.scanLine(y));
            for (int x = 0; x < mask.width(); ++x) {
                // Coverage scales the colour's own alpha: a colour alpha of 128 gives 128 at
                // coverage 255 and 25 at coverage 51. The pixel is then premultiplied for the
                // ARGB32 premultiplied format.
                const int alpha = qAlpha(colour) * coverage[x] / 255;
                out[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha));
            }
        }
        shadow_ = shadow;
        shadowScale_ = scale;
        shadowOrigin_ = bounds.topLeft();
        ++shadowRenderCount_;
    }
    // The cached origin is in y-down frame points, so the y-up offset's y is negated. Dividing by
    // the render scale draws the image back at its size in points.
    const QRectF target(shadowOrigin_ + QPointF(shadowOffset_.x(), -shadowOffset_.y()),
                        QSizeF(shadow_.width() / shadowScale_, shadow_.height() / shadowScale_));
    painter.drawImage(target, shadow_);
}
