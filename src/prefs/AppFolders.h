#pragma once

#include <string>

namespace prefs {

// The per-user folders of the program, made on first use if missing and kept for the life of the
// process. A folder that cannot be made is still answered; the callers' file operations report it.
//   application support: $XDG_DATA_HOME/Orvella (~/.local/share/Orvella); the channel catalog
//   caches: $XDG_CACHE_HOME/com.quillory.orvella (~/.cache/...); the track downloads
const std::string &applicationSupportFolder();
const std::string &cachesFolder();

// Fresh lookups behind the two above, reading the environment each time (platform/XdgPaths.h).
std::string computeApplicationSupportFolder();
std::string computeCachesFolder();

}  // namespace prefs
