#pragma once

#include <vector>

#include "SongLibrary.h"

namespace station {

constexpr int kSampleRate = 44100;

// The song's sound as mono samples in -1 ... 1 at kSampleRate, exactly `seconds` long.
std::vector<float> synthesize(const Song &song);

}  // namespace station
