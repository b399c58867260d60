#pragma once

#include <QMouseEvent>
#include <QWidget>
#include <memory>

#include "toolkit/UIEvent.h"
#include "toolkit/UILayerHost.h"

class UIView;

// The widget a view tree is shown in. It composites the tree's presentation values with QPainter,
// only where something changed, and turns Qt's input into the tree's events. The tree's
// coordinates have their origin at the bottom left; this is the one place they are flipped.
// Main thread only.
class UINSView : public QWidget, private UILayerHost {
public:
    explicit UINSView(QWidget *parent = nullptr);
    ~UINSView() override;

    // The root view always fills the widget.
    void setRootView(std::unique_ptr<UIView> view);
    UIView *rootView() const { return m_rootView.get(); }

    // Opaque from creation: the root view is expected to cover every pixel.
    void setOpaque(bool opaque);
    bool isOpaque() const { return m_opaque; }

    double backingScaleFactor() const;
    UIView *firstResponder() const { return m_firstResponder; }
    bool makeFirstResponder(UIView *view);
    UIView *hoverView() const { return m_hoverView; }
    // Forgets the hover view when it lies inside `view`.
    void invalidateHoverForView(const UIView *view);

    // Lays out, draws what needs drawing, and paints `region` (widget coordinates).
    void composite(QPainter &painter, const QRegion &region);
    // Runs pending layout and drawing now.
    void commit();
    QRectF widgetRectFromNSView(const QRectF &rect) const;
    QPointF nsViewPointFromWidget(const QPointF &point) const;

    // For views: `view` and its subtree are leaving this widget.
    void viewWillLeave(const UIView *view);
    void layerTreeNeedsCommit() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void layerTreeNeedsComposite(const QRectF &rect) override;
    UIEvent makeEvent(UIEvent::Type type, const QSinglePointEvent &event) const;
    UIView *viewAt(const QPointF &nsViewPoint, const UIEvent &event) const;
    void updateHover(const UIEvent &event, bool inside);
    bool showsView(const UIView *view) const;
    void updateBackingScale();

    std::unique_ptr<UIView> m_rootView;
    bool m_opaque = true;
    double m_backingScale = 0.0;
    bool m_commitScheduled = false;
    // Views of the tree this widget shows; cleared by viewWillLeave before they go.
    UIView *m_firstResponder = nullptr;
    UIView *m_hoverView = nullptr;
    UIView *m_trackingView = nullptr;
    UIView *m_exitPending = nullptr;  // the old hover view while the new one is told it entered
};
