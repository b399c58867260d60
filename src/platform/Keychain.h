#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/KeychainBackend.h"

namespace platform {

// Where the keychain keeps its items, so that the user can be told when it is a plain file.
struct KeychainStorage {
    enum class Kind { SecretService, File };
    Kind kind = Kind::SecretService;
    std::string path;    // the file, for Kind::File
    std::string reason;  // why no Secret Service is used, for Kind::File
};

// Generic passwords by service and account name, kept on a thread of the keychain's own, so that
// a slow or locked Secret Service never stalls the caller. The calls run one after another in
// the order they were made: a read sees every save and remove made before it. Results come back
// on the main loop (RunLoop::main()), never during the call. Any thread.
class Keychain {
public:
    using StatusCompletion = std::function<void(Status)>;
    using ReadCompletion = std::function<void(Result<std::optional<std::string>>)>;
    using StorageCompletion = std::function<void(const KeychainStorage &)>;
    struct Opened {
        std::unique_ptr<KeychainBackend> backend;
        KeychainStorage storage;
    };
    // Runs on the keychain's thread before its first call.
    using Opener = std::function<Opened()>;

    // The user's keychain: the Secret Service when one answers at first use; otherwise (a bare
    // window manager) a file only the user can read, $XDG_DATA_HOME/Orvella/keychain.json, which
    // storage() reports. Lives as long as the process.
    static Keychain &shared();

    explicit Keychain(Opener open);
    // Over a store that is already open, described by storage.
    explicit Keychain(std::unique_ptr<KeychainBackend> backend, KeychainStorage storage = {});
    // Runs the calls already made, then returns; their completions are still posted.
    ~Keychain();
    Keychain(const Keychain &) = delete;
    Keychain &operator=(const Keychain &) = delete;

    // Adds the item or replaces its password. A caller without a completion ignores failures.
    void save(std::string_view service, std::string_view account, std::string_view password,
              StatusCompletion done = {});
    // No value (and no error) when there is no such item.
    void read(std::string_view service, std::string_view account, ReadCompletion done);
    // Removing an item that does not exist succeeds.
    void remove(std::string_view service, std::string_view account, StatusCompletion done = {});
    // Where the items are kept, known once the store has been opened.
    void storage(StorageCompletion done);

    // Blocks until every call made so far has run or limit has passed; true when they all ran.
    // For the end of the process, so that a save made just before quitting is not lost.
    bool waitUntilIdle(std::chrono::milliseconds limit);

private:
    using Job = std::function<void(KeychainBackend &backend, const KeychainStorage &storage)>;

    void enqueue(Job job);
    void run();

    Opener open_;                               // keychain thread
    std::unique_ptr<KeychainBackend> backend_;  // keychain thread
    KeychainStorage storage_;                   // keychain thread
    std::mutex mutex_;                          //
    std::condition_variable changed_;           // with mutex_
    std::deque<Job> jobs_;                      // guarded by mutex_
    bool busy_ = false;                         // guarded by mutex_; a job is running
    bool stopping_ = false;                     // guarded by mutex_
    std::thread thread_;                        // started last, joined by the destructor
};

}  // namespace platform
