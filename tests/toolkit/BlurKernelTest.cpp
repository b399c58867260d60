#include "toolkit/BlurKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

TEST(BlurKernelTest, RadiusSixteenHasTheArtworkFigures) {
    const BlurKernel kernel(16);
    ASSERT_EQ(kernel.size(), 109u);
    EXPECT_EQ(kernel.weight(54, 54), 113);
    EXPECT_EQ(kernel.weight(0, 0), 0);
    // The centre row, from the centre outwards: the Gaussian of σ ≈ 6.797 scaled by 32767.
    const std::vector<int> centreRow = {113, 112, 108, 102, 95, 86, 76, 66, 56, 47, 38, 30,
                                        24,  18,  14,  10,  7,  5,  3,  2,  1,  1,  1,  0};
    for (std::size_t j = 0; j < centreRow.size(); ++j) {
        EXPECT_EQ(kernel.weight(54 + j, 54), centreRow[j]) << "column +" << j;
        EXPECT_EQ(kernel.weight(54 - j, 54), centreRow[j]) << "column -" << j;
        EXPECT_EQ(kernel.weight(54, 54 + j), centreRow[j]) << "row +" << j;
    }
    std::int32_t sum = 0;
    for (std::uint64_t row = 0; row < kernel.size(); ++row) {
        for (std::uint64_t column = 0; column < kernel.size(); ++column) {
            sum += kernel.weight(column, row);
        }
    }
    // Rounding to integers drops the tails beyond 22 pixels, about a third of a percent.
    EXPECT_EQ(sum, 32657);
    EXPECT_EQ(kernel.divisor(), sum);
    EXPECT_EQ(kernel.reach(), 22u);
}

TEST(BlurKernelTest, RadiusZeroKeepsEveryPixel) {
    const BlurKernel kernel(0);
    ASSERT_EQ(kernel.size(), 1u);
    EXPECT_EQ(kernel.weight(0, 0), kernel.divisor());
    EXPECT_EQ(kernel.reach(), 0u);
}

TEST(BlurKernelTest, CacheAnswersOneKernelPerRadius) {
    const BlurKernel *first = BlurKernel::forRadius(16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(BlurKernel::forRadius(16), first);
    EXPECT_EQ(first->radius(), 16u);
    EXPECT_NE(BlurKernel::forRadius(15), first);
    EXPECT_EQ(BlurKernel::forRadius(BlurKernel::kMaxRadius + 1), nullptr);
}

TEST(BlurKernelTest, ThreadsAskingTogetherShareTheFirstKernelBuilt) {
    // A radius no other test asks for, so both threads find the cache without it.
    constexpr std::uint64_t kRadius = 7;
    const BlurKernel *seen[2] = {};
    std::thread other([&] { seen[0] = BlurKernel::forRadius(kRadius); });
    seen[1] = BlurKernel::forRadius(kRadius);
    other.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(BlurKernel::forRadius(kRadius), seen[0]);
}
