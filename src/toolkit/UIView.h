#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/UILayer.h"
#include "toolkit/UILayerDelegate.h"
#include "toolkit/UIResponder.h"
#include "toolkit/UIViewAnimation.h"

class QMenu;
class QPainter;
class UINSView;

// A node of the view tree, backed by one layer. Coordinates are points with the origin at the
// bottom left; a view's own coordinates are its bounds'. A view owns its subviews. Main thread
// only.
class UIView : public UIResponder, private UILayerDelegate {
public:
    // Draws the view's contents; `painter` is set up in the view's bounds coordinates.
    using DrawBlock = std::function<void(UIView &view, QPainter &painter, const QRectF &dirtyRect)>;
    using LayoutBlock = std::function<void(UIView &view)>;

    explicit UIView(const QRectF &frame = {});
    ~UIView() override;
    UIView(const UIView &) = delete;
    UIView &operator=(const UIView &) = delete;

    UILayer &layer() { return m_layer; }
    const UILayer &layer() const { return m_layer; }

    template <typename View>
    View *addSubview(std::unique_ptr<View> view) {
        View *added = view.get();
        insertSubview(std::move(view), m_subviews.size());
        return added;
    }
    void insertSubview(std::unique_ptr<UIView> view, std::size_t index);
    void insertSubviewAboveSubview(std::unique_ptr<UIView> view, const UIView *sibling);
    void insertSubviewBelowSubview(std::unique_ptr<UIView> view, const UIView *sibling);
    // Hands the view back to the caller, who may keep or drop it.
    std::unique_ptr<UIView> removeFromSuperview();
    void bringSubviewToFront(const UIView *view);
    void sendSubviewToBack(const UIView *view);
    std::vector<UIView *> subviews() const;
    UIView *superview() const { return m_superview; }

    QRectF frame() const { return m_layer.frame(); }
    void setFrame(const QRectF &frame);
    QRectF bounds() const { return m_layer.bounds(); }
    void setBounds(const QRectF &bounds);
    QPointF center() const { return m_layer.position(); }
    void setCenter(const QPointF &center) { m_layer.setPosition(center); }
    QTransform transform() const { return m_layer.transform(); }
    void setTransform(const QTransform &transform) { m_layer.setTransform(transform); }
    double alpha() const { return m_layer.opacity(); }
    void setAlpha(double alpha) { m_layer.setOpacity(alpha); }
    bool isHidden() const { return m_layer.isHidden(); }
    void setHidden(bool hidden) { m_layer.setHidden(hidden); }
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque) { m_opaque = opaque; }
    bool clipsToBounds() const { return m_layer.masksToBounds(); }
    void setClipsToBounds(bool clips) { m_layer.setMasksToBounds(clips); }
    QColor backgroundColor() const { return m_layer.backgroundColor(); }
    // The layer paints the colour under the drawn contents, within the corner radius.
    void setBackgroundColor(const QColor &color) { m_layer.setBackgroundColor(color); }
    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { m_userInteractionEnabled = enabled; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // A null view stands for the window view's coordinates.
    QPointF convertPoint(const QPointF &point, const UIView *fromView) const;
    QPointF convertPointToView(const QPointF &point, const UIView *toView) const;
    QRectF convertRect(const QRectF &rect, const UIView *fromView) const;
    QRectF convertRectToView(const QRectF &rect, const UIView *toView) const;
    QRectF frameInNSView() const;
    // In global screen coordinates (top-left origin, as Qt places windows); null without a window.
    QRectF frameOnScreen() const;
    UINSView *nsView() const { return m_nsView; }
    bool makeFirstResponder();

    // The deepest view under `point` (in this view's coordinates) that takes events: not hidden,
    // not transparent, interaction enabled; front-most subviews first.
    virtual UIView *hitTest(const QPointF &point, const UIEvent *event);
    virtual bool pointInside(const QPointF &point, const UIEvent *event) const;
    // Whether the view takes hover and clicks while its window is inactive.
    virtual bool acceptsFirstMouse(const UIEvent &) const { return false; }
    // A context menu for a right click, owned by the view; null for none.
    virtual QMenu *menuForEvent(const UIEvent &) { return nullptr; }

    bool canRespond() const override { return m_userInteractionEnabled && !isHidden(); }
    bool performKeyEquivalent(const UIEvent &event) override;

    void setNeedsDisplay();
    // Draws the whole view again: its bitmap is drawn as one.
    void setNeedsDisplayInRect(const QRectF &rect);
    // This view and all its descendants.
    void setEverythingNeedsDisplay();
    // Draws now, letting an open animation cross-fade the old contents into the new.
    void redraw();
    virtual void drawRect(QPainter &painter, const QRectF &dirtyRect);
    void setDrawRect(DrawBlock block);

    void setNeedsLayout();
    void layoutIfNeeded();
    // Runs the layout block; subclasses place their subviews here.
    virtual void layoutSubviews();
    void setLayout(LayoutBlock block);

    // The pointer moved onto or off this view, counting its subviews as part of it.
    virtual void pointerInsideChanged(bool inside) { (void)inside; }

    virtual void willMoveToWindow(UINSView *nsView) { (void)nsView; }
    virtual void didMoveToWindow() {}

    // Class methods of the animation stack, as the view tree's users call them.
    static void beginAnimations(std::string animationID = {}, void *context = nullptr) {
        UIViewAnimation::beginAnimations(std::move(animationID), context);
    }
    static void commitAnimations() { UIViewAnimation::commitAnimations(); }
    static void animateWithDuration(double duration, const std::function<void()> &animations,
                                    UIViewAnimation::Completion completion = {}) {
        UIViewAnimation::animateWithDuration(duration, animations, std::move(completion));
    }

    // For the window view: moves the tree into or out of it.
    void moveToNSView(UINSView *nsView);
    // For the window view: the backing scale changed.
    void backingScaleDidChange(double scale);

private:
    std::unique_ptr<UIAnimation> actionForLayer(const UILayer &layer,
                                                UILayerProperty property) override;
    void displayLayer(UILayer &layer) override;
    std::size_t indexOfSubview(const UIView *view) const;
    QTransform transformToNSView() const;

    UILayer m_layer;
    UIView *m_superview = nullptr;                    // owns this view
    std::vector<std::unique_ptr<UIView>> m_subviews;  // destroyed before m_layer
    UINSView *m_nsView = nullptr;                     // the window view showing the tree, if any
    bool m_opaque = false;
    bool m_userInteractionEnabled = true;
    int m_tag = 0;
    bool m_needsLayout = false;
    // Whether the view draws contents: set by the first setNeedsDisplay, kept across moves.
    bool m_drawsContents = false;
    DrawBlock m_drawBlock;
    LayoutBlock m_layoutBlock;
};
