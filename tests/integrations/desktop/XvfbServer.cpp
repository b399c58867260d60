/*
 * Starts a private Xvfb, reads its display number from a pipe, and points DISPLAY at it while the
 * object lives, restoring the earlier value on destruction. The helpers pump Qt's event loop in 10
 * ms slices until a condition holds or a limit passes, and run shell commands with their output
 * discarded.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

XvfbServer::XvfbServer() {
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of other children. dup2 onto descriptor 3 in the child
    // clears the flag on that copy, so only the write end reaches Xvfb.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    // With -displayfd 3, Xvfb picks a free display itself and writes its number, ended by a
    // newline, to descriptor 3.
    std::vector<std::string> arguments = {"Xvfb", "-displayfd", "3",         "-screen",
                                          "0",    "640x480x24", "-nolisten", "tcp"};
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Made before the fork: the child of a threaded test only calls what is safe there.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
        // The server goes with the test, even when the test crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(pipeFds[1], 3);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(devNull);
    ::close(pipeFds[1]);
    if (pid_ < 0) {
        ::close(pipeFds[0]);
        return;
    }
    std::string number;
    pollfd readable{pipeFds[0], POLLIN, 0};
    char c = 0;
    // Reads one byte at a time until the newline, waiting up to 10 s for each byte; on a timeout,
    // end of file or error, the digits read so far are kept.
    while (::poll(&readable, 1, 10000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    ::close(pipeFds[0]);
    // No digits means the server never announced a display, so DISPLAY is left as it was and
    // started() is false.
    if (number.empty()) {
        return;
    }
    display_ = ":" + number;
    if (const char *old = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        oldDisplay_ = old;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (hadDisplay_) {
        ::setenv("DISPLAY", oldDisplay_.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

bool runEventsUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QEventLoop loop;
        // Each pass runs the loop for 10 ms, so done() is checked about every 10 ms and the limit
        // can be overrun by one slice.
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runEventsFor(std::chrono::milliseconds duration) {
    runEventsUntil([] { return false; }, duration);
}

bool runCommand(const std::string &command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // std::system gives -1 when the shell could not be run; otherwise the command must exit
    // normally with status 0.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
