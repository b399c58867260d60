#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

class QPainter;
class QRectF;

// An interface picture at the standard and at the double scale. Drawing takes the double-scale
// image when the floor of the target's backing scale is above 1, else the standard one, so a
// picture stays crisp on both kinds of screen. Main thread (QImage is not shared here).
class UIImagePair {
public:
    UIImagePair() = default;
    UIImagePair(QImage highResolution, QImage standard);

    // Rasterises an SVG drawing at its own size in points (its width and height), once per scale.
    // A missing or unreadable file gives an empty pair, which draws nothing.
    static UIImagePair fromSvg(const QString &path);

    bool isNull() const { return m_standard.isNull(); }
    // In points.
    QSizeF size() const;
    const QImage &imageForScale(double backingScale) const;

    // Draws the picture stretched into `rect`, upright in the toolkit's drawing coordinates
    // (origin at the bottom left), at the backing scale of the painter's device.
    void draw(QPainter &painter, const QRectF &rect) const;

private:
    QImage m_highResolution;
    QImage m_standard;
};
