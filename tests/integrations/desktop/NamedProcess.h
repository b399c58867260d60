#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

// A process whose name (/proc/PID/comm) is name, as another media player would be: sleep, run
// through a link of that name; or, as a player written in a scripting language, a shell running
// a script of that name. Ends with the object.
class NamedProcess {
public:
    enum class Kind { Program, Script };

    NamedProcess(const std::string &folder, const std::string &name, Kind kind = Kind::Program) {
        const std::string path = folder + "/" + name;
        std::string seconds = "60";
        std::string shell = "/bin/sh";
        std::vector<char *> argv;
        if (kind == Kind::Program) {
            ::symlink("/bin/sleep", path.c_str());
            argv = {const_cast<char *>(path.c_str()), seconds.data(), nullptr};
        } else {
            std::ofstream(path) << "sleep 60\n";
            argv = {shell.data(), const_cast<char *>(path.c_str()), nullptr};
        }
        char *envp[] = {nullptr};
        // A group of its own, so that the script's sleep ends with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&pid_, argv.front(), nullptr, &attributes, argv.data(), envp) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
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
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};
