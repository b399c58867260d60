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

}  // namespace engine
