#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

// An X server of the test's own (Xvfb), named by DISPLAY for the test and the tools it runs.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    bool started() const { return pid_ > 0 && !display_.empty(); }
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string oldDisplay_;
    bool hadDisplay_ = false;
};

// Runs Qt's event loop until done() holds; false when limit passes first.
bool runEventsUntil(const std::function<bool()> &done,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));
// Runs Qt's event loop for a while, to let anything that should not arrive show up.
void runEventsFor(std::chrono::milliseconds duration);
// Runs a shell command (xdotool, xprop) against the test's display; true when it succeeded.
bool runCommand(const std::string &command);
