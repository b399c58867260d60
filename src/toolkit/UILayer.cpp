/*
 * Keeps a layer's model values, its keyed animations and its place in a tree of non-owning
 * pointers, and turns each visible change into damage for the root's host. Setters take
 * presentationSubtreeRect() before and after a change and pass the union to propagateDamage, which
 * maps it up through each superlayer's presentation transform. The driver calls
 * advanceAnimations() each frame; start and stop callbacks are posted to the next frame, not
 * called inline.
 */
#include "toolkit/UILayer.h"

#include <algorithm>

#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UILayerDelegate.h"
#include "toolkit/UILayerHost.h"

namespace {
// Moves the bounds centre to the origin, applies the transform, then moves to position: bounds (0,
// 0, 100, 50) at position (200, 300) maps (50, 25) to (200, 300).
QTransform transformToSuperlayer(const QRectF &bounds, const QPointF &position,
                                 const QTransform &transform) {
    QTransform t = QTransform::fromTranslate(-bounds.x() - bounds.width() / 2.0,
                                             -bounds.y() - bounds.height() / 2.0);
    if (!transform.isIdentity())
        t *= transform;
    return t * QTransform::fromTranslate(position.x(), position.y());
}

// Sends an animation's stop callback once, at the next frame.
void postStop(UIAnimation &animation, bool finished) {
    // The flag makes a second removal or completion post nothing; the callback is moved out, so it
    // runs at most once.
    if (animation.hasStopped)
        return;
    animation.hasStopped = true;
    if (animation.didStop)
        UIAnimationDriver::shared().postToNextFrame(
            [stop = std::move(animation.didStop), finished] { stop(finished); });
}
}  // namespace

// The initial values follow the enum's order and give each slot the type the accessors' std::get
// calls expect.
UILayer::UILayer(UILayerDelegate *delegate)
    : m_delegate(delegate), m_model{QPointF(), QRectF(),     1.0, QColor(Qt::transparent),
                                    0.0,       QTransform(), 0.0, QImage()} {}

UILayer::~UILayer() {
    // The driver is told first; removing animations then posts their stop callbacks with finished
    // false, and sublayers drop their pointer to this layer.
    UIAnimationDriver::shared().layerWillBeDestroyed(this);
    removeAllAnimations();
    removeFromSuperlayer();
    for (UILayer *sublayer : m_sublayers)
        sublayer->m_superlayer = nullptr;
}

void UILayer::insertSublayer(UILayer *layer, std::size_t index) {
    // Detaching first damages the old place and drops an existing entry from this list, so a layer
    // inserted twice appears once; an index past the end appends.
    layer->removeFromSuperlayer();
    index = std::min(index, m_sublayers.size());
    m_sublayers.insert(m_sublayers.begin() + static_cast<std::ptrdiff_t>(index), layer);
    layer->m_superlayer = this;
    layer->propagateDamage(layer->presentationSubtreeRect());
    requestCommit();
}

void UILayer::removeFromSuperlayer() {
    if (!m_superlayer)
        return;
    // Damage is sent while still attached; afterwards propagateDamage would find no superlayer and
    // drop it.
    propagateDamage(presentationSubtreeRect());
    std::erase(m_superlayer->m_sublayers, this);
    m_superlayer = nullptr;
}

void UILayer::setHost(UILayerHost *host) {
    m_host = host;
}

UILayerHost *UILayer::host() const {
    const UILayer *layer = this;
    while (layer->m_superlayer)
        layer = layer->m_superlayer;
    return layer->m_host;
}

QRectF UILayer::frame() const {
    const QRectF b = bounds();
    const QPointF p = position();
    // Position is the centre: bounds 100 × 40 at position (60, 40) give frame (10, 20, 100, 40).
    return QRectF(p.x() - b.width() / 2.0, p.y() - b.height() / 2.0, b.width(), b.height());
}

void UILayer::setFrame(const QRectF &frame) {
    setPosition(frame.center());
    setBounds(QRectF(bounds().topLeft(), frame.size()));
}

void UILayer::setHidden(bool hidden) {
    if (hidden == m_hidden)
        return;
    const QRectF before = presentationSubtreeRect();
    m_hidden = hidden;
    propagateDamage(before.united(presentationSubtreeRect()));
}

void UILayer::setMasksToBounds(bool masks) {
    if (masks == m_masksToBounds)
        return;
    const QRectF before = presentationSubtreeRect();
    m_masksToBounds = masks;
    propagateDamage(before.united(presentationSubtreeRect()));
}

