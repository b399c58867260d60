#include "ui/DesktopApplication.h"

#include <QApplication>
#include <QTimer>

#include "douban/DoubanClient.h"
#include "engine/PlaybackHost.h"
#include "platform/RunLoop.h"
#include "ui/MainRunLoopNotifier.h"
#include "ui/OVAppDelegate.h"

namespace ui {

int runDesktopApplication(char *program, const std::vector<std::string> &requests,
                          DesktopHooks &hooks) {
    // X11 (XWayland on a Wayland session) where there is one: the windows place themselves at
    // absolute positions, which native Wayland leaves to the compositor.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // Qt reads no options of ours.
    int argc = 1;
    char *argv[] = {program, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvella"));
    QApplication::setDesktopFileName(QStringLiteral("orvella"));
    // The tray item and the panel stay when a dialog closes.
    QApplication::setQuitOnLastWindowClosed(false);

    MainRunLoopNotifier loop(platform::RunLoop::main());
    OVAppDelegate delegate(*engine::PlaybackHost::shared(), *DoubanClient::shared());
    QTimer::singleShot(0, &delegate, [&delegate, &requests] {
        delegate.applicationDidFinishLaunching();
        for (const std::string &request : requests) {
            delegate.handleRequest(request);
        }
    });
    hooks.requests = [&delegate](const std::string &request) { delegate.handleRequest(request); };
    hooks.quit = [&delegate] { delegate.quit(); };
    const int status = QApplication::exec();
    hooks = {};
    return status;
}

}  // namespace ui
