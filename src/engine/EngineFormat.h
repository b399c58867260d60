#pragma once

#include <cstddef>
#include <cstdint>

// The one PCM format the engine moves between decoder, ring buffer and output: 44100 Hz, two
// channels, signed 16-bit interleaved samples, handed on in 200 ms chunks.
namespace engine {

inline constexpr uint32_t kSampleRate = 44100;
inline constexpr uint32_t kChannels = 2;
inline constexpr size_t kBytesPerFrame = kChannels * sizeof(int16_t);
inline constexpr size_t kFramesPerChunk = kSampleRate / 5;
inline constexpr size_t kChunkBytes = kFramesPerChunk * kBytesPerFrame;
static_assert(kChunkBytes == 35280);

// What a source may claim. Damaged or hostile headers can claim rates near a gigahertz, and a
// resampler built for one takes seconds and gigabytes; no real audio lies outside these bounds.
inline constexpr int kMinSourceSampleRate = 1000;
inline constexpr int kMaxSourceSampleRate = 384000;
inline constexpr int kMaxSourceChannels = 16;

inline bool isPlausibleSource(int sampleRate, int channels) {
    return sampleRate >= kMinSourceSampleRate && sampleRate <= kMaxSourceSampleRate &&
           channels >= 1 && channels <= kMaxSourceChannels;
}

}  // namespace engine
