/*
 * Runs one non-blocking pass of the loop each time its fd turns readable, inside Qt's event loop.
 */
#include "ui/MainRunLoopNotifier.h"

#include <chrono>

namespace ui {

MainRunLoopNotifier::MainRunLoopNotifier(platform::RunLoop &loop, QObject *parent)
    : QObject(parent), loop_(loop), notifier_(loop.fd(), QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this,
            [this] { loop_.runOnce(std::chrono::milliseconds(0)); });
}

}  // namespace ui
