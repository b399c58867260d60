#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

// A process whose name (/proc/PID/comm) is name, as another media player would be: sleep, run
// through a link of that name. Ends with the object.
class NamedProcess {
public:
    NamedProcess(const std::string &folder, const std::string &name) {
        const std::string link = folder + "/" + name;
        ::symlink("/bin/sleep", link.c_str());
        std::string seconds = "60";
        char *argv[] = {const_cast<char *>(link.c_str()), seconds.data(), nullptr};
        char *envp[] = {nullptr};
        if (::posix_spawn(&pid_, link.c_str(), nullptr, nullptr, argv, envp) != 0) {
            pid_ = -1;
        }
    }
    ~NamedProcess() { end(); }
    NamedProcess(const NamedProcess &) = delete;
    NamedProcess &operator=(const NamedProcess &) = delete;

    pid_t pid() const { return pid_; }
    // The kernel names the process once it has started its program.
    std::string currentName() const {
        std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};
