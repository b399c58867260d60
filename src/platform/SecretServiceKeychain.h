#pragma once

#include <memory>

#include "platform/KeychainBackend.h"

namespace platform {

// Generic passwords in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret,
// in the default collection, with the attributes "service" and "account". The calls block until
// the service answers, which is why only Keychain's own thread makes them; a locked collection
// may make it ask the user to unlock it.
class SecretServiceKeychain final : public KeychainBackend {
public:
    // Fails when no Secret Service answers on the session bus.
    static Result<std::unique_ptr<SecretServiceKeychain>> connect();

    Status save(std::string_view service, std::string_view account,
                std::string_view password) override;
    Result<std::optional<std::string>> read(std::string_view service,
                                            std::string_view account) override;
    Status remove(std::string_view service, std::string_view account) override;

private:
    SecretServiceKeychain() = default;
};

}  // namespace platform
