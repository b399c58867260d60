/*
 * Shows one view tree in a Qt widget and turns Qt mouse, wheel and key events into the tree's
 * UIEvents, flipping y between the widget and the tree. Layer changes call layerTreeNeedsCommit,
 * which queues one commit that lays out and displays the tree. Changed areas call
 * layerTreeNeedsComposite, which schedules a repaint. paintEvent commits again before painting the
 * layers through UILayerRenderer. Input keeps four raw view pointers (first responder, hover,
 * tracking and pending exit) that viewWillLeave clears when their views leave, and several
 * handlers re-check them after calling into views.
 */
#include "toolkit/UINSView.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <vector>

#include "toolkit/UILayerRenderer.h"
#include "toolkit/UIView.h"

namespace {
// Points one wheel line scrolls, as a line of a list.
constexpr double kPointsPerLine = 10.0;
// Qt's angle delta of one wheel notch.
constexpr double kAnglePerStep = 120.0;

// Walks up the superview chain from `view`, so a view counts as inside itself; a null `view` is
// inside nothing.
bool isInside(const UIView *view, const UIView *ancestor) {
    for (; view; view = view->superview())
        if (view == ancestor)
            return true;
    return false;
}

// Displays parents before their subviews, depth first, over the whole subtree.
void displayTree(UIView &view) {
    view.layer().displayIfNeeded();
    for (UIView *subview : view.subviews())
        displayTree(*subview);
}

// Ordered from `view` up to the root; empty for a null view, so a missing hover view contributes
// nothing to the leave and arrive sets.
std::vector<UIView *> selfAndAncestors(UIView *view) {
    std::vector<UIView *> chain;
    for (; view; view = view->superview())
        chain.push_back(view);
    return chain;
}

// Compares pointers only, so `view` may be a view that no longer exists.
bool containsView(const UIView &tree, const UIView *view) {
    if (&tree == view)
        return true;
    for (const UIView *subview : tree.subviews())
        if (containsView(*subview, view))
            return true;
    return false;
}

// Every view of the subtree is told, not only the root.
void setBackingScale(UIView &view, double scale) {
    view.backingScaleDidChange(scale);
    for (UIView *subview : view.subviews())
        setBackingScale(*subview, scale);
}
}  // namespace

// Mouse tracking lets button-less moves reach mouseMoveEvent, which drives hover; StrongFocus lets
// the widget take keys. The opaque-paint attribute starts matching m_opaque's default.
UINSView::UINSView(QWidget *parent) : QWidget(parent) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, m_opaque);
}

// Detaches the root view before the unique_ptr destroys it, so the tree holds no pointer back to
// this widget.
UINSView::~UINSView() {
    if (m_rootView) {
        m_rootView->moveToNSView(nullptr);
        m_rootView->layer().setHost(nullptr);
    }
}

// The old tree is detached before the move assignment destroys it. The new root's frame is set
// with animations off so it fills the widget at once, and a commit is queued so it is laid out and
// drawn on the next event loop pass.
void UINSView::setRootView(std::unique_ptr<UIView> view) {
    if (m_rootView) {
        m_rootView->moveToNSView(nullptr);
        m_rootView->layer().setHost(nullptr);
    }
    m_rootView = std::move(view);
    if (m_rootView) {
        m_rootView->layer().setHost(this);
        UIViewAnimation::setAnimationsEnabled(
            false, [&] { m_rootView->setFrame(QRectF(0, 0, width(), height())); });
        m_rootView->moveToNSView(this);
        layerTreeNeedsCommit();
    }
    update();
}

void UINSView::setOpaque(bool opaque) {
    m_opaque = opaque;
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    update();
}

double UINSView::backingScaleFactor() const {
    return devicePixelRatioF();
}

// Refuses a view shown in another widget. Null is accepted and clears the first responder, after
// which keys go to the root view.
bool UINSView::makeFirstResponder(UIView *view) {
    if (view && view->nsView() != this)
        return false;
    m_firstResponder = view;
    return true;
}

