#include "toolkit/GaussianBlur.h"

#include "toolkit/BlurKernel.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The kernel w(u, v) is a function of u² + v², so it depends on |u| and |v| alone and is a sum
// of centred rectangles: w = Σ D(a, b) · [|u| ≤ a and |v| ≤ b], with the steps
// D(a, b) = w(a, b) − w(a + 1, b) − w(a, b + 1) + w(a + 1, b + 1) of its staircase. An output is
// then Σ D(a, b) · (sum of the source over the (2a + 1) × (2b + 1) rectangle around it). The
// weights change slowly, so most steps are zero: for radius 16 only 183 are not (against 1581
// non-zero weights), all of them −1, 1 or 2, so each output costs 183 rectangle sums and no
// multiplication but one per step value.
//
// Rectangle sums come from running sums: R along each source row, Q down the rows of R (Q(y)
// = R(…) + … + R(y)), and P_b = Q(y + b) − Q(y − b − 1), the running sums along the row of the
// vertical boxes of half-height b. The rectangle of half-width a is then
// P_b(x + a) − P_b(x − a − 1).
//
// Why it is exact: all of it is unsigned 32-bit integer arithmetic, which is arithmetic modulo
// 2^32, and the true result, at most 255 × 32767, lies below 2^32; so the result is the plain
// convolution's exactly, however large the running sums grow on the way.
//
// Only the non-zero part of the kernel (its reach, 22 for radius 16 against a half side of 54)
// is visited. A vector holds the four channels of one pixel from each of two strips of the row,
// strip g starting at pixel g × stripWidth: moving one pixel along the row is moving one whole
// vector, so loads are aligned and never straddle two cache lines.

