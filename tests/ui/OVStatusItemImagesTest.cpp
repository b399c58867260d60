#include "ui/OVStatusItemImages.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// The highlighted picture is the drawing's shape in the highlighted-text colour, keeping the
// drawing's edge coverage, on the highlight colour.
TEST(OVStatusItemImagesTest, AlternativeImageIsTheDrawingAsAMaskOverTheHighlightColours) {
    QImage drawing(10, 10, QImage::Format_ARGB32_Premultiplied);
    drawing.fill(Qt::transparent);
    drawing.setPixelColor(5, 5, QColor(40, 40, 40, 255));
    drawing.setPixelColor(6, 5, QColor(40, 40, 40, 128));
    const QColor text(250, 250, 250);
    const QColor background(20, 90, 200);
    const QImage alternative = ui::OVStatusItemImages::alternativeImage(drawing, text, background);
    ASSERT_EQ(alternative.size(), drawing.size());
    EXPECT_EQ(alternative.pixelColor(5, 5), text);
    EXPECT_EQ(alternative.pixelColor(2, 5), background);
    // Half the drawing's coverage: half way from the background to the text colour.
    EXPECT_NEAR(alternative.pixelColor(6, 5).red(), (250 + 20) / 2, 3);
    EXPECT_NEAR(alternative.pixelColor(6, 5).blue(), (250 + 200) / 2, 3);
    // Rounded corners.
    EXPECT_LT(alternative.pixelColor(0, 0).alpha(), 255);

    EXPECT_TRUE(ui::OVStatusItemImages::alternativeImage(QImage(), text, background).isNull());
}

TEST(OVStatusItemImagesTest, TheBundledDrawingGivesBothScalesAndAMissingOneNothing) {
    const ui::OVStatusItemImages images(QStringLiteral(ORVELLA_MENUBAR_SVG), Qt::white, Qt::blue);
    const QList<QSize> sizes = images.normal().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(22, 22))) << sizes.size();
    EXPECT_TRUE(sizes.contains(QSize(44, 44))) << sizes.size();
    EXPECT_EQ(images.alternative().availableSizes(), sizes);
    // Something is drawn, and not everywhere.
    const QImage standard = images.normal().pixmap(QSize(22, 22)).toImage();
    EXPECT_GT(standard.pixelColor(11, 11).alpha(), 0);
    EXPECT_EQ(standard.pixelColor(0, 0).alpha(), 0);

    const ui::OVStatusItemImages missing(QStringLiteral("/nonexistent/menubar.svg"), Qt::white,
                                         Qt::blue);
    EXPECT_TRUE(missing.normal().isNull());
    EXPECT_TRUE(missing.alternative().isNull());
}

}  // namespace
