#pragma once

#include <string>
#include <string_view>

#include "platform/Result.h"

namespace platform {

// Replaces a file so that readers, and a crash at any point, see either the whole old contents
// or the whole new ones: a temporary file beside the target (mode 0600), fsync, rename over the
// target, fsync of the folder. The folder must exist.
class AtomicFile {
public:
    // The convenience of prepare() followed by commit().
    static Status write(const std::string &path, std::string_view contents);

    // Writes and flushes contents to the temporary file; the target is untouched until commit().
    static Result<AtomicFile> prepare(const std::string &path, std::string_view contents);
    Status commit();

    AtomicFile(AtomicFile &&other) noexcept;
    AtomicFile &operator=(AtomicFile &&) = delete;
    AtomicFile(const AtomicFile &) = delete;
    // Removes the temporary file unless commit() renamed it.
    ~AtomicFile();

    const std::string &temporaryPath() const { return temporaryPath_; }

private:
    AtomicFile(std::string path, std::string temporaryPath);

    std::string path_;
    std::string temporaryPath_;  // empty once committed or moved from
};

// The whole contents of a file. A missing file is an error whose errno is ENOENT.
struct FileContents {
    std::string bytes;
    int error = 0;  // errno of the failed open or read; 0 on success
};
FileContents readWholeFile(const std::string &path);

}  // namespace platform