void UINSView::invalidateHoverForView(const UIView *view) {
    if (isInside(m_hoverView, view))
        m_hoverView = nullptr;
}

// Clears every held pointer that lies in the leaving subtree, so none is left pointing at a view
// that may soon be destroyed.
void UINSView::viewWillLeave(const UIView *view) {
    for (UIView **held : {&m_firstResponder, &m_hoverView, &m_trackingView, &m_exitPending})
        if (isInside(*held, view))
            *held = nullptr;
}

// Coalesces requests: however many arrive before the event loop runs, only one queued commit is
// pending, and commit clears the flag.
void UINSView::layerTreeNeedsCommit() {
    if (m_commitScheduled)
        return;
    m_commitScheduled = true;
    QMetaObject::invokeMethod(
        this, [this] { commit(); }, Qt::QueuedConnection);
}

// The rect is flipped into widget coordinates first; for a 300-point-high widget, a tree rect at y
// 10 with height 20 becomes widget y 270.
void UINSView::layerTreeNeedsComposite(const QRectF &rect) {
    // A pixel of margin for antialiased edges.
    update(widgetRectFromNSView(rect).toAlignedRect().adjusted(-1, -1, 1, 1));
}

// m_backingScale starts at 0, so the first commit always passes the real scale down the tree.
void UINSView::updateBackingScale() {
    const double scale = backingScaleFactor();
    if (scale == m_backingScale)
        return;
    m_backingScale = scale;
    if (m_rootView)
        setBackingScale(*m_rootView, scale);
}

// The flag is cleared first so that layout or display asking for another commit queues a fresh one
// rather than being dropped.
void UINSView::commit() {
    m_commitScheduled = false;
    updateBackingScale();
    if (!m_rootView)
        return;
    m_rootView->layoutIfNeeded();
    displayTree(*m_rootView);
}

// Commits first so the painted layers reflect any layout or drawing still pending, even when
// called outside a queued commit.
void UINSView::composite(QPainter &painter, const QRegion &region) {
    commit();
    painter.save();
    painter.setClipRegion(region);
    if (m_opaque) {
        painter.fillRect(rect(), palette().window());
    } else {
        // Source mode replaces the region's pixels with transparency instead of blending over
        // whatever was there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (m_rootView) {
        // Translating by the height and then scaling y by -1 maps tree y 0 to the widget's bottom
        // edge, which matches the coordinates UILayerRenderer expects.
        painter.translate(0.0, height());
        painter.scale(1.0, -1.0);
        UILayerRenderer::render(painter, m_rootView->layer());
    }
    painter.restore();
}

// Flips y about the widget's height: a rect's bottom in the tree becomes its top in the widget.
// For example, height 300 with y 10 and height 20 gives widget y 270.
QRectF UINSView::widgetRectFromNSView(const QRectF &rect) const {
    return QRectF(rect.x(), height() - rect.y() - rect.height(), rect.width(), rect.height());
}

// For a 300-point-high widget, widget point (5, 40) becomes tree point (5, 260).
QPointF UINSView::nsViewPointFromWidget(const QPointF &point) const {
    return QPointF(point.x(), height() - point.y());
}

void UINSView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    composite(painter, event->region());
}

void UINSView::resizeEvent(QResizeEvent *) {
    if (m_rootView)
        UIViewAnimation::setAnimationsEnabled(
            false, [&] { m_rootView->setFrame(QRectF(0, 0, width(), height())); });
}

// Fills only type, locations and modifiers; callers add click counts, deltas or phases.
UIEvent UINSView::makeEvent(UIEvent::Type type, const QSinglePointEvent &event) const {
    UIEvent made;
    made.type = type;
    made.locationInNSView = nsViewPointFromWidget(event.position());
    made.globalLocation = event.globalPosition();
    made.modifierFlags = event.modifiers();
    return made;
}

// Passes the tree point through the root's convertPoint with no source view, then hit tests from
// the root; gives null with no root view.
UIView *UINSView::viewAt(const QPointF &nsViewPoint, const UIEvent &event) const {
    if (!m_rootView)
        return nullptr;
    return m_rootView->hitTest(m_rootView->convertPoint(nsViewPoint, nullptr), &event);
}

