#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "platform/RunLoop.h"

namespace ui {

// Serves a platform::RunLoop from Qt's event loop on the same thread: whenever the loop has work
// its epoll fd is readable, and each notification handles one bounded batch, so Qt's own events
// (a menu's nested loop included) keep flowing between batches.
//
// Main thread; the loop outlives this object.
class MainRunLoopNotifier : public QObject {
public:
    explicit MainRunLoopNotifier(platform::RunLoop &loop, QObject *parent = nullptr);

private:
    platform::RunLoop &loop_;
    QSocketNotifier notifier_;
};

}  // namespace ui
