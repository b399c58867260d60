/*
 * Tests of gaussianBlur. Uniform images must come back unchanged. Photo-like images of assorted
 * sizes and radii must match directBlur exactly. Straight-alpha input must equal its premultiplied
 * form. Null, over-radius and over-size inputs must give a null image. firstDifference turns a
 * mismatch into the first differing pixel, so a failing expectation names where the two images
 * part.
 */
#include "toolkit/GaussianBlur.h"

#include "BlurReference.h"
#include "toolkit/BlurKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The first pixel at which two images of the same size differ, or "" when none does.
std::string firstDifference(const QImage &actual, const QImage &expected) {
    // The loop covers expected's bounds, so actual must be at least as large.
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            if (a != e) {
                // Pixels print as decimal QRgb values, with alpha in the top byte.
                return "(" + std::to_string(x) + ", " + std::to_string(y) +
                       "): " + std::to_string(a) + " instead of " + std::to_string(e);
            }
        }
    }
    return "";
}

}  // namespace

TEST(GaussianBlurTest, UniformImageKeepsItsColourUpToTheBorder) {
    // Opaque white catches a divisor larger than the weights' sum (it would come out 254).
    const QRgb colours[] = {qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 255),
                            qRgba(100, 30, 149, 150), qRgba(0, 0, 0, 0), qRgba(7, 200, 90, 255)};
    // Each 40×25 image is smaller than the 109-pixel kernel at radius 16, so every output pixel
    // sums over clamped border rows and columns.
    for (const QRgb colour : colours) {
        QImage image(40, 25, QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        const QImage blurred = gaussianBlur(image, 16);
        ASSERT_EQ(blurred.size(), image.size());
        EXPECT_EQ(firstDifference(blurred, image), "") << "colour " << std::hex << colour;
    }
}

// One instance: the image size and the blur radius.
struct ExactCase {
    int width;
    int height;
    std::uint64_t radius;
};

class GaussianBlurExactTest : public testing::TestWithParam<ExactCase> {};

TEST_P(GaussianBlurExactTest, MatchesThePlainConvolution) {
    const ExactCase c = GetParam();
    const QImage image = photoLikeImage(c.width, c.height);
    const QImage blurred = gaussianBlur(image, c.radius);
    ASSERT_EQ(blurred.size(), image.size());
    ASSERT_EQ(blurred.format(), QImage::Format_ARGB32_Premultiplied);
    // The reference uses the same cached kernel, so any difference comes from the fast path's
    // arithmetic or border handling, not from different weights.
    EXPECT_EQ(firstDifference(blurred, directBlur(image, *BlurKernel::forRadius(c.radius))), "");
}

// Widths off the block size, images smaller than the kernel's reach, and other radii.
INSTANTIATE_TEST_SUITE_P(Sizes, GaussianBlurExactTest,
                         testing::Values(ExactCase{37, 23, 16}, ExactCase{64, 16, 16},
                                         ExactCase{1, 1, 16}, ExactCase{5, 50, 16},
                                         ExactCase{30, 30, 3}, ExactCase{9, 7, 0},
                                         ExactCase{10, 8, 40}),
                         [](const testing::TestParamInfo<ExactCase> &info) {
                             // Names such as 37x23_radius16 identify the failing case in the test
                             // output.
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height) + "_radius" +
                                    std::to_string(info.param.radius);
                         });

TEST(GaussianBlurTest, StraightAlphaInputIsPremultipliedFirst) {
    QImage straight(12, 10, QImage::Format_ARGB32);
    straight.fill(qRgba(255, 0, 0, 128));
    straight.setPixel(3, 4, qRgba(0, 255, 0, 255));
    // Qt's own conversion serves as the expected premultiplication, so the two blurs must agree
    // bit for bit.
    const QImage premultiplied = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(firstDifference(gaussianBlur(straight, 16), gaussianBlur(premultiplied, 16)), "");
}

TEST(GaussianBlurTest, RefusesWhatItCannotBlur) {
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    EXPECT_TRUE(gaussianBlur(QImage(), 16).isNull());
    EXPECT_TRUE(gaussianBlur(image, BlurKernel::kMaxRadius + 1).isNull());
    // One pixel wider than kMaxBlurSide is refused even with a height of 1.
    EXPECT_TRUE(gaussianBlur(QImage(kMaxBlurSide + 1, 1, QImage::Format_ARGB32), 16).isNull());
}