// While the window is inactive, a view that does not accept the first mouse gets no hover. The new
// view hears mouseEntered before the old one hears mouseExited. m_exitPending holds the old view
// meanwhile, so if mouseEntered removes it, viewWillLeave nulls it and no exit is sent.
void UINSView::updateHover(const UIEvent &event, bool inside) {
    UIView *view = inside ? viewAt(event.locationInNSView, event) : nullptr;
    if (view && !isActiveWindow() && !view->acceptsFirstMouse(event))
        view = nullptr;
    if (view == m_hoverView)
        return;
    // The ancestor chains are taken before any handler runs, so pointerInsideChanged goes only to
    // views in one chain and not the other. Moving from A to B under the same parent R gives A
    // false and B true, and R hears nothing.
    const std::vector<UIView *> leaving = selfAndAncestors(m_hoverView);
    const std::vector<UIView *> arriving = selfAndAncestors(view);
    m_exitPending = m_hoverView;
    m_hoverView = view;
    if (view) {
        UIEvent entered = event;
        entered.type = UIEvent::Type::MouseEntered;
        view->mouseEntered(entered);
    }
    if (UIView *old = std::exchange(m_exitPending, nullptr)) {
        UIEvent exited = event;
        exited.type = UIEvent::Type::MouseExited;
        old->mouseExited(exited);
    }
    // The handlers above may have taken views out of the tree; only those still in it hear.
    for (UIView *left : leaving)
        if (std::find(arriving.begin(), arriving.end(), left) == arriving.end() && showsView(left))
            left->pointerInsideChanged(false);
    for (UIView *reached : arriving)
        if (std::find(leaving.begin(), leaving.end(), reached) == leaving.end() &&
            showsView(reached))
            reached->pointerInsideChanged(true);
}

bool UINSView::showsView(const UIView *view) const {
    return m_rootView && containsView(*m_rootView, view);
}

