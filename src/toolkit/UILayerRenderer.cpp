/*
 * Paints a layer tree from presentation values. render() skips hidden or fully transparent layers,
 * composes each layer's transform onto the painter, fills the background, clips when masking,
 * draws the contents placed by their gravity, then recurses into sublayers in zPosition order with
 * the accumulated opacity.
 */
#include "toolkit/UILayerRenderer.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "toolkit/UILayer.h"

namespace {
QRectF contentsRect(const QRectF &bounds, QSizeF size, UIContentsGravity gravity) {
    switch (gravity) {
        case UIContentsGravity::Resize:
            return bounds;
        case UIContentsGravity::Center:
            break;
        case UIContentsGravity::Bottom:
            // The y axis points up, so bounds.top() is the bottom edge: the image keeps its
            // natural size, centred horizontally on it.
            return QRectF(bounds.center().x() - size.width() / 2.0, bounds.top(), size.width(),
                          size.height());
        case UIContentsGravity::ResizeAspect:
            // Bounds 100 × 50 and image 40 × 40: fitting gives 50 × 50 centred, expanding gives
            // 100 × 100, which overflows unless the layer masks.
            size.scale(bounds.size(), Qt::KeepAspectRatio);
            break;
        case UIContentsGravity::ResizeAspectFill:
            size.scale(bounds.size(), Qt::KeepAspectRatioByExpanding);
            break;
    }
    return QRectF(bounds.center().x() - size.width() / 2.0,
                  bounds.center().y() - size.height() / 2.0, size.width(), size.height());
}

// Images are stored top row first; the painter's y axis points up.
void drawImageUpright(QPainter &painter, const QRectF &target, const QImage &image) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Mapping y to top + bottom − y flips the image within the target rect itself.
    painter.translate(0.0, target.top() + target.bottom());
    painter.scale(1.0, -1.0);
    painter.drawImage(target, image);
    painter.restore();
}

// Mixes the two images in premultiplied space, so an opaque pair stays opaque mid-fade.
QImage blended(const UIContentsBlend &blend) {
    // The size is the incoming image's, or the outgoing one's when the incoming is missing; a
    // missing image counts as transparent, and two missing give a null image that drawContents
    // skips.
    const QSize size = blend.to.isNull() ? blend.from.size() : blend.to.size();
    auto prepared = [&size](const QImage &image) {
        if (image.isNull()) {
            QImage empty(size, QImage::Format_ARGB32_Premultiplied);
            empty.fill(Qt::transparent);
            return empty;
        }
        QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return converted.size() == size
                   ? converted
                   : converted.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage from = prepared(blend.from);
    QImage result = prepared(blend.to);
    // Keeps the writes below from reaching an image that shares its data.
    result.detach();
    // Fraction 1 gives weight 256, all incoming; 0.5 gives 128.
    const auto weight = static_cast<unsigned>(std::clamp(blend.fraction, 0.0, 1.0) * 256.0);
    for (int y = 0; y < size.height(); ++y) {
        const auto *source = reinterpret_cast<const QRgb *>(from.constScanLine(y));
        auto *target = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            unsigned mixed = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const unsigned a = (source[x] >> shift) & 0xff, b = (target[x] >> shift) & 0xff;
                // Each byte, alpha included, mixes separately: a = 200, b = 100 at weight 64 give
                // (200·192 + 100·64) >> 8 = 175.
                mixed |= ((a * (256 - weight) + b * weight) >> 8) << shift;
            }
            target[x] = mixed;
        }
    }
    return result;
}

void drawContents(QPainter &painter, const UILayer &layer, const QRectF &bounds) {
    const UIAnimatableValue value = layer.presentation(UILayerProperty::Contents);
    QImage image;
    if (const auto *blend = std::get_if<UIContentsBlend>(&value))
        image = blended(*blend);
    else
        image = std::get<QImage>(value);
    if (image.isNull())
        return;
    // Pixels become points: 200 × 100 pixels at contents scale 2 take 100 × 50 points.
    const QSizeF size = QSizeF(image.size()) / layer.contentsScale();
    drawImageUpright(painter, contentsRect(bounds, size, layer.contentsGravity()), image);
}
}  // namespace

void UILayerRenderer::render(QPainter &painter, const UILayer &layer, double parentOpacity) {
    if (layer.isHidden())
        return;
    const double opacity =
        parentOpacity * std::get<double>(layer.presentation(UILayerProperty::Opacity));
    // The whole subtree is skipped, since sublayers inherit the product.
    if (opacity <= 0.0)
        return;

    painter.save();
    painter.setTransform(layer.presentationTransformToSuperlayer(), true);
    // setOpacity is absolute, which is why the product is carried by hand; a product above 1 is
    // capped.
    painter.setOpacity(std::min(opacity, 1.0));
    const QRectF bounds = std::get<QRectF>(layer.presentation(UILayerProperty::Bounds));
    const double radius = std::get<double>(layer.presentation(UILayerProperty::CornerRadius));
    QPainterPath rounded;
    if (radius > 0.0)
        rounded.addRoundedRect(bounds, radius, radius);

    const QColor background =
        std::get<QColor>(layer.presentation(UILayerProperty::BackgroundColor));
    if (background.alpha() > 0) {
        if (radius > 0.0) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(rounded, background);
        } else {
            painter.fillRect(bounds, background);
        }
    }
    if (layer.masksToBounds()) {
        if (radius > 0.0) {
            painter.setRenderHint(QPainter::Antialiasing);
            // Clips intersect, so nested masking layers narrow the area together; restore drops
            // the clip for siblings.
            painter.setClipPath(rounded, Qt::IntersectClip);
        } else {
            painter.setClipRect(bounds, Qt::IntersectClip);
        }
    }
    drawContents(painter, layer, bounds);

    std::vector<const UILayer *> ordered(layer.sublayers().begin(), layer.sublayers().end());
    // Stable sorting keeps insertion order among equal zPositions; later layers paint over earlier
    // ones.
    std::stable_sort(ordered.begin(), ordered.end(), [](const UILayer *a, const UILayer *b) {
        return std::get<double>(a->presentation(UILayerProperty::ZPosition)) <
               std::get<double>(b->presentation(UILayerProperty::ZPosition));
    });
    for (const UILayer *sublayer : ordered)
        render(painter, *sublayer, opacity);
    painter.restore();
}
