#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ui {

// What the process entry's main thread hands the desktop application while it runs: `requests`
// is set to take the requests later orvella processes hand over, `quit` to end the application;
// both are cleared before it returns.
struct DesktopHooks {
    std::function<void(const std::string &request)> requests;
    std::function<void()> quit;
};

// Runs the desktop application on the main thread, the main RunLoop served from Qt's event loop,
// until the user quits. The engine runs already and outlives it. `requests` are this process's
// own, handled once the application has launched. Returns the exit status.
int runDesktopApplication(char *program, const std::vector<std::string> &requests,
                          DesktopHooks &hooks);

}  // namespace ui
