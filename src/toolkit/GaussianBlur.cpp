#include "toolkit/GaussianBlur.h"

#include "toolkit/BlurKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// Why this is exact: every weight and every 8-bit channel is a non-negative integer, so every
// partial sum of the convolution is an integer no larger than the full sum, at most
// 255 × 32767 < 2^24. Single-precision floats hold all such integers exactly, so adding and
// multiplying them in float (fused or not, in any order) gives the same integer as 64-bit
// integer arithmetic would, and vector float units can do the work.
//
// Why it is fast: the kernel is a function of dx² + dy² that never grows away from the centre.
// Each kernel column j is therefore a staircase, a sum of vertical boxes of half-heights v
// weighted by the steps Δ(j, v) = w(j, v) − w(j, v + 1) ≥ 0. For each output row the box sums
// B_v (rows y − v … y + v) are made once, then an output is Σ Δ(j, v) · (B_v(x − j) + B_v(x + j)).
// Columns ±j share their steps, and steps are fewer than weights (flat runs of the staircase
// cost nothing): about 310 multiply-adds per value for radius 16, against 1581 non-zero weights.
// Only the non-zero part of the kernel (its reach, 22 for radius 16 against a half side of 54)
// is visited.
//
// A vector holds the four channels of one pixel from each of a few strips of the row, strip g
// starting at pixel g × stripWidth. Moving one pixel along the row is then moving one whole
// vector, so every load is aligned and none straddles two cache lines.

namespace {

constexpr int kChannels = 4;
constexpr int kStrips = 2;
constexpr int kLanes = kChannels * kStrips;
// Vectors accumulated side by side to hide the multiply-add latency.
constexpr int kBlock = 4;

using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));

#if defined(__x86_64__) && !defined(__clang__)
#define BLUR_VECTOR_CLONES \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define BLUR_VECTOR_CLONES
#endif

// The steps applied to the box sums of one half-height v: the step of column 0 and those of
// columns ±j for j ≥ 1 that are not flat, with j already turned into a float offset. Each step
// is stored filling a whole vector: gcc lowers a broadcast from a scalar badly.
struct BoxSteps {
    std::vector<float> centre;
    std::vector<int> offsets;
    std::vector<float> steps;
};

std::vector<BoxSteps> kernelSteps(const BlurKernel &kernel) {
    const auto half = static_cast<int>(kernel.size() / 2);
    const auto reach = static_cast<int>(kernel.reach());
    auto weight = [&](int column, int row) {
        return row > reach ? 0 : kernel.weight(half + column, half + row);
    };
    std::vector<BoxSteps> boxes(reach + 1);
    for (int v = 0; v <= reach; ++v) {
        boxes[v].centre.assign(kLanes, weight(0, v) - weight(0, v + 1));
        for (int j = 1; j <= reach; ++j) {
            const int step = weight(j, v) - weight(j, v + 1);
            if (step != 0) {
                boxes[v].offsets.push_back(j * kLanes);
                boxes[v].steps.insert(boxes[v].steps.end(), kLanes, step);
            }
        }
    }
    return boxes;
}

// Sums for one output row: boxes[v] points at strip position 0 of the box sums B_v, each
// readable from reach positions before 0 to reach positions past positions, a whole number of
// blocks.
BLUR_VECTOR_CLONES
void convolveRow(const std::vector<BoxSteps> &steps, const float *const *boxes, int positions,
                 float *sums) {
    // Four named accumulators, not an array, so that they stay in registers.
    for (int start = 0; start < positions * kLanes; start += kBlock * kLanes) {
        Floats acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
        for (std::size_t v = 0; v < steps.size(); ++v) {
            const BoxSteps &row = steps[v];
            const float *line = boxes[v] + start;
            Floats centre, at0, at1, at2, at3;
            std::memcpy(&centre, row.centre.data(), sizeof centre);
            std::memcpy(&at0, line, sizeof at0);
            std::memcpy(&at1, line + kLanes, sizeof at1);
            std::memcpy(&at2, line + 2 * kLanes, sizeof at2);
            std::memcpy(&at3, line + 3 * kLanes, sizeof at3);
            acc0 += centre * at0;
            acc1 += centre * at1;
            acc2 += centre * at2;
            acc3 += centre * at3;
            const std::size_t taps = row.offsets.size();
            for (std::size_t t = 0; t < taps; ++t) {
                const float *right = line + row.offsets[t];
                const float *left = line - row.offsets[t];
                Floats weight, r0, r1, r2, r3, l0, l1, l2, l3;
                std::memcpy(&weight, row.steps.data() + t * kLanes, sizeof weight);
                std::memcpy(&r0, right, sizeof r0);
                std::memcpy(&r1, right + kLanes, sizeof r1);
                std::memcpy(&r2, right + 2 * kLanes, sizeof r2);
                std::memcpy(&r3, right + 3 * kLanes, sizeof r3);
                std::memcpy(&l0, left, sizeof l0);
                std::memcpy(&l1, left + kLanes, sizeof l1);
                std::memcpy(&l2, left + 2 * kLanes, sizeof l2);
                std::memcpy(&l3, left + 3 * kLanes, sizeof l3);
                acc0 += weight * (r0 + l0);
                acc1 += weight * (r1 + l1);
                acc2 += weight * (r2 + l2);
                acc3 += weight * (r3 + l3);
            }
        }
        std::memcpy(sums + start, &acc0, sizeof acc0);
        std::memcpy(sums + start + kLanes, &acc1, sizeof acc1);
        std::memcpy(sums + start + 2 * kLanes, &acc2, sizeof acc2);
        std::memcpy(sums + start + 3 * kLanes, &acc3, sizeof acc3);
    }
}

