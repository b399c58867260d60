#pragma once

#include <fftw3.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "foundation/XMutex.h"

namespace engine {

// Turns the audio being played into ten band levels in [0, 1] for the meter visualizer. The audio
// output feeds it every rendered buffer on the sound server's thread; at most ten times a second it
// analyses the first 512 stereo frames of a buffer. Every operation takes the tap's own lock, which
// comes after the output's lock.
class MeterTap {
public:
    static constexpr size_t kBandCount = 10;
    using Levels = std::array<float, kBandCount>;
    // Nanoseconds of a monotonic clock; tests pass their own.
    using Clock = uint64_t (*)();

    static uint64_t monotonicNanoseconds();

    explicit MeterTap(Clock clock = monotonicNanoseconds);
    ~MeterTap();
    MeterTap(const MeterTap &) = delete;
    MeterTap &operator=(const MeterTap &) = delete;

    // Render thread. count is in 16-bit samples of interleaved stereo. Allocates nothing.
    void feed(const int16_t *samples, size_t count);
    // The output calls this when it stops, flushes or runs dry.
    void reset();
    void setEnabled(bool enabled);
    Levels copyLevels() const;

private:
    static constexpr size_t kSampleCount = 1024;
    static constexpr size_t kFftSize = kSampleCount / 2;
    static constexpr uint64_t kIntervalNanoseconds = 100'000'000;

    void analyse(const int16_t *samples);
    void analyseChannel(float *channel, Levels &bands);

    const Clock clock_;  // immutable after construction

    mutable XMutex lock_;
    // Everything below is guarded by lock_. The buffers and the plan are made once, so a pass
    // allocates nothing.
    std::array<int16_t, kSampleCount> padded_{};
    std::array<float, kFftSize> window_{};
    float *fftIn_ = nullptr;           // kFftSize floats, fftwf_malloc'ed for FFTW's alignment
    fftwf_complex *fftOut_ = nullptr;  // kFftSize / 2 + 1 bins
    fftwf_plan plan_ = nullptr;
    std::array<float, kFftSize> left_{};
    std::array<float, kFftSize> right_{};
    Levels leftBands_{};
    Levels rightBands_{};
    Levels levels_{};
    uint64_t lastPass_ = 0;
    bool enabled_ = false;
};

}  // namespace engine
