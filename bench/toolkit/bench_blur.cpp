// The artwork blur on a 500 × 500 picture at radius 16, against the plain two-dimensional
// convolution it must match.
#include "BlurReference.h"
#include "toolkit/BlurKernel.h"
#include "toolkit/GaussianBlur.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kSide = 500;
constexpr std::uint64_t kRadius = 16;

void BM_GaussianBlur(benchmark::State &state) {
    const QImage image = photoLikeImage(kSide, kSide);
    for (auto _ : state) {
        benchmark::DoNotOptimize(gaussianBlur(image, kRadius));
    }
}
BENCHMARK(BM_GaussianBlur)->Unit(benchmark::kMillisecond);

void BM_DirectConvolution(benchmark::State &state) {
    const QImage image = photoLikeImage(kSide, kSide);
    const BlurKernel &kernel = *BlurKernel::forRadius(kRadius);
    for (auto _ : state) {
        benchmark::DoNotOptimize(directBlur(image, kernel));
    }
}
BENCHMARK(BM_DirectConvolution)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
