/*
 * Helpers for tests that touch files and the environment. TemporaryFolder makes a uniquely named
 * directory with mkdtemp, hands out paths inside it, and removes the whole tree when destroyed;
 * its static helpers read, write and stat files by path. ScopedEnvironment notes whether a
 * variable was set and what it held, applies the new value or unsets it, and puts the earlier
 * state back on destruction. Neither can be copied, since a copy would remove the folder or
 * restore the variable twice.
 */
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end of the test.
class TemporaryFolder {
public:
    TemporaryFolder() {
        const char *base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp rewrites the six X's in place, so the pattern
        // must be a writable string.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvella-test-XXXXXX";
        // With no folder, no test that needs one can run, so a failure ends the process here
        // instead of throwing.
        if (!::mkdtemp(pattern.data())) {
            std::abort();
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    static std::string read(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }
    static void write(const std::string &file, const std::string &contents) {
        std::ofstream(file, std::ios::binary) << contents;
    }
    static unsigned mode(const std::string &file) {
        struct stat info {};
        // The mask keeps the permission, set-id and sticky bits and drops the file-type bits. A
        // file that stat cannot reach reads as 0.
        return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

private:
    std::string path_;
};

// Sets an environment variable for the scope, restoring the old value (or its absence) after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        hadValue_ = old != nullptr;
        if (old) {
            // The text is copied now because setenv below may invalidate the pointer getenv
            // returned.
            oldValue_ = old;
        }
        // A null value means the variable is unset for the scope.
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (hadValue_) {
            ::setenv(name_.c_str(), oldValue_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::string name_;
    std::string oldValue_;
    bool hadValue_ = false;
};
