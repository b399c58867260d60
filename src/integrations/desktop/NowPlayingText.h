#pragma once

#include <string>

namespace Douban {
class Track;
}

// "♫ title - artist", or "♫ " with whichever of the two the track has; empty when it has neither.
// The chat status and the share text both say it so.
std::string nowPlayingText(const Douban::Track &track);
