/*
 * Turns interleaved 16-bit stereo into ten meter levels. feed lets at most one pass through per
 * 100 ms, under lock_, and pads short buffers. analyse splits the first 512 frames into left and
 * right floats. analyseChannel windows one channel, runs the FFTW plan built in the constructor,
 * turns the lowest quarter of the spectrum into scaled log power and picks ten bins. analyse then
 * averages the two channels into levels_, which copyLevels reads under the same lock.
 */
#include "engine/MeterTap.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

namespace engine {

namespace {

constexpr float kSampleScale = 32767.0f;
constexpr float kDbScale = 0.0625f;
constexpr float kDbOffset = 0.25f;
constexpr size_t kFirstBandBin = 1;

// FFTW's planner keeps global state that is not thread-safe; only fftwf_execute is.
std::mutex &plannerMutex() {
    // A function-local static is built once, thread-safely, on first use, so every MeterTap's
    // constructor and destructor share one planner lock whatever thread they run on.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

uint64_t MeterTap::monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

MeterTap::MeterTap(Clock clock) : clock_(clock) {
    // A periodic Hamming window (divided by kFftSize, not kFftSize - 1), applied on every pass to
    // damp the leakage of a block cut out of continuous audio.
    for (size_t n = 0; n < kFftSize; ++n) {
        window_[n] = static_cast<float>(
            0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / kFftSize));
    }
    std::lock_guard planner(plannerMutex());
    fftIn_ = fftwf_alloc_real(kFftSize);
    fftOut_ = fftwf_alloc_complex(kFftSize / 2 + 1);
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kFftSize), fftIn_, fftOut_, FFTW_ESTIMATE);
}

MeterTap::~MeterTap() {
    std::lock_guard planner(plannerMutex());
    fftwf_destroy_plan(plan_);
    fftwf_free(fftOut_);
    fftwf_free(fftIn_);
}

void MeterTap::feed(const int16_t *samples, size_t count) {
    if (samples == nullptr || count == 0) {
        return;
    }
    XMutexLocker locker(lock_);
    if (!enabled_) {
        return;
    }
    const uint64_t now = clock_();
    // lastPass_ starts at 0, so the first pass needs a clock reading of at least 100 ms. A buffer
    // turned away leaves levels_ as the last pass set them.
    if (now - lastPass_ < kIntervalNanoseconds) {
        return;
    }
    lastPass_ = now;
    // analyse always reads kSampleCount samples (512 frames). A shorter buffer of, say, 600
    // samples is copied and zero-filled from sample 600 on, so its last 212 frames count as
    // silence.
    if (count < kSampleCount) {
        std::memcpy(padded_.data(), samples, count * sizeof(int16_t));
        std::fill(padded_.begin() + static_cast<ptrdiff_t>(count), padded_.end(), int16_t{0});
        analyse(padded_.data());
    } else {
        analyse(samples);
    }
}

void MeterTap::analyse(const int16_t *samples) {
    for (size_t i = 0; i < kFftSize; ++i) {
        left_[i] = static_cast<float>(samples[2 * i]) / kSampleScale;
        right_[i] = static_cast<float>(samples[2 * i + 1]) / kSampleScale;
    }
    analyseChannel(left_.data(), leftBands_);
    analyseChannel(right_.data(), rightBands_);
    for (size_t j = 0; j < kBandCount; ++j) {
        // A silent bin is minus infinity here and clips to 0.
        levels_[j] = std::clamp((leftBands_[j] + rightBands_[j]) / 2.0f, 0.0f, 1.0f);
    }
}

void MeterTap::analyseChannel(float *channel, Levels &bands) {
    for (size_t i = 0; i < kFftSize; ++i) {
        fftIn_[i] = channel[i] * window_[i];
    }
    fftwf_execute(plan_);
    // FFTW's r2c output is the unnormalised DFT itself, so |X_k| needs no halving.
    constexpr size_t kLogBins = kFftSize / 4;
    // With kFftSize 512, kLogBins is 128 and kStride is (128 - 1) / 10 = 12. The bands read bins
    // 1, 13, 25 … 109, each band one bin rather than an average.
    constexpr size_t kStride = (kLogBins - 1) / kBandCount;
    // channel serves as scratch here. Its samples are already windowed into fftIn_, so overwriting
    // its first kLogBins entries with log power loses nothing.
    for (size_t k = 0; k < kLogBins; ++k) {
        const float re = fftOut_[k][0];
        const float im = fftOut_[k][1];
        // log10(|X_k|²): -40 dB maps to 0.0 and +120 dB to 1.0 below.
        channel[k] = std::log10(re * re + im * im) * kDbScale + kDbOffset;
    }
    for (size_t j = 0; j < kBandCount; ++j) {
        bands[j] = channel[kFirstBandBin + kStride * j];
    }
}

void MeterTap::reset() {
    XMutexLocker locker(lock_);
    // Only the levels drop; enabled_ and lastPass_ stay, so the next pass still waits out the
    // interval.
    levels_.fill(0.0f);
}

void MeterTap::setEnabled(bool enabled) {
    XMutexLocker locker(lock_);
    enabled_ = enabled;
}

MeterTap::Levels MeterTap::copyLevels() const {
    XMutexLocker locker(lock_);
    return levels_;
}

}  // namespace engine
