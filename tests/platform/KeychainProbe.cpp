// Saves one item through Keychain::shared() and reads it back, in a process of its own, so that
// a test can choose the environment the shared keychain starts in. Says on stderr where the
// items are kept: "storage: file PATH" or "storage: secret service".
#include <cstdio>
#include <optional>
#include <string>

#include "platform/Keychain.h"
#include "platform/RunLoop.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERVICE ACCOUNT PASSWORD\n", argv[0]);
        return 2;
    }
    auto &keychain = platform::Keychain::shared();
    std::optional<int> status;
    keychain.save(argv[1], argv[2], argv[3], [](platform::Status saved) {
        if (!saved) {
            std::fprintf(stderr, "save: %s\n", saved.error().c_str());
        }
    });
    keychain.read(argv[1], argv[2], [&](platform::Result<std::optional<std::string>> read) {
        if (!read || read.value() != argv[3]) {
            std::fprintf(stderr, "read: %s\n", read ? "wrong value" : read.error().c_str());
            status = 1;
        }
    });
    keychain.storage([&](const platform::KeychainStorage &storage) {
        if (storage.kind == platform::KeychainStorage::Kind::File) {
            std::fprintf(stderr, "storage: file %s\n", storage.path.c_str());
        } else {
            std::fprintf(stderr, "storage: secret service\n");
        }
        status = status.value_or(0);
    });
    while (!status) {
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(100));
    }
    return *status;
}
