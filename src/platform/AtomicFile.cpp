/*
 * Replaces a file's contents so that readers see either the old file or the whole new one. prepare
 * writes the bytes to a uniquely named temporary beside the target and flushes it; commit renames
 * the temporary over the target and flushes the folder. An AtomicFile owns its temporary until
 * commit succeeds: destroying it earlier, including on any error return from prepare, unlinks the
 * temporary, and a move hands that ownership over. readWholeFile reads a file into memory and
 * reports errno instead of partial bytes.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

std::string describe(const std::string &what, const std::string &path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// "a/b.txt" gives "a", "/b.txt" gives "/", and "b.txt" gives ".".
std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status AtomicFile::write(const std::string &path, std::string_view contents) {
    auto prepared = prepare(path, contents);
    if (!prepared) {
        return Error{prepared.error()};
    }
    AtomicFile file = std::move(prepared).value();
    return file.commit();
}

Result<AtomicFile> AtomicFile::prepare(const std::string &path, std::string_view contents) {
    // The temporary sits in the target's folder so the later rename stays within one file system;
    // mkostemp replaces the six X in place.
    std::string temporary = path + ".tmp-XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        return Error{describe("cannot create a file beside", path, errno)};
    }
    AtomicFile file(path, temporary);
    size_t written = 0;
    while (written < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes is reported as EIO, so the loop cannot spin forever.
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            ::close(fd);
            return Error{describe("cannot write", temporary, error)};
        }
        written += static_cast<size_t>(n);
    }
    // The data reaches disk before the rename can make it visible under the real name.
    if (::fsync(fd) < 0) {
        int error = errno;
        ::close(fd);
        return Error{describe("cannot flush", temporary, error)};
    }
    if (::close(fd) < 0) {
        return Error{describe("cannot close", temporary, errno)};
    }
    return file;
}

Status AtomicFile::commit() {
    // On failure temporaryPath_ is kept, so the destructor removes the temporary.
    if (::rename(temporaryPath_.c_str(), path_.c_str()) < 0) {
        return Error{describe("cannot replace", path_, errno)};
    }
    // The temporary name no longer exists after the rename; clearing it keeps the destructor from
    // unlinking that name.
    temporaryPath_.clear();
    // The rename is durable only once the folder's entry is on disk; a failure here cannot lose
    // the new contents, which readers already see.
    int folder = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return success();
}

AtomicFile::AtomicFile(std::string path, std::string temporaryPath)
    : path_(std::move(path)), temporaryPath_(std::move(temporaryPath)) {}

AtomicFile::AtomicFile(AtomicFile &&other) noexcept
    : path_(std::move(other.path_)), temporaryPath_(std::move(other.temporaryPath_)) {
    other.temporaryPath_.clear();
}

AtomicFile::~AtomicFile() {
    if (!temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
    }
}

FileContents readWholeFile(const std::string &path) {
    FileContents result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            result.error = errno;
            // A failed read leaves no partial contents: bytes is emptied and error is set.
            result.bytes.clear();
            break;
        }
        if (n == 0) {
            break;
        }
        result.bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return result;
}

}  // namespace platform
