#include "foundation/XAtomic.h"

#include <unistd.h>

bool xIsMultiProcessor() {
    static const bool multiProcessor = sysconf(_SC_NPROCESSORS_ONLN) >= 2;
    return multiProcessor;
}

namespace {
// Reads the flag during static initialisation, before any thread can contend for a lock.
[[maybe_unused]] const bool gReadAtStartUp = xIsMultiProcessor();
}  // namespace
