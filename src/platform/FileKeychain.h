#pragma once

#include <mutex>
#include <string>

#include "platform/KeychainBackend.h"
#include "platform/PreferenceValue.h"

namespace platform {

// Generic passwords in a JSON file only the user can read (mode 0600, folder 0700), for desktops
// without a Secret Service: {"service": {"account": "password"}}. Every call reads the file and
// every change replaces it atomically, so nothing is cached in memory between calls.
class FileKeychain final : public KeychainBackend {
public:
    explicit FileKeychain(std::string path);

    Status save(std::string_view service, std::string_view account,
                std::string_view password) override;
    Result<std::optional<std::string>> read(std::string_view service,
                                            std::string_view account) override;
    Status remove(std::string_view service, std::string_view account) override;

private:
    // Sets *damaged when the file exists but does not parse.
    Result<PreferenceValues> load(bool *damaged = nullptr);
    Status store(const PreferenceValues &items);

    const std::string path_;
    std::mutex mutex_;  // serialises this process's read-modify-write cycles
};

}  // namespace platform