void UILayer::setContentsScale(double scale) {
    if (scale == m_contentsScale)
        return;
    m_contentsScale = scale;
    propagateDamage(presentationSubtreeRect());
}

void UILayer::setContentsGravity(UIContentsGravity gravity) {
    if (gravity == m_contentsGravity)
        return;
    m_contentsGravity = gravity;
    propagateDamage(presentationSubtreeRect());
}

void UILayer::setValue(UILayerProperty property, UIAnimatableValue value) {
    auto &slot = m_model[static_cast<std::size_t>(property)];
    // An unchanged value asks the delegate for nothing and damages nothing.
    if (sameValue(slot, value))
        return;
    std::unique_ptr<UIAnimation> action =
        m_delegate ? m_delegate->actionForLayer(*this, property) : nullptr;
    const QRectF before = presentationSubtreeRect();
    // Read before the model changes, so an action can start from what is on screen, even
    // mid-animation.
    const UIAnimatableValue shown = presentation(property);
    const UIAnimatableValue old = std::exchange(slot, std::move(value));
    if (action) {
        action->resolveValues(shown, old, slot);
        // Additive changes stack up instead of replacing each other; that keeps them smooth.
        std::string key(keyPath(property));
        // Two additive position changes go under position#1 and position#2 and both run; a
        // non-additive one takes the plain key path and replaces the earlier implicit animation of
        // that property.
        if (action->additive)
            key += "#" + std::to_string(++m_additiveActions);
        addAnimation(std::move(action), key);
    }
    propagateDamage(before.united(presentationSubtreeRect()));
}

UIAnimatableValue UILayer::presentation(UILayerProperty property) const {
    UIAnimatableValue value = model(property);
    if (m_animations.empty())
        return value;
    const double time = UIAnimationDriver::shared().frameTime();
    for (const auto &[key, animation] : m_animations) {
        if (animation->property() != property)
            continue;
        const UIAnimation::Sample sample = animation->sample(time);
        const UIFillMode fill = animation->fillMode;
        // Before its begin an animation counts only with a backwards fill; after its end only when
        // it stays and fills forwards.
        if (sample.phase == UIAnimation::Phase::Before && fill != UIFillMode::Backwards &&
            fill != UIFillMode::Both)
            continue;
        if (sample.phase == UIAnimation::Phase::After &&
            (animation->removedOnCompletion ||
             (fill != UIFillMode::Forwards && fill != UIFillMode::Both)))
            continue;
        UIAnimatableValue animated = animation->valueAt(sample.progress);
        // Animations apply in the order they were added: an additive one adds to the value so far,
        // any other replaces it.
        value = animation->additive ? add(value, animated) : std::move(animated);
    }
    return value;
}

void UILayer::setNeedsDisplay() {
    m_needsDisplay = true;
    // Only the layer's own bounds are damaged, not its sublayers, mapped into the superlayer's
    // coordinates as propagateDamage expects.
    propagateDamage(presentationTransformToSuperlayer().mapRect(
        std::get<QRectF>(presentation(UILayerProperty::Bounds))));
    requestCommit();
}

void UILayer::displayIfNeeded() {
    if (m_needsDisplay)
        display();
}

void UILayer::display() {
    m_needsDisplay = false;
    if (m_delegate)
        m_delegate->displayLayer(*this);
}

void UILayer::addAnimation(std::unique_ptr<UIAnimation> animation, std::string_view key) {
    UIAnimationDriver &driver = UIAnimationDriver::shared();
    // A begin time of exactly 0 means now; any other value is kept.
    if (animation->beginTime == 0.0)
        animation->beginTime = driver.mediaTime();
    const UIAnimatableValue current = presentation(animation->property());
    // The model is passed as both old and new value, since an explicit animation changes no model
    // value.
    animation->resolveValues(current, model(animation->property()), model(animation->property()));
    const QRectF before = presentationSubtreeRect();
    if (auto it = std::find_if(m_animations.begin(), m_animations.end(),
                               [key](const auto &entry) { return entry.first == key; });
        it != m_animations.end())
        removeAnimationAt(static_cast<std::size_t>(it - m_animations.begin()));
    m_animations.emplace_back(std::string(key), std::move(animation));
    driver.layerDidAddAnimation(this);
    propagateDamage(before.united(presentationSubtreeRect()));
}

