#include "platform/Keychain.h"

#include <cstdio>

#include "platform/BundleInfo.h"
#include "platform/FileKeychain.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/XdgPaths.h"

namespace platform {

Keychain::Keychain(std::unique_ptr<KeychainBackend> backend) : backend_(std::move(backend)) {}

Keychain &Keychain::shared() {
    static Keychain *keychain = [] {  // lives as long as the process
        auto secretService = SecretServiceKeychain::connect();
        if (secretService) {
            return new Keychain(std::move(secretService).value());
        }
        std::string path = xdgDataHome() + "/" + std::string(bundle::kName) + "/keychain.json";
        std::fprintf(stderr, "%s: %s; passwords are kept in %s, readable only by you.\n",
                     std::string(bundle::kName).c_str(), secretService.error().c_str(),
                     path.c_str());
        return new Keychain(std::make_unique<FileKeychain>(path));
    }();
    return *keychain;
}

}  // namespace platform
