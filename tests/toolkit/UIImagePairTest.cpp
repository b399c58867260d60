/*
 * Tests of UIImagePair loaded from SVG. The fixture writes a 10 × 8 drawing, red on top and blue
 * below, into a temporary folder. The tests check the rasterised size for each scale and which
 * image a given scale picks. They also check that missing or malformed files give a null pair that
 * paints nothing, and that drawing into a flipped double-scale backing stays upright and sharp.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QTemporaryDir>

#include "toolkit/UIImagePair.h"

namespace {

// 10 × 8 points: red over the top half, blue over the bottom half, so a flip shows.
constexpr char kRedOverBlue[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="8" viewBox="0 0 10 8">)"
    R"(<rect width="10" height="4" fill="#ff0000"/><rect y="4" width="10" height="4" )"
    R"(fill="#0000ff"/></svg>)";

class UIImagePairTest : public ::testing::Test {
protected:
    void SetUp() override {
        // QTemporaryDir deletes the folder with the fixture, so each test starts with a freshly
        // written file.
        ASSERT_TRUE(folder.isValid());
        path = folder.filePath("red-over-blue.svg");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // QFile flushes and closes when it goes out of scope at the end of SetUp, before any test
        // loads the file.
        file.write(kRedOverBlue);
    }

    QTemporaryDir folder;
    QString path;
};

TEST_F(UIImagePairTest, RasterisesTheDrawingAtItsOwnSizeOncePerScale) {
    const UIImagePair pair = UIImagePair::fromSvg(path);
    ASSERT_FALSE(pair.isNull());
    EXPECT_EQ(pair.size(), QSizeF(10, 8));
    EXPECT_EQ(pair.imageForScale(1.0).size(), QSize(10, 8));
    EXPECT_EQ(pair.imageForScale(2.0).size(), QSize(20, 16));
}

TEST_F(UIImagePairTest, TheDoubleImageServesOnlyWhenTheScaleFloorsAboveOne) {
    const UIImagePair pair = UIImagePair::fromSvg(path);
    const struct {
        double scale;
        int width;
    } cases[] = {{1.0, 10}, {1.5, 10}, {1.99, 10}, {2.0, 20}, {3.0, 20}};
    for (const auto &c : cases)
        EXPECT_EQ(pair.imageForScale(c.scale).width(), c.width) << "scale " << c.scale;
}

TEST_F(UIImagePairTest, AMissingOrBrokenDrawingGivesAnEmptyPairThatDrawsNothing) {
    QFile broken(folder.filePath("broken.svg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // A lone "<svg" cannot be parsed, covering a file that exists but does not load.
    broken.write("<svg");
    broken.close();
    for (const QString &file : {folder.filePath("missing.svg"), broken.fileName()}) {
        const UIImagePair pair = UIImagePair::fromSvg(file);
        EXPECT_TRUE(pair.isNull()) << file.toStdString();
        QImage target(4, 4, QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::transparent);
        QPainter painter(&target);
        pair.draw(painter, QRectF(0, 0, 4, 4));
        painter.end();
        // Pixel value 0 is fully transparent black, so nothing was painted.
        EXPECT_EQ(target.pixel(1, 1), 0u) << file.toStdString();
    }
}

// Drawn the way a view draws: y pointing up, on a double-scale backing image.
TEST_F(UIImagePairTest, DrawsUprightWithTheDoubleImageOnADoubleScaleBacking) {
    const UIImagePair pair = UIImagePair::fromSvg(path);
    QImage backing(20, 16, QImage::Format_ARGB32_Premultiplied);
    backing.setDevicePixelRatio(2.0);
    backing.fill(Qt::transparent);
    QPainter painter(&backing);
    // Moving down by the height and flipping y puts the origin at the bottom left, as in a view.
    // An image drawn without undoing the flip would show blue on top.
    painter.translate(0.0, 8.0);
    painter.scale(1.0, -1.0);
    pair.draw(painter, QRectF(0, 0, 10, 8));
    painter.end();
    // At scale 2, device pixel row 0 of the 20 × 16 backing is the topmost point row.
    EXPECT_EQ(QColor(backing.pixel(10, 0)), QColor(Qt::red)) << "the top row stays on top";
    EXPECT_EQ(QColor(backing.pixel(10, 15)), QColor(Qt::blue));
    // The double image has the colour edge between pixel rows 7 and 8; a stretched standard
    // image would blend them.
    EXPECT_EQ(QColor(backing.pixel(10, 7)), QColor(Qt::red));
    EXPECT_EQ(QColor(backing.pixel(10, 8)), QColor(Qt::blue));
}

}  // namespace
