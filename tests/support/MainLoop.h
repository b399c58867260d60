#pragma once

#include <chrono>
#include <functional>

#include "platform/RunLoop.h"

namespace testsupport {

// Runs the main loop until done() holds; false when limit passes first, so a lost completion
// fails the test instead of hanging it.
inline bool runMainUntil(const std::function<bool()> &done,
                         std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs the main loop for a while, to let anything that should not arrive show up.
inline void runMainFor(std::chrono::milliseconds duration) {
    runMainUntil([] { return false; }, duration);
}

}  // namespace testsupport
