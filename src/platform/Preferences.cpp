/*
 * Holds preferences in memory under mutex_ and saves them as one JSON file. The constructor loads
 * the file and starts writerLoop. writerLoop waits for a change, lets saveDelay_ pass so bursts
 * merge, then calls synchronize(). synchronize is serialised by fileMutex_; it encodes a snapshot
 * under mutex_ and writes it through AtomicFile outside that lock. fileUnread_ makes the next save
 * merge with a file that could not be read, through readAgain, instead of overwriting it. The
 * destructor stops the writer and runs one final synchronize.
 */
#include "platform/Preferences.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/AtomicFile.h"
#include "platform/BundleInfo.h"
#include "platform/KeyValueJson.h"
#include "platform/XdgPaths.h"

namespace platform {

namespace {

// "/a/b" gives "/a", "/b" gives "/", and a bare name gives ".".
std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string fileNameOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A failed background save is tried again after this long (a full disk, a folder in the way).
constexpr auto kRetryDelay = std::chrono::seconds(10);
// Temporaries older than this are leftovers of a crashed write, not a write under way.
constexpr time_t kStaleAfterSeconds = 60;

// Temporary files of a write that a crash interrupted; the file itself is intact.
void removeStaleTemporaries(const std::string &path) {
    std::string folder = folderOf(path);
    std::string prefix = fileNameOf(path) + ".tmp-";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        std::string candidate = folder + "/" + entry->d_name;
        struct stat info {};
        // Only matching entries last modified more than 60 seconds ago are removed, so a write
        // under way now is left alone. A temporary modified at 12:00:00 qualifies from 12:01:01
        // on.
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
            ::stat(candidate.c_str(), &info) == 0 &&
            info.st_mtime + kStaleAfterSeconds < std::time(nullptr)) {
            ::unlink(candidate.c_str());
        }
    }
    ::closedir(dir);
}

std::string asideName(const std::string &path) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The name carries local time to the second, so each damaged copy gets its own name unless two
    // are made within the same second.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return path + ".corrupt-" + stamp;
}

}  // namespace

Preferences &Preferences::standard() {
    // The folder is created here, with failure ignored, because the constructor loads at once;
    // synchronize creates it again before writing.
    static Preferences *preferences = [] {  // lives as long as the process
        std::string folder = xdgConfigHome() + "/orvella";
        makeFolders(folder, 0700);
        return new Preferences(folder + "/preferences.json");
    }();
    return *preferences;
}

Preferences::Preferences(std::string path, std::chrono::milliseconds saveDelay)
    : path_(std::move(path)), saveDelay_(saveDelay) {
    // load() runs before the writer thread starts, so values_ needs no lock here.
    load();
    writer_ = std::thread([this] { writerLoop(); });
}

Preferences::~Preferences() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The writer is joined first, so the final synchronize below is the only write left. It saves
    // changes that the writer's delay had not yet reached.
    writer_.join();
    auto status = synchronize();
    std::lock_guard lock(mutex_);
    if (!status && !fileUnread_) {  // an unread file was reported
        std::fprintf(stderr, "%s: %s\n", std::string(bundle::kName).c_str(),
                     status.error().c_str());
    }
}

void Preferences::load() {
    removeStaleTemporaries(path_);
    FileContents file = readWholeFile(path_);
    // ENOTDIR means a part of the path is a file rather than a folder; like ENOENT, it counts as
    // having no preferences yet.
    if (file.error == ENOENT || file.error == ENOTDIR) {
        return;  // a fresh domain
    }
    if (file.error != 0) {
        // A passing fault (no file descriptor left, an I/O error) must not cost every setting.
        fileUnread_ = true;
        std::fprintf(stderr,
                     "%s: cannot read the preferences in %s (%s); the defaults are used for now "
                     "and the file is left as it is.\n",
                     std::string(bundle::kName).c_str(), path_.c_str(), std::strerror(file.error));
        return;
    }
    auto decoded = decodeKeyValueJson(file.bytes);
    if (decoded) {
        values_ = std::move(decoded).value();
        return;
    }
    // moveAside reports whether the rename worked. Either way values_ stays empty, so the defaults
    // apply.
    moveAside(decoded.error());
}

void Preferences::moveAside(const std::string &problem) {
    std::string aside = asideName(path_);
    std::string fate = ::rename(path_.c_str(), aside.c_str()) == 0
                           ? "it was moved to " + aside
                           : "it could not be moved aside (" + std::string(std::strerror(errno)) +
                                 ") and will be replaced";
    std::fprintf(stderr,
                 "%s: cannot read the preferences in %s (%s); %s, and the defaults are used.\n",
                 std::string(bundle::kName).c_str(), path_.c_str(), problem.c_str(), fate.c_str());
}

