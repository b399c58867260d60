#include "prefs/AppFolders.h"

#include "platform/BundleInfo.h"
#include "platform/XdgPaths.h"

namespace prefs {

namespace {

std::string madeFolder(std::string path) {
    // A failed creation is ignored here; whoever uses the folder reports its own failure.
    platform::makeFolders(path, 0755);
    return path;
}

}  // namespace

std::string computeApplicationSupportFolder() {
    return madeFolder(platform::xdgDataHome() + "/" + std::string(platform::bundle::kName));
}

std::string computeCachesFolder() {
    return madeFolder(platform::xdgCacheHome() + "/" + std::string(platform::bundle::kIdentifier));
}

const std::string &applicationSupportFolder() {
    static const std::string folder = computeApplicationSupportFolder();
    return folder;
}

const std::string &cachesFolder() {
    static const std::string folder = computeCachesFolder();
    return folder;
}

}  // namespace prefs
