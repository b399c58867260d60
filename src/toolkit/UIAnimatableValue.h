#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <variant>

// Contents part-way through a cross-fade: `to` shows with weight `fraction`, `from` with the rest.
struct UIContentsBlend {
    QImage from;
    QImage to;
    double fraction = 0.0;
};

// The value of one animatable layer property.
using UIAnimatableValue =
    std::variant<double, QPointF, QRectF, QColor, QTransform, QImage, UIContentsBlend>;

// Interpolation and arithmetic on values of the same property. Images cross-fade; they have no sum,
// so additive image animations show their own value.
UIAnimatableValue interpolate(const UIAnimatableValue &from, const UIAnimatableValue &to, double t);
UIAnimatableValue add(const UIAnimatableValue &base, const UIAnimatableValue &delta);
UIAnimatableValue subtract(const UIAnimatableValue &value, const UIAnimatableValue &base);
bool sameValue(const UIAnimatableValue &a, const UIAnimatableValue &b);
