/*
 * Checks UIView hit testing, point conversion between coordinate spaces, and the order of subviews
 * against the layer tree. Each hit-test case builds a fresh Tree, applies its change, and compares
 * the view that hitTest returns for a root-space point with the view the case names. In Tree,
 * front overlaps back from 40 to 60 on both axes, and inBack reaches 15 points past back's
 * 60-point bounds.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "toolkit/UIView.h"

namespace {
// A root of 100 × 100 points with two overlapping views: `back` added first, `front` second.
struct Tree {
    UIView root{QRectF(0, 0, 100, 100)};
    // Members are initialized in order, so root exists before the subviews are added; addSubview
    // keeps ownership and returns a raw pointer to the view.
    UIView *back = root.addSubview(std::make_unique<UIView>(QRectF(0, 0, 60, 60)));
    UIView *front = root.addSubview(std::make_unique<UIView>(QRectF(40, 40, 60, 60)));
    UIView *inBack = back->addSubview(std::make_unique<UIView>(QRectF(45, 45, 30, 30)));
};

struct HitCase {
    const char *name;
    // `change` runs on the new tree before the hit test; `expected` picks the answer from that
    // same tree.
    std::function<void(Tree &)> change;
    QPointF point;
    std::function<UIView *(Tree &)> expected;
};

class UIViewHitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(UIViewHitTest, AnswersTheFrontMostViewThatTakesEvents) {
    Tree tree;
    GetParam().change(tree);
    EXPECT_EQ(tree.root.hitTest(GetParam().point, nullptr), GetParam().expected(tree));
}

// A change that leaves the tree as it is built.
const auto none = [](Tree &) {};

// At (50,50) all three views overlap, so each rule decides between front and inBack; at (100,50)
// the point lies on the root's right edge, which counts as outside.
INSTANTIATE_TEST_SUITE_P(
    Rules, UIViewHitTest,
    ::testing::Values(
        HitCase{"LaterSubviewFirst", none, {50, 50}, [](Tree &t) { return t.front; }},
        HitCase{"OnlyBack", none, {10, 10}, [](Tree &t) { return t.back; }},
        HitCase{"EmptyArea", none, {90, 10}, [](Tree &t) { return &t.root; }},
        HitCase{"OutsideRoot", none, {100, 50}, [](Tree &) -> UIView * { return nullptr; }},
        HitCase{"HigherZPositionFirst",
                [](Tree &t) { t.back->layer().setZPosition(1); },
                {50, 50},
                [](Tree &t) { return t.inBack; }},
        HitCase{"HiddenGetsNothing",
                [](Tree &t) { t.front->setHidden(true); },
                {50, 50},
                [](Tree &t) { return t.inBack; }},
        HitCase{"TransparentGetsNothing",
                [](Tree &t) { t.front->setAlpha(0.0); },
                {50, 50},
                [](Tree &t) { return t.inBack; }},
        HitCase{"DisabledGetsNothing",
                [](Tree &t) { t.front->setUserInteractionEnabled(false); },
                {50, 50},
                [](Tree &t) { return t.inBack; }},
        // The part of inBack outside back's bounds is not back's to give.
        HitCase{"OutsideTheSuperviewsBounds",
                [](Tree &t) { t.front->setHidden(true); },
                {70, 70},
                [](Tree &t) { return &t.root; }},
        HitCase{"DisabledSuperviewHidesItsSubviews",
                [](Tree &t) {
                    // With front out of the way, the disabled back keeps inBack from getting the
                    // point.
                    t.front->setHidden(true);
                    t.back->setUserInteractionEnabled(false);
                },
                {50, 50},
                [](Tree &t) { return &t.root; }},
        HitCase{"BoundsOriginShiftsSubviews",
                [](Tree &t) { t.back->setBounds(QRectF(40, 40, 60, 60)); },
                {10, 10},
                [](Tree &t) { return t.inBack; }}),
    [](const ::testing::TestParamInfo<HitCase> &info) { return std::string(info.param.name); });

// parent's frame starts at (10,20) and its bounds origin is (0,5), so child's (0,0) becomes
// (30,30) in parent and (10+30, 20+30-5) = (40,45) in root.
TEST(UIViewGeometryTest, ConvertsPointsThroughFramesBoundsAndTransforms) {
    UIView root(QRectF(0, 0, 200, 200));
    UIView *parent = root.addSubview(std::make_unique<UIView>(QRectF(10, 20, 100, 100)));
    parent->setBounds(QRectF(0, 5, 100, 100));
    UIView *child = parent->addSubview(std::make_unique<UIView>(QRectF(30, 30, 20, 10)));
    EXPECT_EQ(child->convertPointToView(QPointF(0, 0), nullptr), QPointF(40, 45));
    EXPECT_EQ(child->convertPoint(QPointF(40, 45), nullptr), QPointF(0, 0));
    EXPECT_EQ(child->frameInNSView(), QRectF(40, 45, 20, 10));

    // A transform turns about the centre.
    child->setTransform(QTransform().rotate(180));
    // Turning the 20×10 child by 180° about its centre (10,5) takes (0,0) to (20,10), and adding
    // the frame origin (30,30) gives (50,40).
    EXPECT_EQ(child->convertPointToView(QPointF(0, 0), parent), QPointF(50, 40));
}
TEST(UIViewTreeTest, SubviewOrderIsTheLayerOrderAndRemovalHandsTheViewBack) {
    UIView root(QRectF(0, 0, 10, 10));
    auto tagged = [](int tag) {
        auto view = std::make_unique<UIView>(QRectF(0, 0, 10, 10));
        view->setTag(tag);
        return view;
    };
    // Matches each sublayer to its view in order, so the lists agree only if subviews and
    // sublayers are in the same order.
    auto order = [&root] {
        std::vector<int> tags;
        for (const UIView *view : root.subviews())
            tags.push_back(view->tag());
        std::vector<int> layers;
        for (const UILayer *layer : root.layer().sublayers())
            for (const UIView *view : root.subviews())
                if (&view->layer() == layer)
                    layers.push_back(view->tag());
        EXPECT_EQ(tags, layers);
        return tags;
    };
    UIView *one = root.addSubview(tagged(1));
    UIView *two = root.addSubview(tagged(2));
    root.insertSubviewBelowSubview(tagged(3), two);
    root.insertSubviewAboveSubview(tagged(4), one);
    // Adding 1 and 2, then 3 below 2 and 4 above 1, gives [1,4,3,2].
    EXPECT_EQ(order(), (std::vector<int>{1, 4, 3, 2}));
    root.bringSubviewToFront(one);
    EXPECT_EQ(order(), (std::vector<int>{4, 3, 2, 1}));
    root.sendSubviewToBack(two);
    EXPECT_EQ(order(), (std::vector<int>{2, 4, 3, 1}));
    // An index past the end appends the view.
    root.insertSubview(tagged(5), 99);
    EXPECT_EQ(order(), (std::vector<int>{2, 4, 3, 1, 5}));

    // The returned pointer now owns the view, so `one` stays valid; removing a view that has no
    // superview returns null.
    std::unique_ptr<UIView> removed = one->removeFromSuperview();
    EXPECT_EQ(removed.get(), one);
    EXPECT_EQ(one->superview(), nullptr);
    EXPECT_EQ(one->layer().superlayer(), nullptr);
    EXPECT_EQ(order(), (std::vector<int>{2, 4, 3, 5}));
    EXPECT_EQ(removed->removeFromSuperview(), nullptr);
}
}  // namespace
