/*
 * Finds a running process by command name. It scans the numeric entries of /proc and tests each,
 * lowest id first, against its comm file and, for names longer than the kernel keeps, against its
 * argv[0].
 */
#include "prefs/ProcessLookup.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"

namespace prefs {

namespace {

constexpr size_t kCommandNameLength = 15;  // TASK_COMM_LEN less the terminating zero

bool matches(pid_t pid, std::string_view name) {
    std::string base = "/proc/" + std::to_string(pid);
    std::string comm = platform::readWholeFile(base + "/comm").bytes;
    if (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    // For a 20-byte name, comm holds only its first 15 bytes, so both the comm prefix and the
    // program file name below must agree.
    if (name.size() <= kCommandNameLength) {
        return comm == name;
    }
    if (comm != name.substr(0, kCommandNameLength)) {
        return false;
    }
    // argv[0] ends at the first zero byte of cmdline.
    std::string cmdline = platform::readWholeFile(base + "/cmdline").bytes;
    std::string program = cmdline.substr(0, cmdline.find('\0'));
    size_t slash = program.rfind('/');
    return std::string_view(program).substr(slash == std::string::npos ? 0 : slash + 1) == name;
}

}  // namespace

pid_t processIdentifierForName(std::string_view name) {
    if (name.empty()) {
        return -1;
    }
    DIR *proc = ::opendir("/proc");
    if (!proc) {
        return -1;
    }
    std::vector<pid_t> pids;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "self" or "." fail this parse and are skipped; only whole decimal ids of
        // 1 or more are kept.
        if (end != entry->d_name && *end == '\0' && pid >= 1) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    // A process that exits between the listing and the read simply does not match.
    std::sort(pids.begin(), pids.end());
    // readdir's order is unspecified, so the sort is what makes the first match the lowest id.
    for (pid_t pid : pids) {
        if (matches(pid, name)) {
            return pid;
        }
    }
    return -1;
}

}  // namespace prefs
