/*
 * Tests MeterTap against a double-precision reference of its ten band levels, with an injected
 * clock so the pass gate can be stepped by hand. Each fixture test starts with the tap enabled and
 * the fake clock at ten seconds. feedAt sets the clock and then feeds, so the offsets passed to it
 * add up across calls. Inputs are seeded noise, which repeats exactly from run to run, and a
 * full-scale sine whose energy lies in a single band.
 */
#include "engine/MeterTap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace engine {
namespace {

// The time that fakeClock reports, in nanoseconds; tests set it before each feed.
uint64_t gNow = 0;
uint64_t fakeClock() {
    return gNow;
}
constexpr uint64_t kSecond = 1'000'000'000;

// The band levels from their definition, in double precision: Hamming window, |X_k| of the
// unnormalised 512-point DFT of each channel, 10 · log10 of the power mapped so that -40 dB is 0
// and +120 dB is 1, bins 1 + 12j, the channels averaged and clipped.
MeterTap::Levels referenceLevels(const std::vector<int16_t> &interleaved) {
    // Interleaved stereo, so 1024 samples are 512 frames, one DFT length; resize pads with zeros
    // or cuts to that size.
    std::vector<int16_t> samples(interleaved);
    samples.resize(1024, 0);
    MeterTap::Levels levels{};
    double bands[2][10];
    for (int channel = 0; channel < 2; ++channel) {
        for (size_t j = 0; j < 10; ++j) {
            const size_t k = 1 + 12 * j;
            std::complex<double> sum;
            for (size_t n = 0; n < 512; ++n) {
                // The periodic Hamming form, which divides by 512 rather than 511.
                const double w = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * n / 512.0);
                const double x = samples[2 * n + channel] / 32767.0 * w;
                sum += x * std::polar(1.0, -2.0 * std::numbers::pi * k * n / 512.0);
            }
            // (10 · log10 P + 40) / 160 folds into log10 P / 16 + 0.25. A power of 1e-4 (-40 dB)
            // gives 0, and 1e12 (+120 dB) gives 1.
            bands[channel][j] = std::log10(std::norm(sum)) * 0.0625 + 0.25;
        }
    }
    for (size_t j = 0; j < 10; ++j) {
        levels[j] = static_cast<float>(std::clamp((bands[0][j] + bands[1][j]) / 2.0, 0.0, 1.0));
    }
    return levels;
}

std::vector<int16_t> noise(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    std::vector<int16_t> samples(count);
    for (auto &s : samples) {
        s = static_cast<int16_t>(sample(random));
    }
    return samples;
}

// A full-scale sine at bin 13's frequency (13 · 44100 / 512 Hz), with a phase per channel.
std::vector<int16_t> binThirteenSine(double leftPhase, double rightPhase) {
    std::vector<int16_t> samples(1024);
    for (size_t n = 0; n < 512; ++n) {
        // Thirteen whole cycles in 512 frames put the tone on bin 13, which is band 1, since the
        // bands use bins 1 + 12j.
        const double angle = 2.0 * std::numbers::pi * 13.0 * n / 512.0;
        samples[2 * n] = static_cast<int16_t>(std::lround(32767.0 * std::sin(angle + leftPhase)));
        samples[2 * n + 1] =
            static_cast<int16_t>(std::lround(32767.0 * std::sin(angle + rightPhase)));
    }
    return samples;
}

void expectLevelsNear(const MeterTap::Levels &actual, const MeterTap::Levels &expected) {
    for (size_t j = 0; j < MeterTap::kBandCount; ++j) {
        EXPECT_NEAR(actual[j], expected[j], 2e-4) << "band " << j;
    }
}

class MeterTapTest : public ::testing::Test {
protected:
    MeterTapTest() {
        gNow = 10 * kSecond;
        tap.setEnabled(true);
    }
    void feedAt(uint64_t now, const std::vector<int16_t> &samples) {
        gNow = now;
        tap.feed(samples.data(), samples.size());
    }
    MeterTap tap{fakeClock};
};

TEST_F(MeterTapTest, AnalysesTheFirst1024SamplesZeroPaddingShortBuffers) {
    struct Case {
        const char *name;
        size_t count;
    };
    for (const Case &c : {Case{"short buffer, zero padded", 400}, Case{"exactly one pass", 1024},
                          Case{"long buffer, tail ignored", 2048}}) {
        SCOPED_TRACE(c.name);
        // Seeded by its count, so each case feeds different noise; the extra second on the clock
        // lets every case pass the gate.
        const std::vector<int16_t> samples = noise(c.count, static_cast<unsigned>(c.count));
        gNow += kSecond;
        tap.feed(samples.data(), samples.size());
        const std::vector<int16_t> analysed(samples.begin(),
                                            samples.begin() + std::min<size_t>(c.count, 1024));
        expectLevelsNear(tap.copyLevels(), referenceLevels(analysed));
    }
}

