// Costs on the sound server's thread: one analysis pass of the meter tap, and one render step.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/AudioOutput.h"
#include "engine/MeterTap.h"

namespace {

uint64_t gTicks = 0;
// Every feed is a tenth of a second after the last, so each one makes a full pass.
uint64_t advancingClock() {
    return gTicks += 100'000'000;
}

std::vector<int16_t> music(size_t samples) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) {
        pcm[i] = static_cast<int16_t>(9000.0 * std::sin(0.031 * i) + 5000.0 * std::sin(0.47 * i));
    }
    return pcm;
}

void BM_MeterTapAnalysisPass(benchmark::State &state) {
    engine::MeterTap tap(advancingClock);
    tap.setEnabled(true);
    const std::vector<int16_t> pcm = music(2048);
    for (auto _ : state) {
        tap.feed(pcm.data(), pcm.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MeterTapAnalysisPass);

// One render request together with the write that refilled the ring; the meter is on but gated
// as in real use.
void BM_RenderStepWithData(benchmark::State &state) {
    std::atomic<bool> silent{false};
    engine::MeterTap tap;
    tap.setEnabled(true);
    engine::AudioOutput output(200, &silent, &tap, "unix:/nonexistent/orvella-bench");
    const size_t request = static_cast<size_t>(state.range(0));
    const std::vector<int16_t> pcm = music(request / 2);
    std::vector<uint8_t> out(request);
    for (auto _ : state) {
        output.write(reinterpret_cast<const uint8_t *>(pcm.data()), request);
        output.render(out.data(), request);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request));
}
// The server's smallest request here (12.5 ms) and its granted target length (37.5 ms).
BENCHMARK(BM_RenderStepWithData)->Arg(551 * 4)->Arg(1654 * 4);

void BM_RenderStepUnderrun(benchmark::State &state) {
    std::atomic<bool> silent{false};
    engine::MeterTap tap;
    engine::AudioOutput output(200, &silent, &tap, "unix:/nonexistent/orvella-bench");
    std::vector<uint8_t> out(6616);
    for (auto _ : state) {
        output.render(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RenderStepUnderrun);

}  // namespace

BENCHMARK_MAIN();
