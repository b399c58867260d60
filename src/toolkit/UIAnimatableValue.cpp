/*
 * Arithmetic for animated layer values held in one variant: interpolate drives tweens and
 * cross-fades, while add and subtract compose additive animations with the model value. Numeric
 * alternatives go component by component through one generic combiner, and images and image blends
 * get cross-fade handling instead. Values of different alternatives are never mixed; the combiner
 * hands back its first operand unchanged.
 */
#include "toolkit/UIAnimatableValue.h"

namespace {
double mix(double a, double b, double t) {
    return a + (b - a) * t;
}

// A blend stands for whichever image weighs more when it is the start or end of another fade.
QImage dominantImage(const UIAnimatableValue &value) {
    // A blend at exactly half weight counts as its `to` image; any alternative other than an image
    // or a blend yields a null image.
    if (const auto *blend = std::get_if<UIContentsBlend>(&value))
        return blend->fraction >= 0.5 ? blend->to : blend->from;
    if (const auto *image = std::get_if<QImage>(&value))
        return *image;
    return {};
}

// Takes the nine values in m11, m12, m13, m21 … m33 order, the same order transformToArray writes,
// so a round trip gives back the matrix.
QTransform transformFromArray(const double m[9]) {
    return QTransform(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}

void transformToArray(const QTransform &t, double m[9]) {
    const double values[9] = {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(),
                              t.m23(), t.m31(), t.m32(), t.m33()};
    std::copy(values, values + 9, m);
}

template <typename Op>
UIAnimatableValue combine(const UIAnimatableValue &a, const UIAnimatableValue &b, Op op) {
    // Mismatched alternatives cannot be combined, so the first operand is returned as it is.
    if (a.index() != b.index())
        return a;
    // Cases are variant indices in declaration order: double, QPointF, QRectF, QColor, QTransform.
    // Images and blends fall to default.
    switch (a.index()) {
        case 0:
            return op(std::get<double>(a), std::get<double>(b));
        case 1: {
            const QPointF &p = std::get<QPointF>(a), &q = std::get<QPointF>(b);
            return QPointF(op(p.x(), q.x()), op(p.y(), q.y()));
        }
        case 2: {
            const QRectF &p = std::get<QRectF>(a), &q = std::get<QRectF>(b);
            return QRectF(op(p.x(), q.x()), op(p.y(), q.y()), op(p.width(), q.width()),
                          op(p.height(), q.height()));
        }
        case 3: {
            const QColor &p = std::get<QColor>(a), &q = std::get<QColor>(b);
            return QColor::fromRgbF(op(p.redF(), q.redF()), op(p.greenF(), q.greenF()),
                                    op(p.blueF(), q.blueF()), op(p.alphaF(), q.alphaF()));
        }
        case 4: {
            double m[9], n[9];
            transformToArray(std::get<QTransform>(a), m);
            transformToArray(std::get<QTransform>(b), n);
            for (int i = 0; i < 9; ++i)
                m[i] = op(m[i], n[i]);
            return transformFromArray(m);
        }
        default:
            return a;
    }
}
}  // namespace

UIAnimatableValue interpolate(const UIAnimatableValue &from, const UIAnimatableValue &to,
                              double t) {
    const bool fromImage =
        std::holds_alternative<QImage>(from) || std::holds_alternative<UIContentsBlend>(from);
    const bool toImage =
        std::holds_alternative<QImage>(to) || std::holds_alternative<UIContentsBlend>(to);
    // Fading from a half-done fade restarts from its dominant image: a blend from A to B at
    // fraction 0.7, faded towards C, gives a new blend from B to C at t.
    if (fromImage && toImage)
        return UIContentsBlend{dominantImage(from), dominantImage(to), t};
    if (const auto *p = std::get_if<QColor>(&from); p && std::holds_alternative<QColor>(to)) {
        const QColor &q = std::get<QColor>(to);
        return QColor::fromRgbF(mix(p->redF(), q.redF(), t), mix(p->greenF(), q.greenF(), t),
                                mix(p->blueF(), q.blueF(), t), mix(p->alphaF(), q.alphaF(), t));
    }
    return combine(from, to, [t](double a, double b) { return mix(a, b, t); });
}

UIAnimatableValue add(const UIAnimatableValue &base, const UIAnimatableValue &delta) {
    // Only the base is checked here: an image delta on a numeric base goes through combine, which
    // returns the base.
    if (std::holds_alternative<QImage>(base) || std::holds_alternative<UIContentsBlend>(base))
        return delta;
    return combine(base, delta, [](double a, double b) { return a + b; });
}

UIAnimatableValue subtract(const UIAnimatableValue &value, const UIAnimatableValue &base) {
    return combine(value, base, [](double a, double b) { return a - b; });
}

bool sameValue(const UIAnimatableValue &a, const UIAnimatableValue &b) {
    // Different alternatives are never equal. Images compare by cache key, so two separately built
    // images with equal pixels count as different, and a blend is never equal even to itself.
    if (a.index() != b.index())
        return false;
    if (const auto *image = std::get_if<QImage>(&a))
        return image->cacheKey() == std::get<QImage>(b).cacheKey();
    return std::visit(
        [&b](const auto &value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, UIContentsBlend> || std::is_same_v<T, QImage>)
                return false;
            else
                return value == std::get<T>(b);
        },
        a);
}