namespace {

constexpr int kChannels = 4;
constexpr int kStrips = 2;
constexpr int kLanes = kChannels * kStrips;
// Vectors summed side by side, to keep the adders busy.
constexpr int kBlock = 4;

using Ints = std::uint32_t __attribute__((vector_size(kLanes * sizeof(std::uint32_t))));

#if defined(__x86_64__) && !defined(__clang__)
#define BLUR_VECTOR_CLONES \
    __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define BLUR_VECTOR_CLONES
#endif

// The staircase's rectangles, by half-height b and then by step value: each rectangle as the
// offsets, from P_b at an output's position, of its two running sums P_b(x + a) and
// P_b(x − a − 1).
struct Staircase {
    struct Rectangles {
        int step;               // index into steps
        std::vector<int> ends;  // end and start offset of each rectangle, in turn
    };
    std::vector<std::uint32_t> steps;  // a negative step wraps; arithmetic modulo 2^32 undoes it
    std::vector<std::vector<Rectangles>> boxes;  // by half-height b
};

Staircase kernelStaircase(const BlurKernel &kernel) {
    const auto half = static_cast<int>(kernel.size() / 2);
    const auto reach = static_cast<int>(kernel.reach());
    auto weight = [&](int column, int row) {
        return column > reach || row > reach ? 0 : kernel.weight(half + column, half + row);
    };
    Staircase staircase;
    staircase.boxes.resize(reach + 1);
    for (int b = 0; b <= reach; ++b) {
        for (int a = 0; a <= reach; ++a) {
            const auto step = static_cast<std::uint32_t>(weight(a, b) - weight(a + 1, b) -
                                                         weight(a, b + 1) + weight(a + 1, b + 1));
            if (step == 0) {
                continue;
            }
            const auto known = std::find(staircase.steps.begin(), staircase.steps.end(), step);
            const auto index = static_cast<int>(known - staircase.steps.begin());
            if (known == staircase.steps.end()) {
                staircase.steps.push_back(step);
            }
            std::vector<Staircase::Rectangles> &box = staircase.boxes[b];
            auto group = std::find_if(box.begin(), box.end(),
                                      [&](const auto &g) { return g.step == index; });
            if (group == box.end()) {
                group = box.insert(box.end(), Staircase::Rectangles{index, {}});
            }
            group->ends.push_back(a * kLanes);
            group->ends.push_back(-(a + 1) * kLanes);
        }
    }
    return staircase;
}

// Adds the rectangle sums of one half-height b to the row's sums by step value: stepSums holds
// one row of positions × kLanes per step value. prefix points at P_b of row position 0;
// positions is a whole number of blocks.
BLUR_VECTOR_CLONES
void addRectangles(const std::vector<Staircase::Rectangles> &box, const std::uint32_t *prefix,
                   int positions, std::uint32_t *stepSums) {
    const int rowLength = positions * kLanes;
    for (const Staircase::Rectangles &rectangles : box) {
        std::uint32_t *sums = stepSums + static_cast<std::size_t>(rectangles.step) * rowLength;
        const int *ends = rectangles.ends.data();
        const std::size_t count = rectangles.ends.size();
        for (int start = 0; start < rowLength; start += kBlock * kLanes) {
            const std::uint32_t *at = prefix + start;
            // Named sums, not an array, so that they stay in registers.
            Ints sum0, sum1, sum2, sum3;
            std::memcpy(&sum0, sums + start, sizeof sum0);
            std::memcpy(&sum1, sums + start + kLanes, sizeof sum1);
            std::memcpy(&sum2, sums + start + 2 * kLanes, sizeof sum2);
            std::memcpy(&sum3, sums + start + 3 * kLanes, sizeof sum3);
            for (std::size_t k = 0; k < count; k += 2) {
                const std::uint32_t *end = at + ends[k];
                const std::uint32_t *begin = at + ends[k + 1];
                Ints e0, e1, e2, e3, b0, b1, b2, b3;
                std::memcpy(&e0, end, sizeof e0);
                std::memcpy(&e1, end + kLanes, sizeof e1);
                std::memcpy(&e2, end + 2 * kLanes, sizeof e2);
                std::memcpy(&e3, end + 3 * kLanes, sizeof e3);
                std::memcpy(&b0, begin, sizeof b0);
                std::memcpy(&b1, begin + kLanes, sizeof b1);
                std::memcpy(&b2, begin + 2 * kLanes, sizeof b2);
                std::memcpy(&b3, begin + 3 * kLanes, sizeof b3);
                sum0 += e0 - b0;
                sum1 += e1 - b1;
                sum2 += e2 - b2;
                sum3 += e3 - b3;
            }
            std::memcpy(sums + start, &sum0, sizeof sum0);
            std::memcpy(sums + start + kLanes, &sum1, sizeof sum1);
            std::memcpy(sums + start + 2 * kLanes, &sum2, sizeof sum2);
            std::memcpy(sums + start + 3 * kLanes, &sum3, sizeof sum3);
        }
    }
}

// The convolution's sums: Σ step × (the sums of that step's rectangles); count is a whole
// number of vectors.
BLUR_VECTOR_CLONES
void weighSteps(const std::vector<std::uint32_t> &steps, const std::uint32_t *stepSums, int count,
                std::uint32_t *sums) {
    for (int k = 0; k < count; k += kLanes) {
        Ints total = {};
        for (std::size_t step = 0; step < steps.size(); ++step) {
            Ints part;
            std::memcpy(&part, stepSums + step * count + k, sizeof part);
            total += steps[step] * part;
        }
        std::memcpy(sums + k, &total, sizeof total);
    }
}

// Q of a source row: the previous row's Q (or nothing) plus R, the running sums along the row
// in the strip layout, from reach pixels before each strip's start (edge-extended), one zero
// vector first.
BLUR_VECTOR_CLONES
void runningSums(const uchar *pixels, int width, int stripWidth, int reach, int count,
                 const std::uint32_t *previous, std::uint32_t *line) {
    using Bytes = std::uint8_t __attribute__((vector_size(kLanes)));
    Ints running = {};
    std::memcpy(line, &running, sizeof running);
    for (int position = -reach; position < count - reach; ++position) {
        Bytes bytes;
        for (int strip = 0; strip < kStrips; ++strip) {
            const int x = std::clamp(strip * stripWidth + position, 0, width - 1);
            std::memcpy(reinterpret_cast<std::uint8_t *>(&bytes) + strip * kChannels,
                        pixels + x * kChannels, kChannels);
        }
        running += __builtin_convertvector(bytes, Ints);
        line += kLanes;
        Ints total = running;
        if (previous != nullptr) {
            previous += kLanes;
            Ints above;
            std::memcpy(&above, previous, sizeof above);
            total += above;
        }
        std::memcpy(line, &total, sizeof total);
    }
}

// P_b = Q(y + b) − Q(y − b − 1); count is a whole number of vectors.
BLUR_VECTOR_CLONES
void subtractRows(const std::uint32_t *minuend, const std::uint32_t *subtrahend, int count,
                  std::uint32_t *difference) {
    for (int k = 0; k < count; k += kLanes) {
        Ints m, s;
        std::memcpy(&m, minuend + k, sizeof m);
        std::memcpy(&s, subtrahend + k, sizeof s);
        const Ints d = m - s;
        std::memcpy(difference + k, &d, sizeof d);
    }
}

}  // namespace

