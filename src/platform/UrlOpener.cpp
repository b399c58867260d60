/*
 * Opens a web URL by running xdg-open in a detached grandchild with an explicit argv, so no shell
 * ever parses the URL. openUrl refuses anything but http or https and resolves xdg-open through
 * PATH before forking. It then forks twice and waits only for the short-lived child. A
 * close-on-exec pipe carries an errno back when the exec or the second fork fails, and end of file
 * on it means the launcher started.
 */
#include "platform/UrlOpener.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

bool hasWebScheme(std::string_view url) {
    auto startsWithNoCase = [url](std::string_view prefix) {
        if (url.size() <= prefix.size()) {
            return false;
        }
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWithNoCase("http://") || startsWithNoCase("https://");
}

// execv after fork may not search PATH safely in a threaded process, so resolve first.
std::string findInPath(const char *program) {
    const char *path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        // An empty PATH entry, as between the colons of "/usr/bin::/bin", means the current
        // folder.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return {};
        }
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

Status openUrl(std::string_view url) {
    // A zero byte would cut the argument short in execv, so a URL holding one is refused too.
    if (!hasWebScheme(url) || url.find('\0') != std::string_view::npos) {
        return Error{"refusing to open \"" + std::string(url) + "\": not an http or https URL"};
    }
    std::string program = findInPath("xdg-open");
    if (program.empty()) {
        return Error{"cannot open a browser: xdg-open is not installed"};
    }
    std::string argument(url);
    char *argv[] = {program.data(), argument.data(), nullptr};

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) < 0) {
        return Error{std::string("cannot open a browser: ") + std::strerror(errno)};
    }
    // Double fork: the browser launcher is re-parented to init, so nobody has to reap it. The
    // grandchild reports a failed exec through the close-on-exec pipe.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull >= 0) {
                ::dup2(devNull, STDIN_FILENO);
            }
            ::execv(argv[0], argv);
            int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof error);
            ::_exit(127);
        }
        if (grandchild < 0) {
            int error = errno;
            (void)!::write(pipeFds[1], &error, sizeof error);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        int error = errno;
        ::close(pipeFds[0]);
        return Error{std::string("cannot open a browser: ") + std::strerror(error)};
    }
    // Only the child is waited for; it exits right after its own fork, so this wait is short.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
        got = ::read(pipeFds[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    // The read blocks until the grandchild's write end closes: a successful exec closes it unseen
    // and gives end of file, while a failure first sends exactly one errno.
    if (got == sizeof error) {
        return Error{"cannot run " + program + ": " + std::strerror(error)};
    }
    return success();
}

}  // namespace platform
