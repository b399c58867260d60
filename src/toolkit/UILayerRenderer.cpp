#include "toolkit/UILayerRenderer.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "toolkit/UILayer.h"

namespace {
QRectF contentsRect(const QRectF &bounds, QSizeF size, UIContentsGravity gravity)
{
    switch (gravity) {
    case UIContentsGravity::Resize:
        return bounds;
    case UIContentsGravity::Center:
        break;
    case UIContentsGravity::ResizeAspect:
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
void drawImageUpright(QPainter &painter, const QRectF &target, const QImage &image)
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(0.0, target.top() + target.bottom());
    painter.scale(1.0, -1.0);
    painter.drawImage(target, image);
    painter.restore();
}

// Weights the two images in premultiplied space so an opaque pair stays opaque mid-fade.
QImage blended(const UIContentsBlend &blend)
{
    const QImage &reference = blend.to.isNull() ? blend.from : blend.to;
    QImage result(reference.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const QRectF area(QPointF(), QSizeF(result.size()));
    if (!blend.from.isNull()) {
        painter.setOpacity(1.0 - blend.fraction);
        painter.drawImage(area, blend.from);
    }
    if (!blend.to.isNull()) {
        painter.setOpacity(blend.fraction);
        painter.drawImage(area, blend.to);
    }
    return result;
}

void drawContents(QPainter &painter, const UILayer &layer, const QRectF &bounds)
{
    const UIAnimatableValue value = layer.presentation(UILayerProperty::Contents);
    QImage image;
    if (const auto *blend = std::get_if<UIContentsBlend>(&value))
        image = blended(*blend);
    else
        image = std::get<QImage>(value);
    if (image.isNull())
        return;
    const QSizeF size = QSizeF(image.size()) / layer.contentsScale();
    drawImageUpright(painter, contentsRect(bounds, size, layer.contentsGravity()), image);
}
}  // namespace

void UILayerRenderer::render(QPainter &painter, const UILayer &layer, double parentOpacity)
{
    if (layer.isHidden())
        return;
    const double opacity =
        parentOpacity * std::get<double>(layer.presentation(UILayerProperty::Opacity));
    if (opacity <= 0.0)
        return;

    painter.save();
    painter.setTransform(layer.presentationTransformToSuperlayer(), true);
    painter.setOpacity(std::min(opacity, 1.0));
    const QRectF bounds = std::get<QRectF>(layer.presentation(UILayerProperty::Bounds));
    const double radius = std::get<double>(layer.presentation(UILayerProperty::CornerRadius));
    QPainterPath rounded;
    if (radius > 0.0)
        rounded.addRoundedRect(bounds, radius, radius);

    const QColor background = std::get<QColor>(layer.presentation(UILayerProperty::BackgroundColor));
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
            painter.setClipPath(rounded, Qt::IntersectClip);
        } else {
            painter.setClipRect(bounds, Qt::IntersectClip);
        }
    }
    drawContents(painter, layer, bounds);

    std::vector<const UILayer *> ordered(layer.sublayers().begin(), layer.sublayers().end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const UILayer *a, const UILayer *b) {
        return std::get<double>(a->presentation(UILayerProperty::ZPosition)) <
               std::get<double>(b->presentation(UILayerProperty::ZPosition));
    });
    for (const UILayer *sublayer : ordered)
        render(painter, *sublayer, opacity);
    painter.restore();
}
