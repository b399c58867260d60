#include "visualizers/MeterRenderer.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using visualizers::MeterRenderer;

constexpr QSize kSize(200, 260);  // cells 20 pixels wide, bars up to 240 high

MeterRenderer::Levels filled(float level) {
    MeterRenderer::Levels levels;
    levels.fill(level);
    return levels;
}

QImage paintedAt(float level, QSize size = kSize) {
    MeterRenderer renderer([level] { return filled(level); });
    renderer.setPixelSize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.paint(painter);
    return image;
}

bool rowIsClear(const QImage &image, int y) {
    for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(image.pixel(x, y)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(MeterRendererTest, QuadsForRestAndFullLevels) {
    MeterRenderer renderer([] { return filled(0); });
    renderer.setPixelSize(kSize);
    struct Case {
        int band;
        float level;
        QRectF bar;
        QRectF dot;
    };
    const Case cases[] = {
        // At rest a bar has no height, and its ring sits on the bottom edge.
        {0, 0.0f, {0, 260, 20, 0}, {0, 240, 20, 20}},
        {9, 0.0f, {180, 260, 20, 0}, {180, 240, 20, 20}},
        // Full: the cell's height plus 2 pixels under the ring, and the ring at the top.
        {0, 1.0f, {0, 18, 20, 242}, {0, 0, 20, 20}},
        {9, 1.0f, {180, 18, 20, 242}, {180, 0, 20, 20}},
        // Half: 120 pixels plus the 2.
        {4, 0.5f, {80, 138, 20, 122}, {80, 120, 20, 20}},
        // A height that rounds to nothing gets no extra pixels.
        {2, 0.4f / 240, {40, 260 - 0.4, 20, 0.4}, {40, 240 - 0.4f / 240 * 240, 20, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "band " << c.band << " level " << c.level);
        const QRectF bar = renderer.barRect(c.band, c.level);
        const QRectF dot = renderer.dotRect(c.band, c.level);
        EXPECT_NEAR(bar.x(), c.bar.x(), 1e-4);
        EXPECT_NEAR(bar.y(), c.bar.y(), 1e-4);
        EXPECT_NEAR(bar.width(), c.bar.width(), 1e-4);
        EXPECT_NEAR(bar.height(), c.bar.height(), 1e-4);
        EXPECT_NEAR(dot.x(), c.dot.x(), 1e-4);
        EXPECT_NEAR(dot.y(), c.dot.y(), 1e-4);
        EXPECT_NEAR(dot.width(), c.dot.width(), 1e-4);
        EXPECT_NEAR(dot.height(), c.dot.height(), 1e-4);
    }
}

TEST(MeterRendererTest, PaintsRingsAlongTheBottomAtRestAndFullBarsUnderRingsAtTheTop) {
    const QImage rest = paintedAt(0.0f);
    // Nothing above the rings' row.
    for (int y = 0; y < 240; ++y) {
        ASSERT_TRUE(rowIsClear(rest, y)) << "row " << y;
    }
    const QImage full = paintedAt(1.0f);
    for (int band = 0; band < 10; ++band) {
        const int centre = band * 20 + 10;
        SCOPED_TRACE(band);
        // A ring in every cell: its white edge left of the centre, its hole at the centre.
        EXPECT_EQ(qAlpha(rest.pixel(centre - 6, 250)), 255);
        EXPECT_EQ(qAlpha(full.pixel(centre - 6, 10)), 255);
        // The bar runs from the bottom up to the ring, solid at the top and half at the bottom.
        EXPECT_GT(qAlpha(full.pixel(centre, 30)), 240);
        EXPECT_NEAR(qAlpha(full.pixel(centre, 259)), 128, 4);
        EXPECT_EQ(qAlpha(full.pixel(centre, 18)), 255);
        // Beside the bar only its soft halo, dark and faint.
        const QRgb halo = full.pixel(centre + 3, 130);
        EXPECT_GT(qAlpha(halo), 0);
        EXPECT_LT(qAlpha(halo), 128);
        EXPECT_EQ(qRed(halo), 0);
        EXPECT_EQ(qAlpha(full.pixel(band * 20, 130)), 0);
    }
}

TEST(MeterRendererTest, EasesOverOnePeriodAlongAHalfCosineAndReadsTheTapOncePerPeriod) {
    float level = 0.0f;
    int reads = 0;
    MeterRenderer renderer([&] {
        ++reads;
        return filled(level);
    });
    EXPECT_EQ(reads, 1);
    level = 1.0f;
    // The period under way holds the old levels; its end reads the tap.
    for (int frame = 0; frame <= MeterRenderer::kPeriod; ++frame) {
        renderer.step();
        EXPECT_EQ(renderer.current()[0], 0.0f) << frame;
    }
    EXPECT_EQ(reads, 2);

    std::vector<float> curve;
    for (int frame = 0; frame <= MeterRenderer::kPeriod; ++frame) {
        renderer.step();
        curve.push_back(renderer.current()[3]);
    }
    EXPECT_EQ(reads, 3);
    for (int frame = 0; frame < MeterRenderer::kPeriod; ++frame) {
        const double expected = std::sin(double(frame) / MeterRenderer::kPeriod * std::numbers::pi -
                                         std::numbers::pi / 2) *
                                    0.5 +
                                0.5;
        EXPECT_NEAR(curve[frame], expected, 1e-5) << frame;
    }
    // The period's last frame shows the level reached, with no flash of anything else.
    EXPECT_EQ(curve[MeterRenderer::kPeriod], 1.0f);
    // Slow at both ends, fastest in the middle.
    const float start = curve[1] - curve[0];
    const float middle = curve[16] - curve[15];
    const float end = curve[29] - curve[28];
    EXPECT_LT(start, middle / 5);
    EXPECT_LT(end, middle / 5);
    for (size_t i = 1; i < curve.size(); ++i) {
        EXPECT_GE(curve[i], curve[i - 1]) << i;
    }
}

TEST(MeterRendererTest, PicturesAreDrawnOncePerSizeAtThatSize) {
    MeterRenderer renderer([] { return filled(0.5f); });
    renderer.setPixelSize(kSize);
    const qint64 bar = renderer.barPicture().cacheKey();
    const qint64 dot = renderer.dotPicture().cacheKey();
    EXPECT_EQ(renderer.barPicture().size(), QSize(20, 240));
    EXPECT_EQ(renderer.dotPicture().size(), QSize(20, 20));
    renderer.setPixelSize(kSize);
    EXPECT_EQ(renderer.barPicture().cacheKey(), bar);
    EXPECT_EQ(renderer.dotPicture().cacheKey(), dot);

    // A screen with twice the pixels: cells twice as large.
    renderer.setPixelSize(kSize * 2);
    EXPECT_EQ(renderer.barPicture().size(), QSize(40, 480));
    EXPECT_EQ(renderer.dotPicture().size(), QSize(40, 40));
}

TEST(MeterRendererTest, AnEmptyViewDrawsNothing) {
    for (const QSize size : {QSize(0, 0), QSize(200, 0), QSize(4, 260)}) {
        MeterRenderer renderer([] { return filled(1.0f); });
        renderer.setPixelSize(size);
        QImage image(200, 260, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.paint(painter);
        painter.end();
        for (int y = 0; y < image.height(); ++y) {
            ASSERT_TRUE(rowIsClear(image, y)) << size.width() << "x" << size.height();
        }
    }
}
