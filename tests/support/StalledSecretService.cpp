#include "support/StalledSecretService.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

extern char **environ;

namespace testsupport {

namespace {

// Starts a program with its standard output on a pipe and extra ("NAME=value") in its
// environment; the pid, or -1.
pid_t spawnWithOutput(std::vector<std::string> arguments, const std::vector<std::string> &extra,
                      int *output) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    // extra replaces the variables of the same names.
    std::vector<std::string> variables = extra;
    for (char **variable = environ; *variable; ++variable) {
        const std::string entry(*variable);
        bool replaced = false;
        for (const std::string &setting : extra) {
            // An entry is dropped when it starts with a setting's name plus '='. For a setting
            // without '=', find gives npos, npos+1 wraps to 0, and the empty prefix matches every
            // entry.
            replaced = replaced || entry.starts_with(setting.substr(0, setting.find('=') + 1));
        }
        if (!replaced) {
            variables.push_back(entry);
        }
    }
    std::vector<char *> argv, envp;
    for (auto &argument : arguments) {
        // argv and envp point into arguments and variables, which stay alive past the spawn call.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    for (auto &variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 in the child puts the pipe on standard output; the original pipe descriptors are
    // close-on-exec and vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that reads see end of file once the child closes its
    // output.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return -1;
    }
    *output = pipeFds[0];
    return pid;
}

// The first line the process writes, without its newline; empty after 10 seconds or at its end.
std::string firstLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        char buffer[256];
        ssize_t count = 0;
        // Any of deadline passed, poll timeout or error, end of file, or read error ends the wait
        // with an empty result.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
            (count = read(fd, buffer, sizeof buffer)) <= 0) {
            return {};
        }
        line.append(buffer, static_cast<size_t>(count));
    }
    // Anything after the first newline is discarded.
    return line.substr(0, line.find('\n'));
}

}  // namespace

StalledSecretService::StalledSecretService() {
    int output = -1;
    bus_ =
        spawnWithOutput({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, &output);
    if (bus_ < 0) {
        error_ = "dbus-daemon could not be started";
        return;
    }
    const std::string address = firstLine(output);
    close(output);
    if (address.empty()) {
        error_ = "dbus-daemon gave no address";
        return;
    }
    service_ = spawnWithOutput({ORVELLA_SECRET_SERVICE_STANDIN},
                               {"DBUS_SESSION_BUS_ADDRESS=" + address}, &output);
    if (service_ < 0) {
        error_ = "the stand-in could not be started";
        return;
    }
    const std::string ready = firstLine(output);
    close(output);
    int status = 0;
    // Stopped, so that no call to the name is ever answered.
    if (ready != "ready" || waitpid(service_, &status, WUNTRACED) != service_ ||
        !WIFSTOPPED(status)) {
        error_ = "the stand-in did not take the Secret Service's name";
        return;
    }
    address_ = address;
}

StalledSecretService::~StalledSecretService() {
    // The check skips -1 left by a failed spawn.
    if (service_ > 0) {
        // SIGKILL ends a stopped process, whereas SIGTERM would stay pending until the process
        // continued.
        kill(service_, SIGKILL);
        waitpid(service_, nullptr, 0);
    }
    if (bus_ > 0) {
        kill(bus_, SIGTERM);
        waitpid(bus_, nullptr, 0);
    }
}

}  // namespace testsupport
