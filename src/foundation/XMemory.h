#pragma once

#include <cstddef>

// Memory exhaustion ends the process: "out of memory..." on stderr, errno ENOMEM, abort.
[[noreturn]] void xAbortOutOfMemory();

// malloc and realloc that never return null.
void *xMalloc(size_t size);
void *xRealloc(void *block, size_t size);
