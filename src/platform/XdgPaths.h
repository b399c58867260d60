#pragma once

#include <string>

namespace platform {

// The XDG base folders, read from the environment on each call. A variable that is unset, empty
// or relative is ignored, as the XDG base directory rules say, and the default under the home
// folder is used.
std::string xdgConfigHome();  // ~/.config
std::string xdgDataHome();    // ~/.local/share
std::string xdgCacheHome();   // ~/.cache

// Makes path and its missing parents with the given mode; true when it is a folder afterwards.
bool makeFolders(const std::string &path, unsigned mode);

}  // namespace platform
