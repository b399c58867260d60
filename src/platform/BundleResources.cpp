/*
 * Looks for a resource in share/orvella one level above the folder of the running executable,
 * found through /proc/self/exe; otherwise it builds the path under ORVELLA_INSTALLED_RESOURCES.
 */
#include "platform/BundleResources.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string bundleResourcePath(std::string_view name) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // For example, /usr/bin/orvella gives /usr/share/orvella/name.
        const auto beside = program.parent_path().parent_path() / "share/orvella" / name;
        if (std::filesystem::exists(beside, error)) {
            return beside.string();
        }
    }
    return (std::filesystem::path(ORVELLA_INSTALLED_RESOURCES) / name).string();
}

}  // namespace platform
