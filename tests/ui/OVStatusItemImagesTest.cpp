#include "ui/OVStatusItemImages.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// The highlighted picture is the drawing's shape filled with the highlight colour, keeping the
// drawing's edge coverage.
TEST(OVStatusItemImagesTest, AlternativeImageIsTheDrawingAsAMaskOverTheHighlightColour) {
    QImage drawing(4, 1, QImage::Format_ARGB32_Premultiplied);
    drawing.fill(Qt::transparent);
    drawing.setPixelColor(1, 0, QColor(40, 40, 40, 255));
    drawing.setPixelColor(2, 0, QColor(40, 40, 40, 128));
    const QColor highlight(250, 250, 250);
    const QImage alternative = ui::OVStatusItemImages::alternativeImage(drawing, highlight);
    ASSERT_EQ(alternative.size(), drawing.size());
    EXPECT_EQ(alternative.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(alternative.pixelColor(1, 0), highlight);
    EXPECT_NEAR(alternative.pixelColor(2, 0).alpha(), 128, 1);
    EXPECT_NEAR(alternative.pixelColor(2, 0).red(), 250, 2);
    EXPECT_EQ(alternative.pixelColor(3, 0).alpha(), 0);

    EXPECT_TRUE(ui::OVStatusItemImages::alternativeImage(QImage(), highlight).isNull());
}

TEST(OVStatusItemImagesTest, TheBundledDrawingGivesBothScalesAndAMissingOneNothing) {
    const ui::OVStatusItemImages images(QStringLiteral(ORVELLA_MENUBAR_SVG), Qt::white);
    const QList<QSize> sizes = images.normal().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(22, 22))) << sizes.size();
    EXPECT_TRUE(sizes.contains(QSize(44, 44))) << sizes.size();
    EXPECT_EQ(images.alternative().availableSizes(), sizes);
    // Something is drawn, and not everywhere.
    const QImage standard = images.normal().pixmap(QSize(22, 22)).toImage();
    EXPECT_GT(standard.pixelColor(11, 11).alpha(), 0);
    EXPECT_EQ(standard.pixelColor(0, 0).alpha(), 0);

    const ui::OVStatusItemImages missing(QStringLiteral("/nonexistent/menubar.svg"), Qt::white);
    EXPECT_TRUE(missing.normal().isNull());
    EXPECT_TRUE(missing.alternative().isNull());
}

}  // namespace