TEST_F(MeterTapTest, DigitalSilenceGivesZeroLevels) {
    feedAt(gNow, noise(1024, 1));
    feedAt(gNow + kSecond, std::vector<int16_t>(1024, 0));
    EXPECT_EQ(tap.copyLevels(), MeterTap::Levels{});
}

TEST_F(MeterTapTest, FullScaleSineAtBinThirteenStandsOutAlikeInEitherChannel) {
    // |X_13| of a unit sine under the Hamming window is 0.54 · 512 / 2.
    const float expected = static_cast<float>(std::log10(138.24 * 138.24) * 0.0625 + 0.25);
    for (double rightPhase : {0.0, std::numbers::pi / 3.0, std::numbers::pi}) {
        SCOPED_TRACE(rightPhase);
        feedAt(gNow + kSecond, binThirteenSine(0.0, rightPhase));
        const MeterTap::Levels levels = tap.copyLevels();
        EXPECT_NEAR(levels[1], expected, 1e-3);
        for (size_t j = 0; j < MeterTap::kBandCount; ++j) {
            if (j != 1) {
                // A quarter in level units is 40 dB, so every other band must sit at least that
                // far below band 1.
                EXPECT_LT(levels[j], levels[1] - 0.25f) << "band " << j;
            }
        }
    }
}

TEST_F(MeterTapTest, PassesAtMostEveryTenthOfASecond) {
    const std::vector<int16_t> first = noise(1024, 7);
    const std::vector<int16_t> second = noise(1024, 8);
    feedAt(gNow, first);
    // 50 ms after the pass is inside the gate, so the levels stay those of the first buffer.
    feedAt(gNow + 50'000'000, second);
    expectLevelsNear(tap.copyLevels(), referenceLevels(first));
    // gNow is already 50 ms on, so this feed lands 100 ms after the pass and is analysed.
    feedAt(gNow + 50'000'000, second);
    expectLevelsNear(tap.copyLevels(), referenceLevels(second));
}

TEST_F(MeterTapTest, ResetZeroesTheLevelsUntilTheNextPass) {
    const std::vector<int16_t> samples = noise(1024, 3);
    feedAt(gNow, samples);
    tap.reset();
    EXPECT_EQ(tap.copyLevels(), MeterTap::Levels{});
    // Reset zeroes the levels but keeps the time of the last pass, so 10 ms later the gate is
    // still shut.
    feedAt(gNow + 10'000'000, samples);  // inside the gate: no pass
    EXPECT_EQ(tap.copyLevels(), MeterTap::Levels{});
    feedAt(gNow + kSecond, samples);
    expectLevelsNear(tap.copyLevels(), referenceLevels(samples));
}

TEST_F(MeterTapTest, FeedChangesNothingWhileDisabledOrEmpty) {
    const std::vector<int16_t> kept = noise(1024, 4);
    feedAt(gNow, kept);
    const std::vector<int16_t> other = noise(1024, 5);
    tap.setEnabled(false);
    feedAt(gNow + kSecond, other);
    expectLevelsNear(tap.copyLevels(), referenceLevels(kept));

    tap.setEnabled(true);
    gNow += kSecond;
    // With the clock a second on, a null buffer and an empty buffer are both ignored.
    tap.feed(nullptr, 1024);
    tap.feed(other.data(), 0);
    expectLevelsNear(tap.copyLevels(), referenceLevels(kept));
    // Neither consumed the gate: the next buffer is analysed.
    tap.feed(other.data(), other.size());
    expectLevelsNear(tap.copyLevels(), referenceLevels(other));
}

TEST(MeterTapClockTest, StartsDisabledWithZeroLevelsOnTheMonotonicClock) {
    // Constructed with no clock passed; it starts disabled, so this first feed leaves zero levels.
    MeterTap tap;
    const std::vector<int16_t> samples = noise(1024, 6);
    tap.feed(samples.data(), samples.size());
    EXPECT_EQ(tap.copyLevels(), MeterTap::Levels{});
    tap.setEnabled(true);
    tap.feed(samples.data(), samples.size());
    expectLevelsNear(tap.copyLevels(), referenceLevels(samples));
}

}  // namespace
}  // namespace engine
