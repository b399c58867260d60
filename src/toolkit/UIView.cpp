/*
 * Keeps a tree of owned subviews mirrored onto a layer tree, and propagates the hosting UINSView
 * down through it. Each view owns its subviews through unique_ptr and holds non-owning pointers to
 * its superview and its host. Inserting or removing a view updates the subview list, the layer
 * order, the responder chain and the host together. Points and rects convert through the chain of
 * layer transforms up to the host's space. Layout waits behind a flag until layoutIfNeeded runs
 * it, and drawing happens when the layer asks displayLayer for contents.
 */
#include "toolkit/UIView.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "toolkit/UINSView.h"

UIView::UIView(const QRectF &frame) : m_layer(this) {
    m_layer.setFrame(frame);
}

UIView::~UIView() {
    // A view that is still hosted tells its host it is leaving before it is freed.
    if (m_nsView)
        m_nsView->viewWillLeave(this);
}

void UIView::insertSubview(std::unique_ptr<UIView> view, std::size_t index) {
    // An index past the end appends. The layer goes in at the same index, so the subview and
    // sublayer orders stay in step.
    index = std::min(index, m_subviews.size());
    UIView *added = view.get();
    m_subviews.insert(m_subviews.begin() + static_cast<std::ptrdiff_t>(index), std::move(view));
    added->m_superview = this;
    added->setNextResponder(this);
    m_layer.insertSublayer(&added->m_layer, index);
    // A view added under a hosted parent joins the same host, and so do its subviews, recursively.
    if (m_nsView)
        added->moveToNSView(m_nsView);
}

void UIView::insertSubviewAboveSubview(std::unique_ptr<UIView> view, const UIView *sibling) {
    const std::size_t index = indexOfSubview(sibling);
    // A sibling that is not found gives size(), so the new view goes on top.
    insertSubview(std::move(view), index == m_subviews.size() ? index : index + 1);
}

void UIView::insertSubviewBelowSubview(std::unique_ptr<UIView> view, const UIView *sibling) {
    const std::size_t index = indexOfSubview(sibling);
    // A sibling that is not found puts the new view at the bottom.
    insertSubview(std::move(view), index == m_subviews.size() ? 0 : index);
}

std::unique_ptr<UIView> UIView::removeFromSuperview() {
    UIView *parent = m_superview;
    // A root view has no parent holding it, so nothing is returned.
    if (!parent)
        return nullptr;
    // The view detaches from its host first, while it is still in its parent's list.
    if (m_nsView)
        moveToNSView(nullptr);
    m_layer.removeFromSuperlayer();
    const std::size_t index = parent->indexOfSubview(this);
    std::unique_ptr<UIView> self = std::move(parent->m_subviews[index]);
    parent->m_subviews.erase(parent->m_subviews.begin() + static_cast<std::ptrdiff_t>(index));
    m_superview = nullptr;
    setNextResponder(nullptr);
    return self;
}

void UIView::bringSubviewToFront(const UIView *view) {
    const std::size_t index = indexOfSubview(view);
    if (index == m_subviews.size())
        return;
    // The rotation moves the view to the end while keeping the others in order; its layer is then
    // reinserted at the last index to match.
    std::rotate(m_subviews.begin() + static_cast<std::ptrdiff_t>(index),
                m_subviews.begin() + static_cast<std::ptrdiff_t>(index) + 1, m_subviews.end());
    m_layer.insertSublayer(&m_subviews.back()->m_layer, m_subviews.size() - 1);
}

