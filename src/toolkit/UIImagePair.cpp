/*
 * Holds one picture rasterised at two scales and picks one by the painter's backing scale when
 * drawing. fromSvg renders the file at scale 2 and at scale 1; the constructor fills a missing
 * image from the other, and draw flips the chosen image upright in the toolkit's y-up coordinates.
 */
#include "toolkit/UIImagePair.h"

#include <cmath>

#include <QPaintDevice>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>

namespace {

QImage rasterise(QSvgRenderer &renderer, QSizeF points, int scale) {
    // Pixels round up, so a 10.5 × 7 point drawing gives 21 × 14 at scale 2 and 11 × 7 at scale 1;
    // a zero width or height gives a null image.
    const QSize pixels(static_cast<int>(std::ceil(points.width() * scale)),
                       static_cast<int>(std::ceil(points.height() * scale)));
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    painter.end();
    // With the ratio set, deviceIndependentSize() reports points again, which size() relies on.
    image.setDevicePixelRatio(scale);
    return image;
}

}  // namespace

UIImagePair::UIImagePair(QImage highResolution, QImage standard)
    : m_highResolution(std::move(highResolution)), m_standard(std::move(standard)) {
    // Afterwards both images are null or both are set, so isNull() need only look at the standard
    // one.
    if (m_highResolution.isNull())
        m_highResolution = m_standard;
    if (m_standard.isNull())
        m_standard = m_highResolution;
}

UIImagePair UIImagePair::fromSvg(const QString &path) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return {};
    const QSizeF points = renderer.defaultSize();
    return UIImagePair(rasterise(renderer, points, 2), rasterise(renderer, points, 1));
}

QSizeF UIImagePair::size() const {
    return m_standard.isNull() ? QSizeF() : m_standard.deviceIndependentSize();
}

const QImage &UIImagePair::imageForScale(double backingScale) const {
    // floor(1.5) is 1, so a 1.5 screen still takes the standard image.
    return std::floor(backingScale) > 1.0 ? m_highResolution : m_standard;
}

void UIImagePair::draw(QPainter &painter, const QRectF &rect) const {
    if (isNull() || rect.isEmpty())
        return;
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The toolkit draws with y pointing up; images are stored top row first.
    painter.translate(0.0, rect.top() + rect.bottom());
    painter.scale(1.0, -1.0);
    painter.drawImage(rect, imageForScale(scale));
    painter.restore();
}
