#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/KeychainBackend.h"

namespace platform {

// Generic passwords by service and account name. Errors come back to the caller, which decides
// whether the failure matters. Any thread.
class Keychain {
public:
    // The user's keychain: the Secret Service when one answers at first use; otherwise (a bare
    // window manager) a file only the user can read, $XDG_DATA_HOME/Orvella/keychain.json, which
    // is said once on stderr.
    static Keychain &shared();

    explicit Keychain(std::unique_ptr<KeychainBackend> backend);

    // Adds the item or replaces its password.
    Status save(std::string_view service, std::string_view account, std::string_view password) {
        return backend_->save(service, account, password);
    }
    // No value (and no error) when there is no such item.
    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) {
        return backend_->read(service, account);
    }
    // Removing an item that does not exist succeeds.
    Status remove(std::string_view service, std::string_view account) {
        return backend_->remove(service, account);
    }

private:
    const std::unique_ptr<KeychainBackend> backend_;  // immutable after construction
};

}  // namespace platform
