/*
 * Allocation wrappers that end the process through xAbortOutOfMemory instead of returning null. A
 * zero size is requested as one byte, so a null result can only mean failure.
 */
#include "foundation/XMemory.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>

void xAbortOutOfMemory() {
    static const char message[] = "out of memory...\n";
    // write(2) rather than stdio: the heap may be what ran out.
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    errno = ENOMEM;
    abort();
}

void *xMalloc(size_t size) {
    void *block = malloc(size ? size : 1);
    if (!block) {
        xAbortOutOfMemory();
    }
    return block;
}

void *xRealloc(void *block, size_t size) {
    void *grown = realloc(block, size ? size : 1);
    if (!grown) {
        xAbortOutOfMemory();
    }
    return grown;
}
