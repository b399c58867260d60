#pragma once

#include <string>
#include <string_view>

namespace platform {

// The path of one of the program's bundled resources (the catalog, interface images): share/orvella
// beside the running executable's bin/, so a build tree, an install prefix and the Debian package
// all find theirs; else the install prefix the build was configured for.
std::string bundleResourcePath(std::string_view name);

}  // namespace platform