UIAnimation *UILayer::animationForKey(std::string_view key) const {
    for (const auto &[name, animation] : m_animations)
        if (name == key)
            return animation.get();
    return nullptr;
}

void UILayer::removeAnimation(std::string_view key) {
    const QRectF before = presentationSubtreeRect();
    for (std::size_t i = 0; i < m_animations.size(); ++i)
        if (m_animations[i].first == key) {
            removeAnimationAt(i);
            propagateDamage(before.united(presentationSubtreeRect()));
            return;
        }
}

void UILayer::removeAllAnimations() {
    if (m_animations.empty())
        return;
    const QRectF before = presentationSubtreeRect();
    while (!m_animations.empty())
        removeAnimationAt(m_animations.size() - 1);
    propagateDamage(before.united(presentationSubtreeRect()));
}

void UILayer::removeAnimationAt(std::size_t index) {
    postStop(*m_animations[index].second, false);
    m_animations.erase(m_animations.begin() + static_cast<std::ptrdiff_t>(index));
}

bool UILayer::advanceAnimations(double time) {
    bool running = false;
    for (std::size_t i = 0; i < m_animations.size();) {
        UIAnimation &animation = *m_animations[i].second;
        const UIAnimation::Phase phase = animation.sample(time).phase;
        // The start callback is copied and queued once, on the first sample that is no longer
        // Before.
        if (phase != UIAnimation::Phase::Before && !animation.hasStarted) {
            animation.hasStarted = true;
            if (animation.didStart)
                UIAnimationDriver::shared().postToNextFrame(animation.didStart);
        }
        if (phase != UIAnimation::Phase::After) {
            running = true;
            ++i;
            continue;
        }
        postStop(animation, true);
        // A finished animation that stays keeps its slot but no longer counts as running.
        if (animation.removedOnCompletion)
            m_animations.erase(m_animations.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    return running;
}

bool UILayer::containsPoint(const QPointF &point) const {
    const QRectF b = bounds();
    // Half-open: with bounds (0, 0, 10, 10), (0, 0) is inside and (10, 5) is not.
    return point.x() >= b.left() && point.x() < b.right() && point.y() >= b.top() &&
           point.y() < b.bottom();
}

QTransform UILayer::modelTransformToSuperlayer() const {
    return transformToSuperlayer(bounds(), position(), transform());
}

QTransform UILayer::presentationTransformToSuperlayer() const {
    if (m_animations.empty())
        return modelTransformToSuperlayer();
    return transformToSuperlayer(std::get<QRectF>(presentation(UILayerProperty::Bounds)),
                                 std::get<QPointF>(presentation(UILayerProperty::Position)),
                                 std::get<QTransform>(presentation(UILayerProperty::Transform)));
}

QRectF UILayer::presentationSubtreeRect() const {
    if (m_hidden)
        return {};
    QRectF covered = std::get<QRectF>(presentation(UILayerProperty::Bounds));
    // Masking limits coverage to the layer's own bounds; a hidden layer covers nothing, so its
    // subtree is skipped.
    if (!m_masksToBounds)
        for (const UILayer *sublayer : m_sublayers)
            covered = covered.united(sublayer->presentationSubtreeRect());
    return presentationTransformToSuperlayer().mapRect(covered);
}

void UILayer::propagateDamage(const QRectF &rect) const {
    if (rect.isEmpty())
        return;
    QRectF damaged = rect;
    const UILayer *layer = this;
    // A root layer passes the rect on as it is, its superlayer's coordinates being the host's.
    while (!layer->m_host) {
        const UILayer *parent = layer->m_superlayer;
        // A detached tree or a hidden ancestor swallows the damage, as nothing below it is drawn;
        // the layer's own hidden flag is not checked, so setHidden(true) still reports the area it
        // leaves.
        if (!parent || parent->m_hidden)
            return;
        if (parent->m_host) {
            // Mapping through the root's transform turns the rect into host coordinates.
            parent->m_host->layerTreeNeedsComposite(
                parent->presentationTransformToSuperlayer().mapRect(damaged));
            return;
        }
        damaged = parent->presentationTransformToSuperlayer().mapRect(damaged);
        layer = parent;
    }
    layer->m_host->layerTreeNeedsComposite(damaged);
}

void UILayer::requestCommit() const {
    if (UILayerHost *target = host())
        target->layerTreeNeedsCommit();
}
