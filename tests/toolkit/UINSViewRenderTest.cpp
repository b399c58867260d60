/*
 * Checks how UINSView composites a tree of UIViews into pixels, then how layer bitmaps follow the
 * backing scale and how layer changes report damage to a host. The fixture hands a
 * ManualFrameClock to the shared UIAnimationDriver, so animations move only when a test calls
 * advance, and gives a 100 × 100 non-opaque UINSView an empty root UIView. Tests hang coloured
 * subviews off the root with add and read single pixels with pixelAt, which renders the whole
 * window view afresh on every call. Frames and pixel positions are in points from the bottom left,
 * so a view at y 0 paints the image's last rows.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <memory>

#include "ManualFrameClock.h"
#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UILayerHost.h"
#include "toolkit/UINSView.h"
#include "toolkit/UIView.h"

namespace {
// Renders through the window view into 100 × 100 pixels; points are given from the bottom left.
class UINSViewRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto clock = std::make_unique<ManualFrameClock>();
        // The raw pointer is taken before the driver takes ownership, so tests can still step the
        // clock.
        m_clock = clock.get();
        UIAnimationDriver::shared().setClock(std::move(clock));
        nsView.resize(100, 100);
        // Left non-opaque: the checks below expect pixels that no view covers to read as alpha 0.
        nsView.setOpaque(false);
        auto rootView = std::make_unique<UIView>();
        root = rootView.get();
        nsView.setRootView(std::move(rootView));
    }
    void TearDown() override {
        // Runs any animation still going to its end, at most 1000 one-second steps, so no test
        // ends with the shared driver mid-animation.
        for (int frame = 0; frame < 1000 && m_clock->isRunning(); ++frame)
            m_clock->advance(1.0);
    }

    // The frame is in the parent's coordinates; the parent takes ownership and the returned
    // pointer is for setting properties afterwards.
    UIView *add(UIView *parent, const QRectF &frame, const QColor &color) {
        auto view = std::make_unique<UIView>(frame);
        view->setBackgroundColor(color);
        return parent->addSubview(std::move(view));
    }
    // The pixel covering the point (x, y) measured from the bottom left.
    QColor pixelAt(double x, double y) {
        // A fresh transparent image each time, so nothing from an earlier render survives; an
        // empty QRegion makes Qt render the whole widget.
        QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        nsView.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Row 99 − y flips the axis: pixelAt(5, 5) reads image row 94, and fractions are
        // truncated, so 5.9 reads the same pixel as 5.
        return QColor::fromRgba(image.pixel(static_cast<int>(x), 99 - static_cast<int>(y)));
    }

    ManualFrameClock *m_clock = nullptr;
    UINSView nsView;
    UIView *root = nullptr;
};

// A tolerance of 2 per channel absorbs rounding in premultiplied blending; where names the failing
// check.
void expectColor(const QColor &actual, int r, int g, int b, int a, const char *where) {
    EXPECT_NEAR(actual.red(), r, 2) << where;
    EXPECT_NEAR(actual.green(), g, 2) << where;
    EXPECT_NEAR(actual.blue(), b, 2) << where;
    EXPECT_NEAR(actual.alpha(), a, 2) << where;
}

TEST_F(UINSViewRenderTest, OriginIsAtTheBottomLeftAndSubviewsPaintOverTheirSuperview) {
    UIView *red = add(root, QRectF(0, 0, 40, 20), Qt::red);
    // The child's x of 20 is inside red, so blue covers points 20 to 40 across and red shows only
    // from 0 to 20.
    add(red, QRectF(20, 0, 20, 20), Qt::blue);
    expectColor(pixelAt(5, 5), 255, 0, 0, 255, "red at the bottom left");
    expectColor(pixelAt(30, 5), 0, 0, 255, 255, "blue child over red");
    expectColor(pixelAt(5, 30), 0, 0, 0, 0, "nothing above");
}

TEST_F(UINSViewRenderTest, AlphaMultipliesDownTheTree) {
    UIView *parent = add(root, QRectF(0, 0, 60, 60), Qt::red);
    UIView *child = add(parent, QRectF(0, 0, 30, 30), Qt::blue);
    child->setAlpha(0.5);
    // Premultiplied: half blue over opaque red.
    expectColor(pixelAt(10, 10), 128, 0, 127, 255, "half blue over red");
    // Now the parent is half transparent too: red is stored at 0.5 and the child's blue at 0.5 ×
    // 0.5 = 0.25.
    parent->setAlpha(0.5);
    // Red at one half, then blue at one quarter over it (values as stored, premultiplied).
    const QColor both = pixelAt(10, 10);
    // Alpha composes as 0.25 + 0.5 × (1 − 0.25) = 0.625, about 159 of 255.
    EXPECT_NEAR(both.alpha(), 159, 3);
    // Outside the child only red at half alpha shows, stored premultiplied as 128 red with 128
    // alpha.
    expectColor(pixelAt(45, 45), 128, 0, 0, 128, "red at half alpha");
}

TEST_F(UINSViewRenderTest, ClippingKeepsSubviewsInsideTheirSuperview) {
    UIView *box = add(root, QRectF(50, 50, 20, 20), Qt::transparent);
    // The box spans 50 to 70 and the child, offset 10 inside it, spans 60 to 90, so (75, 75) lies
    // in the child but outside the box.
    add(box, QRectF(10, 10, 30, 30), Qt::yellow);
    expectColor(pixelAt(75, 75), 255, 255, 0, 255, "unclipped overflow shows");
    box->setClipsToBounds(true);
    expectColor(pixelAt(75, 75), 0, 0, 0, 0, "clipped overflow hidden");
    expectColor(pixelAt(65, 65), 255, 255, 0, 255, "inside still shows");
}

TEST_F(UINSViewRenderTest, CornerRadiusRoundsTheBackgroundAndClipsContents) {
    UIView *rounded = add(root, QRectF(20, 20, 40, 40), Qt::green);
    // A 10-point radius leaves the pixel at the view's very bottom-left corner, (20, 20), outside
    // the arc.
    rounded->layer().setCornerRadius(10);
    expectColor(pixelAt(20, 20), 0, 0, 0, 0, "corner cut away");
    expectColor(pixelAt(40, 40), 0, 255, 0, 255, "centre filled");

    rounded->setBackgroundColor(Qt::transparent);
    add(rounded, QRectF(0, 0, 40, 40), Qt::blue);
    expectColor(pixelAt(20, 20), 0, 0, 255, 255, "square child not clipped");
    rounded->setClipsToBounds(true);
    expectColor(pixelAt(20, 20), 0, 0, 0, 0, "child clipped to the rounded corner");
    // (40, 21) is on the bottom edge midway between the two rounded corners, so the clip keeps it.
    expectColor(pixelAt(40, 21), 0, 0, 255, 255, "edge between corners kept");
}

TEST_F(UINSViewRenderTest, ZPositionPaintsAboveLaterSiblings) {
    UIView *first = add(root, QRectF(0, 0, 50, 50), Qt::red);
    add(root, QRectF(0, 0, 50, 50), Qt::blue);
    expectColor(pixelAt(10, 10), 0, 0, 255, 255, "later sibling on top");
    // A z of 1 lifts the first sibling above the second, which otherwise paints later and wins.
    first->layer().setZPosition(1);
    expectColor(pixelAt(10, 10), 255, 0, 0, 255, "higher z on top");
}

TEST_F(UINSViewRenderTest, DrawingUsesTheViewsBoundsFromTheBottomLeft) {
    UIView *drawn = root->addSubview(std::make_unique<UIView>(QRectF(10, 10, 20, 20)));
    drawn->setDrawRect([](UIView &, QPainter &painter, const QRectF &) {
        // The painter's origin is the view's bottom-left, so this strip covers window y 10 to 15
        // and nothing else of the view's 10 to 30.
        painter.fillRect(QRectF(0, 0, 20, 5), Qt::red);
    });
    expectColor(pixelAt(15, 12), 255, 0, 0, 255, "drawn strip at the bottom");
    expectColor(pixelAt(15, 25), 0, 0, 0, 0, "rest of the view clear");
}

TEST_F(UINSViewRenderTest, RedrawInsideAnAnimationCrossFadesTheContents) {
    QColor fill = Qt::red;
    UIView *drawn = root->addSubview(std::make_unique<UIView>(QRectF(0, 0, 20, 20)));
    // fill is captured by reference, so each redraw paints whatever colour the test set last.
    drawn->setDrawRect([&fill](UIView &view, QPainter &painter, const QRectF &) {
        painter.fillRect(view.bounds(), fill);
    });
    expectColor(pixelAt(5, 5), 255, 0, 0, 255, "first drawing");

    fill = Qt::blue;
    UIView::beginAnimations();
    UIViewAnimation::setAnimationDuration(1.0);
    UIViewAnimation::setAnimationCurve(UIViewAnimationCurve::Linear);
    drawn->redraw();
    UIView::commitAnimations();
    m_clock->advance(0.5);
    // Linear over one second, at 0.5 s the old red and the new blue mix equally while alpha stays
    // at 255.
    expectColor(pixelAt(5, 5), 128, 0, 128, 255, "halfway, still opaque");
    // 0.5 + 0.6 s passes the end of the one-second animation.
    m_clock->advance(0.6);
    expectColor(pixelAt(5, 5), 0, 0, 255, 255, "second drawing");

    // Outside an animation a redraw shows at once.
    fill = Qt::green;
    drawn->redraw();
    expectColor(pixelAt(5, 5), 0, 255, 0, 255, "immediate");
}

TEST_F(UINSViewRenderTest, ContentsGravityPlacesTheImage) {
    // A 20 × 10 point image, half red (left) and half blue, at two pixels per point.
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    QPainter(&image).fillRect(20, 0, 20, 20, Qt::blue);
    UIView *view = root->addSubview(std::make_unique<UIView>(QRectF(0, 0, 40, 40)));
    view->layer().setContentsScale(2.0);
    view->layer().setContents(image);
    // At scale 2 the 40 × 20 pixel image is 20 × 10 points; the default gravity stretches it over
    // the 40 × 40 bounds, red on the left and blue on the right.
    expectColor(pixelAt(1, 1), 255, 0, 0, 255, "resize: fills the bounds");
    expectColor(pixelAt(38, 38), 0, 0, 255, 255, "resize: fills the bounds");
    view->layer().setContentsGravity(UIContentsGravity::Center);
    // Centred and unscaled, the image spans x 10 to 30 and y 15 to 25, leaving (1, 1) empty.
    expectColor(pixelAt(1, 1), 0, 0, 0, 0, "centre: unscaled in the middle");
    expectColor(pixelAt(11, 20), 255, 0, 0, 255, "centre: left half");
    expectColor(pixelAt(29, 20), 0, 0, 255, 255, "centre: right half");
    view->layer().setContentsGravity(UIContentsGravity::ResizeAspect);
    // Aspect fit scales by 2 to 40 × 20, centred at y 10 to 30.
    expectColor(pixelAt(20, 5), 0, 0, 0, 0, "aspect: letterboxed");
    expectColor(pixelAt(1, 20), 255, 0, 0, 255, "aspect: full width");
    view->layer().setContentsGravity(UIContentsGravity::ResizeAspectFill);
    // Aspect fill scales by 4 to 80 × 40, spanning x −20 to 60, so x 15 is still in the red half
    // that ends at x 20.
    expectColor(pixelAt(15, 1), 255, 0, 0, 255, "fill: full height, left half cropped in");
    expectColor(pixelAt(25, 39), 0, 0, 255, 255, "fill: right half");
    view->layer().setContentsGravity(UIContentsGravity::Bottom);
    // Bottom keeps 20 × 10 points, centred across at x 10 to 30 and resting on y 0 to 10.
    expectColor(pixelAt(11, 5), 255, 0, 0, 255, "bottom: unscaled on the bottom edge");
    expectColor(pixelAt(29, 5), 0, 0, 255, 255, "bottom: right half");
    expectColor(pixelAt(11, 20), 0, 0, 0, 0, "bottom: nothing above");
}

TEST_F(UINSViewRenderTest, LayoutBlocksRunBeforeCompositingAndAfterResizes) {
    UIView *bar = add(root, QRectF(), Qt::red);
    root->setLayout([bar](UIView &view) {
        // A strip 10 points tall along the top, whatever the size.
        bar->setFrame(QRectF(0, view.bounds().height() - 10, view.bounds().width(), 10));
    });
    expectColor(pixelAt(50, 95), 255, 0, 0, 255, "strip at the top");
    // The root follows the window view's new size, and the layout block has to run again before
    // this render so the strip moves to the new top.
    nsView.resize(100, 50);
    QImage image(100, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    nsView.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The image has 50 rows and no flip helper, so image row 5 is near the top: the strip now
    // spans y 40 to 50.
    EXPECT_EQ(QColor::fromRgba(image.pixel(50, 5)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(image.pixel(50, 45)), 0);
}

TEST(UIViewBackingScaleTest, ContentsAreDrawnAgainAtTheNewScale) {
    UIView view(QRectF(0, 0, 10.5, 4));
    view.setDrawRect([](UIView &, QPainter &, const QRectF &) {});
    view.layer().displayIfNeeded();
    // 10.5 points round up to 11 pixels at scale 1.
    EXPECT_EQ(view.layer().contents().size(), QSize(11, 4));
    view.backingScaleDidChange(2.0);
    EXPECT_TRUE(view.layer().needsDisplay());
    view.layer().displayIfNeeded();
    // At scale 2 the bitmap holds 10.5 × 2 = 21 by 4 × 2 = 8 pixels.
    EXPECT_EQ(view.layer().contents().size(), QSize(21, 8));
    // Below one pixel on a side there is no bitmap.
    view.setFrame(QRectF(0, 0, 0.4, 4));
    view.layer().displayIfNeeded();
    // 0.4 points is 0.8 pixels at scale 2, so no bitmap remains.
    EXPECT_TRUE(view.layer().contents().isNull());
}

// Records what the root layer asks its host to composite.
struct RecordingHost final : UILayerHost {
    // QRectF::united returns the other rectangle when one is null, so resetting to {} starts each
    // union afresh.
    void layerTreeNeedsComposite(const QRectF &rect) override { damaged = damaged.united(rect); }
    void layerTreeNeedsCommit() override {}
    QRectF damaged;
};

TEST(UILayerDamageTest, AChangeDamagesOnlyWhereTheLayerWasAndIs) {
    RecordingHost host;
    UILayer root;
    root.setFrame(QRectF(0, 0, 200, 200));
    root.setHost(&host);
    UILayer parent;
    parent.setFrame(QRectF(100, 100, 50, 50));
    root.insertSublayer(&parent, 0);
    UILayer child;
    child.setFrame(QRectF(0, 0, 10, 10));
    parent.insertSublayer(&child, 0);

    host.damaged = {};
    child.setPosition(QPointF(25, 25));
    // setPosition places the 10 × 10 child's centre at (25, 25), moving it from 100..110 to
    // 120..130 in root space; the damage is the union of both.
    EXPECT_EQ(host.damaged, QRectF(100, 100, 30, 30));

    host.damaged = {};
    child.setOpacity(0.5);
    // Opacity does not move the layer, so only where it is now is damaged.
    EXPECT_EQ(host.damaged, QRectF(120, 120, 10, 10));

    host.damaged = {};
    parent.setHidden(true);
    child.setOpacity(0.7);
    // With the parent hidden, the union of what the hide and the child's change report is exactly
    // the parent's 50 × 50 frame.
    EXPECT_EQ(host.damaged, QRectF(100, 100, 50, 50));
    root.setHost(nullptr);
}
}  // namespace
