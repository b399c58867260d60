#include "engine/TemporaryAudioFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Crypto.h"
#include "prefs/AppFolders.h"

namespace engine {

namespace {

constexpr std::string_view kPrefix = "orvella-";
constexpr std::string_view kSuffix = ".tmp";

platform::Error systemError(const std::string &what, const std::string &path) {
    return {what + " " + path + ": " + std::strerror(errno)};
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
        if (name.starts_with(kPrefix) && name.ends_with(kSuffix)) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
    }
    closedir(dir);
}

platform::Status TemporaryAudioFile::create(std::string path, int64_t size) {
    remove();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return systemError("could not create", path);
    }
    path_ = std::move(path);
    fd_ = fd;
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
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TemporaryAudioFile::remove() {
    close();
    if (!path_.empty()) {
        unlink(path_.c_str());
        path_.clear();
    }
}

}  // namespace engine