// The next box sum: inner + below + above; count is a whole number of vectors.
BLUR_VECTOR_CLONES
void growBox(const float *inner, const float *below, const float *above, int count, float *box) {
    for (int k = 0; k < count; k += kLanes) {
        Floats i, b, a;
        std::memcpy(&i, inner + k, sizeof i);
        std::memcpy(&b, below + k, sizeof b);
        std::memcpy(&a, above + k, sizeof a);
        const Floats total = i + b + a;
        std::memcpy(box + k, &total, sizeof total);
    }
}

}  // namespace

QImage gaussianBlur(const QImage &image, std::uint64_t radius) {
    const BlurKernel *kernel = BlurKernel::forRadius(radius);
    if (image.isNull() || kernel == nullptr) {
        return {};
    }
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = source.width();
    const int height = source.height();
    const auto reach = static_cast<int>(kernel->reach());
    const std::vector<BoxSteps> steps = kernelSteps(*kernel);

    // Strip positions of an output row, rounded up to whole blocks; a source row in float
    // carries reach positions more on each side, edge-extended where a strip meets the border.
    const int stripWidth = (width + kStrips - 1) / kStrips;
    const int positions = (stripWidth + kBlock - 1) / kBlock * kBlock;
    const int lineLength = (reach + positions + reach) * kLanes;
    const int margin = reach * kLanes;

    // Rows y − reach … y + reach in float, in a ring indexed by row modulo its length.
    const int ringRows = 2 * reach + 1;
    std::vector<float> ring(static_cast<std::size_t>(ringRows) * lineLength);
    auto ringRow = [&](int y) {
        return ring.data() + static_cast<std::size_t>((y + reach) % ringRows) * lineLength;
    };
    auto loadRow = [&](int y) {
        const uchar *pixels = source.constScanLine(std::clamp(y, 0, height - 1));
        float *line = ringRow(y);
        for (int position = -reach; position < positions + reach; ++position) {
            for (int strip = 0; strip < kStrips; ++strip) {
                const int x = std::clamp(strip * stripWidth + position, 0, width - 1);
                for (int c = 0; c < kChannels; ++c) {
                    *line++ = pixels[x * kChannels + c];
                }
            }
        }
    };
    for (int y = -reach; y < reach; ++y) {
        loadRow(y);
    }

    std::vector<float> boxRows(static_cast<std::size_t>(reach) * lineLength);
    std::vector<const float *> boxes(reach + 1);
    std::vector<float> sums(static_cast<std::size_t>(positions) * kLanes);
    const double inverse = 1.0 / kernel->divisor();
    // Rounds half up. sum + bias lies at least a quarter away from any multiple of the divisor,
    // far beyond the rounding error of the product in double, so its floor is exact.
    const double bias = 0.5 * kernel->divisor() + 0.25;
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        loadRow(y + reach);
        const float *inner = ringRow(y);
        boxes[0] = inner + margin;
        for (int v = 1; v <= reach; ++v) {
            float *box = boxRows.data() + static_cast<std::size_t>(v - 1) * lineLength;
            growBox(inner, ringRow(y - v), ringRow(y + v), lineLength, box);
            boxes[v] = box + margin;
            inner = box;
        }
        convolveRow(steps, boxes.data(), positions, sums.data());
        // The weights sum to the divisor, so a quotient never exceeds 255.
        uchar *out = result.scanLine(y);
        for (int strip = 0; strip < kStrips; ++strip) {
            const int first = strip * stripWidth;
            const int count = std::min(stripWidth, width - first);
            for (int position = 0; position < count; ++position) {
                const float *sum = sums.data() + position * kLanes + strip * kChannels;
                uchar *pixel = out + (first + position) * kChannels;
                for (int c = 0; c < kChannels; ++c) {
                    pixel[c] = static_cast<uchar>(std::floor((sum[c] + bias) * inverse));
                }
            }
        }
    }
    return result;
}
