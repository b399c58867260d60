// The render step runs on the sound server's real-time thread: it must never reach the heap.
// Every global operator new of this test program is counted per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "engine/AudioOutput.h"
#include "engine/EngineFormat.h"
#include "engine/MeterTap.h"

namespace {
thread_local size_t tAllocations = 0;
}

// Kept out of line: where GCC inlines one of the pair, it reports the malloc and free inside as
// mismatched with the built-in new and delete.
[[gnu::noinline]] void *operator new(size_t size) {
    ++tAllocations;
    if (void *p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void *p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void *p, size_t) noexcept {
    std::free(p);
}

namespace engine {
namespace {

uint64_t gTicks = 0;
// Every feed sees a tenth of a second pass, so every render makes a full analysis.
uint64_t advancingClock() {
    return gTicks += 100'000'000;
}

TEST(RenderAllocationTest, RenderingAndAnalysingMakeNoHeapAllocation) {
    std::atomic<bool> silent{false};
    MeterTap tap(advancingClock);
    tap.setEnabled(true);
    // No server at this address: nothing but this thread renders while the ring is not full.
    AudioOutput output(200, &silent, &tap, "unix:/nonexistent/orvella-render-test");
    std::vector<uint8_t> pcm(kChunkBytes - kBytesPerFrame, 0x35);
    output.write(pcm.data(), pcm.size());
    std::vector<uint8_t> out(8192);
    const std::vector<int16_t> samples(2048, 1000);

    const size_t before = tAllocations;
    for (size_t size : {4096, 8192, 4096, 8192, 8192, 8192, 8192}) {
        output.render(out.data(), size);  // data while it lasts, then underruns
    }
    tap.feed(samples.data(), 400);
    tap.feed(samples.data(), samples.size());
    EXPECT_EQ(tAllocations - before, 0u);
    EXPECT_TRUE(silent);
    // The counter does see this thread's allocations.
    auto probe = std::make_unique<int>(1);
    EXPECT_GT(tAllocations - before, 0u);
}

}  // namespace
}  // namespace engine