QImage gaussianBlur(const QImage &image, std::uint64_t radius) {
    const BlurKernel *kernel = BlurKernel::forRadius(radius);
    if (image.isNull() || kernel == nullptr || image.width() > kMaxBlurSide ||
        image.height() > kMaxBlurSide) {
        return {};
    }
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = source.width();
    const int height = source.height();
    const auto reach = static_cast<int>(kernel->reach());

    // Strip positions of an output row, rounded up to whole blocks; a source row carries reach
    // positions more on each side, edge-extended where a strip meets the border.
    const int stripWidth = (width + kStrips - 1) / kStrips;
    const int positions = (stripWidth + kBlock - 1) / kBlock * kBlock;
    const int lineLength = (reach + positions + reach) * kLanes;
    const int prefixLength = lineLength + kLanes;
    const Staircase staircase = kernelStaircase(*kernel);

    // Q of the source rows y − reach − 1 … y + reach, in a ring indexed by row modulo its length.
    const int ringRows = 2 * reach + 2;
    std::vector<std::uint32_t> ring(static_cast<std::size_t>(ringRows) * prefixLength);
    auto ringRow = [&](int y) {
        return ring.data() + static_cast<std::size_t>((y + ringRows) % ringRows) * prefixLength;
    };
    auto loadRow = [&](int y, const std::uint32_t *previous) {
        runningSums(source.constScanLine(std::clamp(y, 0, height - 1)), width, stripWidth, reach,
                    positions + 2 * reach, previous, ringRow(y));
    };
    loadRow(-reach - 1, nullptr);
    for (int y = -reach; y < reach; ++y) {
        loadRow(y, ringRow(y - 1));
    }

    // P_b of the output row for one b at a time, so that it is still in the first-level cache
    // when its rectangles are summed; and those sums by step value.
    std::vector<std::uint32_t> prefix(prefixLength);
    // P_b(x) of row position 0 sits after the leading zero and the reach positions of extension.
    const std::uint32_t *prefixAtZero = prefix.data() + (reach + 1) * kLanes;
    const std::size_t rowLength = static_cast<std::size_t>(positions) * kLanes;
    std::vector<std::uint32_t> stepSums(staircase.steps.size() * rowLength);
    std::vector<std::uint32_t> sums(rowLength);

    // Rounds half up: (sum + divisor / 2) / divisor, the division done as a multiplication by
    // ⌈2^40 / divisor⌉ and a shift. That is exact while numerator × divisor < 2^40: the
    // numerator is below 256 × divisor, and the divisor (about 32767) below 2^16.
    const auto divisor = static_cast<std::uint64_t>(kernel->divisor());
    const std::uint64_t reciprocal = ((std::uint64_t{1} << 40) + divisor - 1) / divisor;
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        loadRow(y + reach, ringRow(y + reach - 1));
        std::fill(stepSums.begin(), stepSums.end(), 0);
        for (int b = 0; b <= reach; ++b) {
            subtractRows(ringRow(y + b), ringRow(y - b - 1), prefixLength, prefix.data());
            addRectangles(staircase.boxes[b], prefixAtZero, positions, stepSums.data());
        }
        weighSteps(staircase.steps, stepSums.data(), static_cast<int>(rowLength), sums.data());
        // The weights sum to the divisor, so a quotient never exceeds 255.
        uchar *out = result.scanLine(y);
        for (int strip = 0; strip < kStrips; ++strip) {
            const int first = strip * stripWidth;
            const int count = std::min(stripWidth, width - first);
            for (int position = 0; position < count; ++position) {
                const std::uint32_t *sum = sums.data() + position * kLanes + strip * kChannels;
                uchar *pixel = out + (first + position) * kChannels;
                for (int c = 0; c < kChannels; ++c) {
                    const auto numerator = static_cast<std::uint64_t>(sum[c]) + divisor / 2;
                    pixel[c] = static_cast<uchar>((numerator * reciprocal) >> 40);
                }
            }
        }
    }
    return result;
}
