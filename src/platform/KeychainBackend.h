#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

// What a store of generic passwords must provide. Items are found by service and account name.
// Implementations are safe to call from any thread.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // Adds the item or replaces its password.
    virtual Status save(std::string_view service, std::string_view account,
                        std::string_view password) = 0;
    // No value (and no error) when there is no such item.
    virtual Result<std::optional<std::string>> read(std::string_view service,
                                                    std::string_view account) = 0;
    // Removing an item that does not exist succeeds.
    virtual Status remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace platform
