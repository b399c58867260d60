#pragma once

#include <optional>
#include <string>

#include "platform/Keychain.h"
#include "support/MainLoop.h"

namespace testsupport {

// A keychain call made and waited for on the main loop, for tests that check what a keychain
// holds. Calls run in order, so a read sees every call made before it.
inline platform::Result<std::optional<std::string>> readNow(platform::Keychain &keychain,
                                                            const std::string &service,
                                                            const std::string &account) {
    std::optional<platform::Result<std::optional<std::string>>> result;
    keychain.read(service, account, [&](platform::Result<std::optional<std::string>> value) {
        result.emplace(std::move(value));
    });
    if (!runMainUntil([&] { return result.has_value(); })) {
        return platform::Error{"the keychain did not answer"};
    }
    return std::move(*result);
}

inline platform::Status saveNow(platform::Keychain &keychain, const std::string &service,
                                const std::string &account, const std::string &password) {
    std::optional<platform::Status> result;
    keychain.save(service, account, password,
                  [&](platform::Status status) { result.emplace(std::move(status)); });
    if (!runMainUntil([&] { return result.has_value(); })) {
        return platform::Error{"the keychain did not answer"};
    }
    return std::move(*result);
}

}  // namespace testsupport
