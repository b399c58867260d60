#include "foundation/XWakeEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/XMutex.h"

namespace {
[[noreturn]] void fail(const char *what) {
    perror(what);
    abort();
}
}  // namespace

// The eventfd exists from construction, so a signal sent before the first wait is kept rather
// than lost.
XWakeEvent::XWakeEvent() : fd_(eventfd(0, EFD_CLOEXEC)) {
    if (fd_ < 0) {
        fail("XWakeEvent: eventfd");
    }
}

XWakeEvent::~XWakeEvent() {
    if (close(fd_) != 0) {
        fail("XWakeEvent: close");
    }
}

void XWakeEvent::wait(XMutex &mutex) {
    mutex.unlock();
    uint64_t count;
    // Reading resets the counter: all signals so far are consumed by this one wake-up.
    if (read(fd_, &count, sizeof count) < 0 && errno != EINTR) {
        fail("XWakeEvent: read");
    }
    mutex.lock();
}

void XWakeEvent::signal() {
    const uint64_t one = 1;
    if (write(fd_, &one, sizeof one) < 0) {
        fail("XWakeEvent: write");
    }
}
