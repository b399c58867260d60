#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/UIAnimatableValue.h"
#include "toolkit/UIAnimation.h"
#include "toolkit/UILayerProperty.h"

class UILayerDelegate;
class UILayerHost;

// How contents fill the bounds. Bottom keeps the natural size, centred along the bottom edge.
enum class UIContentsGravity { Resize, ResizeAspect, ResizeAspectFill, Center, Bottom };

// The toolkit's own layer: geometry in points with the origin at the bottom left, the anchor at
// the centre. Each animatable property has a model value (what was set) and a presentation value
// (what is shown now, with running animations applied at the frame clock's time).
// Layers do not own each other: the views that own them keep the tree in step with theirs.
// Main thread only.
class UILayer {
public:
    explicit UILayer(UILayerDelegate *delegate = nullptr);
    ~UILayer();
    UILayer(const UILayer &) = delete;
    UILayer &operator=(const UILayer &) = delete;

    UILayerDelegate *delegate() const { return m_delegate; }

    UILayer *superlayer() const { return m_superlayer; }
    const std::vector<UILayer *> &sublayers() const { return m_sublayers; }
    void insertSublayer(UILayer *layer, std::size_t index);
    void removeFromSuperlayer();
    // Only a root layer has a host.
    void setHost(UILayerHost *host);
    UILayerHost *host() const;

    QPointF position() const { return std::get<QPointF>(model(UILayerProperty::Position)); }
    void setPosition(const QPointF &position) { setValue(UILayerProperty::Position, position); }
    QRectF bounds() const { return std::get<QRectF>(model(UILayerProperty::Bounds)); }
    void setBounds(const QRectF &bounds) { setValue(UILayerProperty::Bounds, bounds); }
    QRectF frame() const;
    void setFrame(const QRectF &frame);
    double opacity() const { return std::get<double>(model(UILayerProperty::Opacity)); }
    void setOpacity(double opacity) { setValue(UILayerProperty::Opacity, opacity); }
    QColor backgroundColor() const {
        return std::get<QColor>(model(UILayerProperty::BackgroundColor));
    }
    void setBackgroundColor(const QColor &color) {
        setValue(UILayerProperty::BackgroundColor, color);
    }
    double cornerRadius() const { return std::get<double>(model(UILayerProperty::CornerRadius)); }
    void setCornerRadius(double radius) { setValue(UILayerProperty::CornerRadius, radius); }
    QTransform transform() const { return std::get<QTransform>(model(UILayerProperty::Transform)); }
    void setTransform(const QTransform &transform) {
        setValue(UILayerProperty::Transform, transform);
    }
    double zPosition() const { return std::get<double>(model(UILayerProperty::ZPosition)); }
    void setZPosition(double z) { setValue(UILayerProperty::ZPosition, z); }
    QImage contents() const { return std::get<QImage>(model(UILayerProperty::Contents)); }
    void setContents(const QImage &contents) { setValue(UILayerProperty::Contents, contents); }

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks);
    // Pixels per point of the contents image.
    double contentsScale() const { return m_contentsScale; }
    void setContentsScale(double scale);
    UIContentsGravity contentsGravity() const { return m_contentsGravity; }
    void setContentsGravity(UIContentsGravity gravity);

    const UIAnimatableValue &model(UILayerProperty property) const {
        return m_model[static_cast<std::size_t>(property)];
    }
    // Sets a model value; the delegate's action for the property, if any, animates the change.
    void setValue(UILayerProperty property, UIAnimatableValue value);
    UIAnimatableValue presentation(UILayerProperty property) const;

    void setNeedsDisplay();
    bool needsDisplay() const { return m_needsDisplay; }
    void displayIfNeeded();
    void display();

    // Replaces any animation under the same key; its begin time, when 0, becomes now.
    void addAnimation(std::unique_ptr<UIAnimation> animation, std::string_view key);
    UIAnimation *animationForKey(std::string_view key) const;
    void removeAnimation(std::string_view key);
    void removeAllAnimations();
    // For the animation driver: sends start and stop callbacks for `time`, drops finished
    // animations, and answers whether any still runs or waits to begin.
    bool advanceAnimations(double time);

    // `point` in the layer's bounds coordinates (model values).
    bool containsPoint(const QPointF &point) const;
    // Maps the layer's bounds coordinates to its superlayer's.
    QTransform modelTransformToSuperlayer() const;
    QTransform presentationTransformToSuperlayer() const;
    // What this layer and its sublayers cover now, in the superlayer's coordinates.
    QRectF presentationSubtreeRect() const;
    // Asks the host to composite `rect`, given in this layer's superlayer's coordinates.
    void propagateDamage(const QRectF &rect) const;

private:
    void removeAnimationAt(std::size_t index);
    void requestCommit() const;

    UILayerDelegate *m_delegate;  // owns this layer
    UILayerHost *m_host = nullptr;
    UILayer *m_superlayer = nullptr;
    std::vector<UILayer *> m_sublayers;

    std::array<UIAnimatableValue, kUILayerPropertyCount> m_model;
    bool m_hidden = false;
    bool m_masksToBounds = false;
    double m_contentsScale = 1.0;
    UIContentsGravity m_contentsGravity = UIContentsGravity::Resize;
    bool m_needsDisplay = false;
    unsigned m_additiveActions = 0;  // numbers the keys of stacked additive changes

    std::vector<std::pair<std::string, std::unique_ptr<UIAnimation>>> m_animations;
};