void UIView::sendSubviewToBack(const UIView *view) {
    const std::size_t index = indexOfSubview(view);
    if (index == m_subviews.size())
        return;
    // The rotation moves the view to the front while keeping the others in order; its layer is
    // then reinserted at index 0.
    std::rotate(m_subviews.begin(), m_subviews.begin() + static_cast<std::ptrdiff_t>(index),
                m_subviews.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    m_layer.insertSublayer(&m_subviews.front()->m_layer, 0);
}

std::vector<UIView *> UIView::subviews() const {
    std::vector<UIView *> views;
    views.reserve(m_subviews.size());
    for (const auto &view : m_subviews)
        views.push_back(view.get());
    return views;
}

// Returns size() when the view is not a direct subview; the callers treat that as not found.
std::size_t UIView::indexOfSubview(const UIView *view) const {
    auto it = std::find_if(m_subviews.begin(), m_subviews.end(),
                           [view](const auto &subview) { return subview.get() == view; });
    return static_cast<std::size_t>(it - m_subviews.begin());
}

void UIView::setFrame(const QRectF &frame) {
    // Layout and redraw follow only a change of size. A view repaints only once it has drawn or
    // asked to draw.
    const QSizeF oldSize = bounds().size();
    m_layer.setFrame(frame);
    if (frame.size() != oldSize) {
        setNeedsLayout();
        if (m_drawsContents)
            setNeedsDisplay();
    }
}

void UIView::setBounds(const QRectF &bounds) {
    const QSizeF oldSize = this->bounds().size();
    m_layer.setBounds(bounds);
    if (bounds.size() != oldSize) {
        setNeedsLayout();
        if (m_drawsContents)
            setNeedsDisplay();
    }
}

// Composes each layer's transform to its superlayer, from this view up to the root, giving the map
// from this view's space to the host's.
QTransform UIView::transformToNSView() const {
    QTransform transform;
    for (const UIView *view = this; view; view = view->m_superview)
        transform *= view->m_layer.modelTransformToSuperlayer();
    return transform;
}

QPointF UIView::convertPoint(const QPointF &point, const UIView *fromView) const {
    // A null view means the point is already in the host's space.
    const QPointF inNSView = fromView ? fromView->transformToNSView().map(point) : point;
    return transformToNSView().inverted().map(inNSView);
}

QPointF UIView::convertPointToView(const QPointF &point, const UIView *toView) const {
    const QPointF inNSView = transformToNSView().map(point);
    return toView ? toView->transformToNSView().inverted().map(inNSView) : inNSView;
}

QRectF UIView::convertRect(const QRectF &rect, const UIView *fromView) const {
    const QRectF inNSView = fromView ? fromView->transformToNSView().mapRect(rect) : rect;
    return transformToNSView().inverted().mapRect(inNSView);
}

QRectF UIView::convertRectToView(const QRectF &rect, const UIView *toView) const {
    const QRectF inNSView = transformToNSView().mapRect(rect);
    return toView ? toView->transformToNSView().inverted().mapRect(inNSView) : inNSView;
}

QRectF UIView::frameInNSView() const {
    return convertRectToView(bounds(), nullptr);
}

QRectF UIView::frameOnScreen() const {
    // A view with no host gives an empty rectangle.
    if (!m_nsView)
        return {};
    const QRectF inWidget = m_nsView->widgetRectFromNSView(frameInNSView());
    // The host-space rectangle goes to widget coordinates and is then shifted by the widget's
    // global origin.
    return inWidget.translated(m_nsView->mapToGlobal(QPoint(0, 0)));
}

bool UIView::makeFirstResponder() {
    return m_nsView && m_nsView->makeFirstResponder(this);
}

UIView *UIView::hitTest(const QPointF &point, const UIEvent *event) {
    // Hidden, fully transparent or non-interactive views refuse the hit for themselves and their
    // whole subtree.
    if (!m_userInteractionEnabled || isHidden() || alpha() <= 0.0)
        return nullptr;
    if (!pointInside(point, event))
        return nullptr;
    std::vector<UIView *> frontToBack;
    frontToBack.reserve(m_subviews.size());
    // The list is reversed so the last-added subview, which is frontmost, is tried first. The
    // stable sort then puts higher zPosition first while keeping that order among equal values.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it)
        frontToBack.push_back(it->get());
    std::stable_sort(frontToBack.begin(), frontToBack.end(), [](UIView *a, UIView *b) {
        return a->m_layer.zPosition() > b->m_layer.zPosition();
    });
    for (UIView *subview : frontToBack) {
        // The point is mapped into the subview's own space before the recursive call.
        const QPointF local = subview->m_layer.modelTransformToSuperlayer().inverted().map(point);
        if (UIView *hit = subview->hitTest(local, event))
            return hit;
    }
    // No subview claimed the point, so this view takes it.
    return this;
}

bool UIView::pointInside(const QPointF &point, const UIEvent *) const {
    return m_layer.containsPoint(point);
}

bool UIView::performKeyEquivalent(const UIEvent &event) {
    if (!canRespond())
        return false;
    // Copied: a handler may rearrange the tree.
    for (UIView *subview : subviews())
        if (subview->performKeyEquivalent(event))
            return true;
    return false;
}

void UIView::setNeedsDisplay() {
    // The flag records that this view draws its own contents; later size and scale changes check
    // it to decide whether to repaint.
    m_drawsContents = true;
    m_layer.setNeedsDisplay();
}

// The rectangle is ignored and the whole layer is redrawn.
void UIView::setNeedsDisplayInRect(const QRectF &) {
    setNeedsDisplay();
}

void UIView::setEverythingNeedsDisplay() {
    setNeedsDisplay();
    for (const auto &subview : m_subviews)
        subview->setEverythingNeedsDisplay();
}

void UIView::redraw() {
    m_drawsContents = true;
    // Content animation is forced on for this display, and the previous setting is restored
    // afterwards.
    const bool previous = UIViewAnimation::willAnimateContents();
    UIViewAnimation::setAnimateContents(true);
    m_layer.display();
    UIViewAnimation::setAnimateContents(previous);
}

void UIView::drawRect(QPainter &, const QRectF &) {}

void UIView::setDrawRect(DrawBlock block) {
    m_drawBlock = std::move(block);
    setNeedsDisplay();
}

void UIView::setNeedsLayout() {
    m_needsLayout = true;
    if (m_nsView)
        m_nsView->layerTreeNeedsCommit();
}

void UIView::layoutIfNeeded() {
    // The flag is cleared before layoutSubviews runs, so a layout that calls setNeedsLayout again
    // leaves it set for the next pass. Subviews are laid out after their parent, so the parent can
    // set their frames first.
    if (std::exchange(m_needsLayout, false))
        layoutSubviews();
    for (UIView *subview : subviews())
        subview->layoutIfNeeded();
}

void UIView::layoutSubviews() {
    if (m_layoutBlock)
        m_layoutBlock(*this);
}

void UIView::setLayout(LayoutBlock block) {
    m_layoutBlock = std::move(block);
    setNeedsLayout();
}

void UIView::moveToNSView(UINSView *nsView) {
    // Moving to the same host does nothing, which also stops the recursion at subtrees that are
    // already there.
    if (nsView == m_nsView)
        return;
    // The order is: the old host hears the view leave, the new host's scale is applied, a pending
    // layout requests a commit, subviews follow, and didMoveToWindow comes last.
    willMoveToWindow(nsView);
    if (m_nsView)
        m_nsView->viewWillLeave(this);
    m_nsView = nsView;
    if (nsView)
        backingScaleDidChange(nsView->backingScaleFactor());
    // A layout requested while the view had no host could not reach one, so it is requested again
    // here.
    if (nsView && m_needsLayout)
        nsView->layerTreeNeedsCommit();
    for (const auto &subview : m_subviews)
        subview->moveToNSView(nsView);
    didMoveToWindow();
}

void UIView::backingScaleDidChange(double scale) {
    // An unchanged scale keeps the contents; otherwise a drawing view redraws at the new pixel
    // density.
    if (m_layer.contentsScale() == scale)
        return;
    m_layer.setContentsScale(scale);
    if (m_drawsContents)
        setNeedsDisplay();
}

std::unique_ptr<UIAnimation> UIView::actionForLayer(const UILayer &, UILayerProperty property) {
    return UIViewAnimation::actionForProperty(property);
}

void UIView::displayLayer(UILayer &layer) {
    const QRectF area = bounds();
    const double scale = layer.contentsScale();
    const int width = static_cast<int>(std::ceil(area.width() * scale));
    const int height = static_cast<int>(std::ceil(area.height() * scale));
    // Contents under one device pixel in either direction get an empty image; a width of 0.4 at
    // scale 2 is 0.8.
    if (area.width() * scale < 1.0 || area.height() * scale < 1.0) {
        layer.setContents(QImage());
        return;
    }
    // The image is in device pixels with a matching pixel ratio, so 100 by 50 points at scale 2
    // gives 200 by 100 pixels.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        // The flip makes drawing run y up, with the bounds' origin at the image's bottom left.
        painter.translate(0.0, area.height());
        painter.scale(1.0, -1.0);
        painter.translate(-area.x(), -area.y());
        // A draw block set with setDrawRect takes precedence over the drawRect override.
        if (m_drawBlock)
            m_drawBlock(*this, painter, area);
        else
            drawRect(painter, area);
    }
    layer.setContents(image);
}