// Only left and right presses are handled; other buttons are ignored so Qt passes them to the
// parent widget. Qt's default double-click handler calls this method, which is why the event type
// is checked for a click count of 2.
void UINSView::mousePressEvent(QMouseEvent *event) {
    const bool right = event->button() == Qt::RightButton;
    if (!right && event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    UIEvent down =
        makeEvent(right ? UIEvent::Type::RightMouseDown : UIEvent::Type::MouseDown, *event);
    down.clickCount = event->type() == QEvent::MouseButtonDblClick ? 2 : 1;
    // The pressed view becomes the tracking view, which receives the drags and the release even
    // when the pointer leaves it.
    m_trackingView = viewAt(down.locationInNSView, down);
    if (!m_trackingView)
        return;
    if (!right) {
        m_trackingView->mouseDown(down);
        return;
    }
    m_trackingView->rightMouseDown(down);
    // The menu takes the rest of the click, so the view will not see the button go up.
    if (m_trackingView)
        if (QMenu *menu = m_trackingView->menuForEvent(down)) {
            // Clearing the tracking view means no right mouse up is delivered for this click.
            m_trackingView = nullptr;
            menu->popup(down.globalLocation.toPoint());
        }
}

// While any button is held, moves go only to the tracking view as drags and hover is not
// recomputed.
void UINSView::mouseMoveEvent(QMouseEvent *event) {
    if (event->buttons() != Qt::NoButton) {
        if (m_trackingView)
            m_trackingView->mouseDragged(makeEvent(UIEvent::Type::MouseDragged, *event));
        return;
    }
    const UIEvent moved = makeEvent(UIEvent::Type::MouseMoved, *event);
    updateHover(moved, true);
    if (m_hoverView)
        m_hoverView->mouseMoved(moved);
}

void UINSView::mouseReleaseEvent(QMouseEvent *event) {
    const bool right = event->button() == Qt::RightButton;
    const UIEvent up =
        makeEvent(right ? UIEvent::Type::RightMouseUp : UIEvent::Type::MouseUp, *event);
    // The tracking view is cleared before its handler runs. After the release, hover is
    // recomputed, counting the pointer as inside only if it is within the widget's rect.
    if (UIView *view = std::exchange(m_trackingView, nullptr)) {
        if (right)
            view->rightMouseUp(up);
        else
            view->mouseUp(up);
    }
    updateHover(up, rect().contains(event->position().toPoint()));
}

void UINSView::enterEvent(QEnterEvent *event) {
    updateHover(makeEvent(UIEvent::Type::MouseEntered, *event), true);
}

// Qt's leave event carries no position, so the cursor's global position is mapped back into tree
// coordinates.
void UINSView::leaveEvent(QEvent *) {
    UIEvent left;
    left.type = UIEvent::Type::MouseExited;
    left.globalLocation = QCursor::pos();
    left.locationInNSView = nsViewPointFromWidget(mapFromGlobal(QCursor::pos()));
    updateHover(left, false);
}

// Uses pixel deltas when the device gives them, marking them precise. Otherwise it turns angle
// deltas into points: with three wheel lines per notch, lines is 3 × 10 / 120 = 0.25, so one
// 120-unit notch scrolls 30 points.
void UINSView::wheelEvent(QWheelEvent *event) {
    UIEvent scroll = makeEvent(UIEvent::Type::ScrollWheel, *event);
    const QPoint pixels = event->pixelDelta();
    if (!pixels.isNull()) {
        scroll.hasPreciseScrollingDeltas = true;
        scroll.deltaX = pixels.x();
        scroll.deltaY = pixels.y();
    } else {
        const double lines = QApplication::wheelScrollLines() * kPointsPerLine / kAnglePerStep;
        scroll.deltaX = event->angleDelta().x() * lines;
        scroll.deltaY = event->angleDelta().y() * lines;
    }
    switch (event->phase()) {
        case Qt::ScrollBegin:
            scroll.phase = UIEvent::Phase::Began;
            break;
        case Qt::ScrollUpdate:
        case Qt::ScrollMomentum:
            scroll.phase = UIEvent::Phase::Changed;
            break;
        case Qt::ScrollEnd:
            scroll.phase = UIEvent::Phase::Ended;
            break;
        case Qt::NoScrollPhase:
            break;
    }

    // The gesture and scroll calls go to the view under the pointer and, through the responder
    // chain, to whichever ancestor takes them.
    UIView *view = viewAt(scroll.locationInNSView, scroll);
    if (!view)
        return;
    if (scroll.phase == UIEvent::Phase::Began) {
        UIEvent begin = scroll;
        begin.type = UIEvent::Type::BeginGesture;
        view->beginGesture(begin);
    }
    // Events with no movement, such as a bare begin or end phase, are not delivered as scrolls.
    if (scroll.deltaX != 0.0 || scroll.deltaY != 0.0) {
        view->scrollWheel(scroll);
        // Content moved under the pointer; the next move finds the hover view afresh.
        updateHover(scroll, false);
    }
    if (scroll.phase == UIEvent::Phase::Ended) {
        // The scroll may have rearranged the tree.
        if (UIView *under = viewAt(scroll.locationInNSView, scroll)) {
            UIEvent end = scroll;
            end.type = UIEvent::Type::EndGesture;
            under->endGesture(end);
        }
    }
}

// The key is first offered to the whole tree as a shortcut, then to the first responder (or the
// root when there is none). Keys no responder takes are ignored so Qt can pass them on to the
// parent widget.
void UINSView::keyPressEvent(QKeyEvent *event) {
    UIEvent key;
    key.type = UIEvent::Type::KeyDown;
    key.key = event->key();
    key.characters = event->text();
    key.isARepeat = event->isAutoRepeat();
    key.modifierFlags = event->modifiers();
    key.globalLocation = QCursor::pos();
    key.locationInNSView = nsViewPointFromWidget(mapFromGlobal(QCursor::pos()));
    if (m_rootView && m_rootView->performKeyEquivalent(key))
        return;
    UIResponder *target = m_firstResponder ? m_firstResponder : m_rootView.get();
    if (!target || !target->keyDown(key))
        event->ignore();
}
