#include "engine/TemporaryAudioFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/Crypto.h"
#include "prefs/AppFolders.h"

namespace engine {

namespace {

constexpr std::string_view kPrefix = "orvella-";
constexpr std::string_view kSuffix = ".tmp";

platform::Error systemError(const std::string &what, const std::string &path) {
    return {what + " " + path + ": " + std::strerror(errno)};
}

// The paths this process's open files have, for the sweep at exit; two downloads of one URL
// share a path.
std::mutex ownPathsMutex;
std::multiset<std::string> ownPaths;  // guarded by ownPathsMutex

void addOwnPath(const std::string &path) {
    std::lock_guard lock(ownPathsMutex);
    ownPaths.insert(path);
}

void removeOwnPath(const std::string &path) {
    std::lock_guard lock(ownPathsMutex);
    if (auto it = ownPaths.find(path); it != ownPaths.end()) {
        ownPaths.erase(it);
    }
}

// True when fd still names the file at path: a sweep may have unlinked it between our open and
// our lock.
bool isStillAt(int fd, const std::string &path) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

std::string TemporaryAudioFile::nameFor(std::string_view url) {
    return std::string(kPrefix) + platform::sha256Hex(url) + std::string(kSuffix);
}

const std::string &TemporaryAudioFile::directory() {
    return prefs::cachesFolder();
}

void TemporaryAudioFile::removeStale(const std::string &directory) {
    DIR *dir = opendir(directory.c_str());
    if (!dir) {
        return;  // no folder, nothing left behind
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
            continue;
        }
        const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The exclusive lock fails while any owner's shared lock is on the file; it is unlinked
        // while ours is held, so an owner opening it meanwhile sees the name gone and starts over.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
        ::close(fd);
    }
    closedir(dir);
}

void TemporaryAudioFile::removeOwnAndStale(const std::string &directory) {
    {
        std::lock_guard lock(ownPathsMutex);
        for (const std::string &path : ownPaths) {
            unlink(path.c_str());
        }
    }
    removeStale(directory);
}

platform::Status TemporaryAudioFile::create(std::string path, int64_t size) {
    remove();
    int fd = -1;
    // A sweep of another process may unlink the file between the open and the lock; a few
    // tries outlast any sweep.
    for (int tries = 0; tries < 5 && fd < 0; ++tries) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            return systemError("could not create", path);
        }
        if (flock(fd, LOCK_SH) != 0) {
            platform::Error error = systemError("could not lock", path);
            ::close(fd);
            return error;
        }
        if (!isStillAt(fd, path)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        return platform::Error{"could not create " + path + ": it keeps being removed"};
    }
    path_ = std::move(path);
    fd_ = fd;
    writing_ = true;
    addOwnPath(path_);
    if (ftruncate(fd_, size) != 0) {
        platform::Error error = systemError("could not size", path_);
        remove();
        return error;
    }
    return platform::success();
}

platform::Status TemporaryAudioFile::write(int64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = pwrite(fd_, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemError("could not write", path_);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
        offset += written;
    }
    return platform::success();
}

void TemporaryAudioFile::close() {
    writing_ = false;
}

void TemporaryAudioFile::remove() {
    close();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        unlink(path_.c_str());
        removeOwnPath(path_);
        path_.clear();
    }
}

}  // namespace engine