Status Preferences::readAgain() {
    FileContents file = readWholeFile(path_);
    // While the file still cannot be read, saving is refused, because writing now would replace
    // settings that may still be on disk.
    if (file.error != 0 && file.error != ENOENT && file.error != ENOTDIR) {
        return Error{"cannot save the preferences: " + path_ + " still cannot be read (" +
                     std::strerror(file.error) + "), so it is left as it is"};
    }
    // A missing file merges as empty. A damaged one is moved aside and also merges as empty.
    PreferenceValues merged;
    if (file.error == 0) {
        auto decoded = decodeKeyValueJson(file.bytes);
        if (decoded) {
            merged = std::move(decoded).value();
        } else {
            moveAside(decoded.error());
        }
    }
    std::lock_guard lock(mutex_);
    // What was set while the file could not be read wins over what it holds.
    for (auto &[key, value] : values_) {
        merged.insert_or_assign(key, std::move(value));
    }
    values_ = std::move(merged);
    fileUnread_ = false;
    return success();
}

std::optional<bool> Preferences::boolValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) {
        if (auto *value = std::get_if<bool>(&it->second)) {
            return *value;
        }
    }
    return std::nullopt;
}

std::optional<float> Preferences::floatValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) {
        // Integers are accepted too, so a value stored as 2 reads as 2.0f; a double is rounded to
        // the nearest float.
        if (auto *real = std::get_if<double>(&it->second)) {
            return static_cast<float>(*real);
        }
        if (auto *integer = std::get_if<int64_t>(&it->second)) {
            return static_cast<float>(*integer);
        }
    }
    return std::nullopt;
}

std::optional<int64_t> Preferences::int64Value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) {
        if (auto *integer = std::get_if<int64_t>(&it->second)) {
            return *integer;
        }
        // 2^63 itself is out of range, hence the strict upper bound.
        if (auto *real = std::get_if<double>(&it->second); real && std::trunc(*real) == *real &&
                                                           *real >= -9223372036854775808.0 &&
                                                           *real < 9223372036854775808.0) {
            return static_cast<int64_t>(*real);
        }
    }
    return std::nullopt;
}

std::optional<std::string> Preferences::stringValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) {
        if (auto *value = std::get_if<std::string>(&it->second)) {
            return *value;
        }
    }
    return std::nullopt;
}

std::optional<PreferenceDictionary> Preferences::dictionaryValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) {
        if (auto *value = std::get_if<PreferenceDictionary>(&it->second)) {
            return *value;
        }
    }
    return std::nullopt;
}

void Preferences::set(std::string_view key, PreferenceValue value) {
    // Declaring it outside the lock means the old value, which may be a large string or
    // dictionary, is freed after mutex_ is released.
    PreferenceValue replaced;  // destroyed after unlocking
    {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = values_.try_emplace(std::string(key), std::move(value));
        if (!inserted) {
            replaced = std::exchange(it->second, std::move(value));
        }
        // dirty_ marks that values_ differs from the file, and saveRequested_ wakes the writer.
        // Both are set even when the new value equals the old one.
        dirty_ = true;
        saveRequested_ = true;
    }
    changed_.notify_all();
}

void Preferences::remove(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it == values_.end()) {
            return;
        }
        values_.erase(it);
        dirty_ = true;
        saveRequested_ = true;
    }
    changed_.notify_all();
}

Status Preferences::synchronize() {
    // fileMutex_ keeps the writer thread and any direct caller from writing the file at once. It
    // is always taken before mutex_ wherever both are held.
    std::lock_guard fileLock(fileMutex_);
    bool unread;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) {
            return success();
        }
        unread = fileUnread_;
    }
    // readAgain runs without mutex_ held, so reading the disk does not block getters and setters.
    if (unread) {
        if (Status read = readAgain(); !read) {
            return read;
        }
    }
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) {
            return success();
        }
        auto encoded = encodeKeyValueJson(values_);
        if (!encoded) {
            return Error{"cannot save the preferences: " + encoded.error()};
        }
        text = std::move(encoded).value();
        // dirty_ is cleared before the unlocked write, so a set() made during the write marks it
        // dirty again and is saved next time rather than lost.
        dirty_ = false;
    }
    makeFolders(folderOf(path_), 0700);
    Status status = AtomicFile::write(path_, text);
    if (!status) {
        std::lock_guard lock(mutex_);
        dirty_ = true;  // the next synchronize() tries again
        return Error{"cannot save the preferences: " + status.error()};
    }
    return status;
}

void Preferences::writerLoop() {
    std::unique_lock lock(mutex_);
    bool retrying = false;
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || saveRequested_; });
        // Let a burst of changes settle into one write.
        changed_.wait_for(lock, retrying ? kRetryDelay : saveDelay_, [this] { return stopping_; });
        if (stopping_) {
            return;  // the destructor writes what is left
        }
        // It is cleared before writing, so a change made during synchronize sets it again and
        // causes one more pass.
        saveRequested_ = false;
        lock.unlock();
        Status status = synchronize();
        lock.lock();
        // After a failure, saveRequested_ is set again and the next wait lasts kRetryDelay, 10
        // seconds, instead of saveDelay_. A success goes back to the normal delay.
        retrying = !status;
        if (retrying) {
            saveRequested_ = true;
            // Only the first failure is printed, so a retry every 10 seconds does not repeat the
            // message.
            if (!reportedSaveFailure_ && !fileUnread_) {  // an unread file was reported
                reportedSaveFailure_ = true;
                std::fprintf(stderr, "%s: %s\n", std::string(bundle::kName).c_str(),
                             status.error().c_str());
            }
        }
    }
}

}  // namespace platform
