#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "SongLibrary.h"

namespace station {

// Encodes mono samples at kSampleRate as a stereo constant-bit-rate MP3 file with FFmpeg's MP3
// encoder, the way a music service ships them: an ID3v2 tag with the song's title, artist and
// album, and an Info header with the encoder delay. Returns an error text, empty on success.
std::string writeMp3(const std::vector<float> &samples, int kbps, const Song &song,
                     const std::filesystem::path &path);

// The MP3 with its leading ID3v2 tag grown by `bytes` of padding, the way cover art delays the
// first frame; an MP3 without such a tag comes back unchanged.
std::string withId3Padding(std::string mp3, int64_t bytes);

}  // namespace station
