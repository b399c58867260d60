/*
 * Builds the tray item's two icons from one SVG drawing. The drawing is rasterised into a square
 * at one and two times kSide. Each raster also gives a highlighted copy: the drawing's alpha
 * filled with the text colour, over a rounded fill of the highlight colour. When the renderer
 * cannot read the file, the constructor returns before adding any pixmap, so both icons stay
 * empty.
 */
#include "ui/OVStatusItemImages.h"

#include <algorithm>

#include <QPainter>
#include <QPixmap>
#include <QRectF>
#include <QSvgRenderer>

namespace ui {

namespace {

// Of the picture's shorter side.
constexpr qreal kCornerRadius = 0.2;

// The image is cleared to transparent first, because the renderer only paints over whatever pixels
// are already there. The drawing is stretched to fill the whole square.
QImage rasterise(QSvgRenderer &renderer, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    return image;
}

}  // namespace

OVStatusItemImages::OVStatusItemImages(const QString &svgPath, const QColor &highlightedText,
                                       const QColor &highlight) {
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid()) {
        return;
    }
    // The standard image first, then the double-scale one, so each scale finds its own pixels.
    for (const int scale : {1, 2}) {
        // With kSide at 22, this gives a 22-pixel square on the first pass and a 44-pixel square
        // on the second.
        const QImage image = rasterise(renderer, kSide * scale);
        normal_.addPixmap(QPixmap::fromImage(image));
        const QImage alternative = alternativeImage(image, highlightedText, highlight);
        if (!alternative.isNull()) {
            alternative_.addPixmap(QPixmap::fromImage(alternative));
        }
    }
}

QImage OVStatusItemImages::alternativeImage(const QImage &image, const QColor &text,
                                            const QColor &background) {
    if (image.width() < 1 || image.height() < 1) {
        return {};
    }
    QImage glyph(image.size(), QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
        // The inner block ends this painter, so the glyph is fully drawn before it is read below
        // as a source image.
        QPainter painter(&glyph);
        painter.drawImage(0, 0, image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn keeps the fill only where the drawing has alpha, weighted by that alpha. The
        // glyph becomes the drawing's shape in the text colour.
        painter.fillRect(glyph.rect(), text);
    }
    QImage alternative(image.size(), QImage::Format_ARGB32_Premultiplied);
    alternative.fill(Qt::transparent);
    QPainter painter(&alternative);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    // The radius is 0.2 of the shorter side: 4.4 pixels for the 22-pixel image and 8.8 for the
    // 44-pixel one.
    const qreal radius = std::min(image.width(), image.height()) * kCornerRadius;
    painter.drawRoundedRect(QRectF(alternative.rect()), radius, radius);
    painter.drawImage(0, 0, glyph);
    return alternative;
}

}  // namespace ui
