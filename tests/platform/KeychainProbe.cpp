// Saves one item through Keychain::shared() and reads it back, in a process of its own, so that
// a test can choose the environment the shared keychain starts in.
#include <cstdio>

#include "platform/Keychain.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERVICE ACCOUNT PASSWORD\n", argv[0]);
        return 2;
    }
    auto &keychain = platform::Keychain::shared();
    auto saved = keychain.save(argv[1], argv[2], argv[3]);
    if (!saved) {
        std::fprintf(stderr, "save: %s\n", saved.error().c_str());
        return 1;
    }
    auto read = keychain.read(argv[1], argv[2]);
    if (!read || read.value() != argv[3]) {
        std::fprintf(stderr, "read: %s\n", read ? "wrong value" : read.error().c_str());
        return 1;
    }
    return 0;
}
