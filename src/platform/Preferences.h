#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/PreferenceValue.h"
#include "platform/Result.h"

namespace platform {

// The program's preference domain: typed values under string keys, kept in one JSON file with
// mode 0600. Changes are written atomically a short delay after a change, on
// synchronize(), and when the object goes away. A file that does not parse is moved aside, said
// once on stderr, and the domain starts empty (every reader then gets its default). A file that
// cannot be read is said once and left alone: the domain starts empty and nothing is written
// over the file until a later save reads it, keeping its values under those set meanwhile.
// Any thread.
class Preferences {
public:
    // The program's domain: $XDG_CONFIG_HOME/orvella/preferences.json (~/.config when unset).
    // It lives as long as the process and is never destroyed: call synchronize() before exiting.
    static Preferences &standard();

    explicit Preferences(std::string path,
                         std::chrono::milliseconds saveDelay = std::chrono::seconds(1));
    ~Preferences();
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    // Empty when the key is missing or holds another type. Numbers convert between integer and
    // float; an integer read of a float with a fraction is empty.
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<float> floatValue(std::string_view key) const;
    std::optional<int64_t> int64Value(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<PreferenceDictionary> dictionaryValue(std::string_view key) const;

    void setBool(std::string_view key, bool value) { set(key, value); }
    void setFloat(std::string_view key, float value) { set(key, static_cast<double>(value)); }
    void setInt64(std::string_view key, int64_t value) { set(key, value); }
    void setString(std::string_view key, std::string value) { set(key, std::move(value)); }
    void setDictionary(std::string_view key, PreferenceDictionary value) {
        set(key, std::move(value));
    }
    void remove(std::string_view key);

    // Writes pending changes now; fails without writing while the file still cannot be read.
    Status synchronize();

    const std::string &path() const { return path_; }

private:
    void set(std::string_view key, PreferenceValue value);
    void load();
    // Moves a file that does not parse aside and says so.
    void moveAside(const std::string &problem);
    // Reads the file that load() could not read and puts its values under those in memory.
    Status readAgain();
    void writerLoop();

    const std::string path_;
    const std::chrono::milliseconds saveDelay_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    PreferenceValues values_;
    bool dirty_ = false;          // the file is behind values_
    bool saveRequested_ = false;  // the writer thread should save after the delay
    bool stopping_ = false;
    bool reportedSaveFailure_ = false;
    // The file exists but could not be read: it is not written over until a read succeeds.
    bool fileUnread_ = false;

    // Serialises writers of the file (synchronize() callers and the writer thread).
    std::mutex fileMutex_;
    std::thread writer_;  // owned by the constructor and destructor
};

}  // namespace platform
