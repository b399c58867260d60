/*
 * Answers the XDG base folders from the environment, with defaults under the home folder, and
 * makes folder chains for callers.
 */
#include "platform/XdgPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

std::string homeFolder() {
    const char *home = std::getenv("HOME");
    if (home && *home) {
        return home;
    }
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

std::string xdgBase(const char *variable, const char *underHome) {
    const char *value = std::getenv(variable);
    if (value && value[0] == '/') {
        return value;
    }
    return homeFolder() + "/" + underHome;
}

}  // namespace

std::string xdgConfigHome() {
    return xdgBase("XDG_CONFIG_HOME", ".config");
}
std::string xdgDataHome() {
    return xdgBase("XDG_DATA_HOME", ".local/share");
}
std::string xdgCacheHome() {
    return xdgBase("XDG_CACHE_HOME", ".cache");
}

bool makeFolders(const std::string &path, unsigned mode) {
    // Starting the search at 1 skips a leading slash, so "/a/b" makes "/a" and then "/a/b".
    // Existing folders are passed over, and the mode applies only to folders made here.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) < 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    // EEXIST is also returned when a plain file is in the way, so this final check decides.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace platform
