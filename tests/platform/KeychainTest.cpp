/*
 * Tests the keychain in layers. expectRoundTrip checks the contract shared by every
 * KeychainBackend. GatedStore holds a real FileKeychain back, showing that Keychain runs calls off
 * the calling thread and answers them on the main thread in order. runProbe starts the probe
 * program in a fresh process with a chosen environment to see which store Keychain::shared()
 * picks. Secret Service tests skip themselves where no service answers, and their item names carry
 * the process id.
 */
#include "platform/Keychain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileKeychain.h"
#include "platform/SecretServiceKeychain.h"
#include "support/MainLoop.h"
#include "support/TemporaryFolder.h"

using platform::FileKeychain;
using platform::Keychain;
using platform::KeychainBackend;
using platform::SecretServiceKeychain;

// The process environment, which environmentWith copies to build the probe's environment.
extern char **environ;

namespace {

// The same contract holds for every store: add, replace, read, remove, isolation of items.
void expectRoundTrip(KeychainBackend &store, const std::string &service) {
    const std::string other = service + " other";
    // Reading an absent item succeeds with an empty optional instead of failing.
    auto missing = store.read(service, "Email");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing.value().has_value());

    ASSERT_TRUE(store.save(service, "Email", "someone@example.org").ok());
    // The password mixes non-ASCII letters, quotes, a backslash, a slash and a newline, all of
    // which a store must return unchanged.
    ASSERT_TRUE(store.save(service, "Password", "pä$$ \"wörd\"\\/\n").ok());
    ASSERT_TRUE(store.save(other, "Email", "somebody.else@example.org").ok());
    EXPECT_EQ(store.read(service, "Email").value(), "someone@example.org");
    EXPECT_EQ(store.read(service, "Password").value(), "pä$$ \"wörd\"\\/\n");

    ASSERT_TRUE(store.save(service, "Email", "changed@example.org").ok());
    EXPECT_EQ(store.read(service, "Email").value(), "changed@example.org");
    // Replacing the item under service must leave the same account under other untouched.
    EXPECT_EQ(store.read(other, "Email").value(), "somebody.else@example.org");

    ASSERT_TRUE(store.remove(service, "Email").ok());
    EXPECT_FALSE(store.read(service, "Email").value().has_value());
    EXPECT_EQ(store.read(service, "Password").value(), "pä$$ \"wörd\"\\/\n");
    EXPECT_TRUE(store.remove(service, "Email").ok()) << "removing a missing item succeeds";

    // Removes the remaining items so a shared keyring keeps none of the test's data.
    ASSERT_TRUE(store.remove(service, "Password").ok());
    ASSERT_TRUE(store.remove(other, "Email").ok());
}

// Items of concurrent test processes sharing one keyring must not meet.
std::string uniqueService(const char *name) {
    // The process id keeps names apart: for the same name, processes 1234 and 1235 get different
    // services.
    return std::string("Orvella Test ") + name + " " + std::to_string(::getpid());
}

struct ProbeRun {
    // Stays -1 if the spawn fails or the probe doesn't exit normally.
    int status = -1;
    std::string output;
};

// Runs the probe program, which saves through Keychain::shared(), in a fresh process.
ProbeRun runProbe(const std::vector<std::string> &environment, const std::string &service) {
    // The probe's stderr goes to a file in this folder, which is read back after the probe has
    // ended.
    TemporaryFolder outputFolder;
    std::string output = outputFolder / "stderr";
    std::vector<std::string> arguments = {ORVELLA_KEYCHAIN_PROBE, service, "SessionKey", "key-1"};
    std::vector<char *> argv;
    for (auto &argument : arguments) {
        // data() gives the writable char pointers argv needs; they stay valid while arguments is
        // unchanged. Both lists end with nullptr, as posix_spawn requires.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char *> envp;
    for (auto &variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // This action runs in the child before the program starts, so descriptor 2 becomes the output
    // file, truncated on each run.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ProbeRun run;
    // posix_spawn doesn't search PATH, so argv[0] must be the probe's path. Only a successful
    // spawn is waited for.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.output = TemporaryFolder::read(output);
    return run;
}

// This process's environment with the XDG data folder replaced and, optionally, the bus.
std::vector<std::string> environmentWith(const std::string &dataHome, const char *busAddress) {
    std::vector<std::string> result;
    // Skips the variables being replaced so each name appears once. When busAddress is null, the
    // bus variable is kept, letting the probe reach this process's Secret Service.
    for (char **variable = environ; *variable; ++variable) {
        std::string entry(*variable);
        if (entry.starts_with("XDG_DATA_HOME=") ||
            (busAddress && entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))) {
            continue;
        }
        result.push_back(entry);
    }
    result.push_back("XDG_DATA_HOME=" + dataHome);
    if (busAddress) {
        result.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + busAddress);
        result.push_back("DISPLAY=");  // no autolaunched bus either
    }
    return result;
}

// A store that answers only once let through, like a keyring that is slow or waits for the user
// to unlock it.
class GatedStore final : public KeychainBackend {
public:
    // Takes ownership of the real store, to which each call is forwarded once the gate is open.
    explicit GatedStore(std::unique_ptr<KeychainBackend> store) : store_(std::move(store)) {}

    // Lets every waiting call and every later call through. The flag is set under the lock and the
    // notification sent after the lock is released.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

    platform::Status save(std::string_view service, std::string_view account,
                          std::string_view password) override {
        wait();
        return store_->save(service, account, password);
    }
    platform::Result<std::optional<std::string>> read(std::string_view service,
                                                      std::string_view account) override {
        wait();
        return store_->read(service, account);
    }
    platform::Status remove(std::string_view service, std::string_view account) override {
        wait();
        return store_->remove(service, account);
    }

private:
    // Blocks the calling thread until open() has run. The predicate also covers spurious wakeups
    // and calls that arrive after opening.
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

    std::unique_ptr<KeychainBackend> store_;
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;  // guarded by mutex_
};

}  // namespace

// The caller never waits for the store, and the calls still take effect in the order made: a
// read sees the save before it, a save after a removal is kept.
TEST(KeychainTest, CallsReturnAtOnceRunInOrderAndAnswerOnTheMainThread) {
    TemporaryFolder folder;
    auto gated = std::make_unique<GatedStore>(std::make_unique<FileKeychain>(folder / "k.json"));
    // The reference is taken before ownership moves into Keychain, so the test can still open the
    // gate.
    GatedStore &gate = *gated;
    std::vector<std::string> answers;
    bool allOnMainThread = true;
    const auto mainThread = std::this_thread::get_id();
    auto note = [&](std::string answer) {
        allOnMainThread = allOnMainThread && std::this_thread::get_id() == mainThread;
        answers.push_back(std::move(answer));
    };
    auto status = [&](const char *what) {
        // what is captured by value because the returned callback outlives this call to status.
        return [&, what](platform::Status done) {
            note(what + std::string(done ? " ok" : " failed"));
        };
    };
    auto value = [&](platform::Result<std::optional<std::string>> read) {
        note(!read ? "read failed" : read.value().value_or("none"));
    };
    {
        // The keychain is scoped to this block so it is destroyed, with all six calls done, before
        // the file is checked.
        Keychain keychain(std::move(gated));
        keychain.save("Orvella", "Email", "first@example.org", status("save"));
        keychain.read("Orvella", "Email", value);
        keychain.remove("Orvella", "Email", status("remove"));
        keychain.read("Orvella", "Email", value);
        keychain.save("Orvella", "Email", "second@example.org", status("save"));
        keychain.read("Orvella", "Email", value);
        // With the gate closed, 100 ms of main loop must produce no answer. All six calls have
        // already returned, so none of them waited for the store.
        testsupport::runMainFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(answers.empty()) << "answered before the store did";

        gate.open();
        ASSERT_TRUE(testsupport::runMainUntil([&] { return answers.size() == 6; }));
        EXPECT_TRUE(keychain.waitUntilIdle(std::chrono::seconds(1)));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"save ok", "first@example.org", "remove ok",
                                                 "none", "save ok", "second@example.org"}));
    EXPECT_TRUE(allOnMainThread);
    // A fresh FileKeychain over the same file shows that the last save reached the disk.
    EXPECT_EQ(FileKeychain(folder / "k.json").read("Orvella", "Email").value(),
              "second@example.org");
}

// Quitting right after a sign-in must not lose its save: the end of the process waits, for a
// while, for the calls made so far.
TEST(KeychainTest, WaitUntilIdleWaitsForTheCallsMadeSoFar) {
    TemporaryFolder folder;
    auto gated = std::make_unique<GatedStore>(std::make_unique<FileKeychain>(folder / "k.json"));
    GatedStore &gate = *gated;
    Keychain keychain(std::move(gated));
    keychain.save("Orvella", "Password", "secret");
    // The gate is still closed, so the queued save can't finish and waitUntilIdle gives up after
    // 100 ms with false.
    EXPECT_FALSE(keychain.waitUntilIdle(std::chrono::milliseconds(100)));
    // The gate is opened from another thread because the test thread is blocked in waitUntilIdle.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gate.open();
    });
    EXPECT_TRUE(keychain.waitUntilIdle(std::chrono::seconds(10)));
    opener.join();
    EXPECT_EQ(FileKeychain(folder / "k.json").read("Orvella", "Password").value(), "secret");
}

TEST(KeychainTest, FileStoreRoundTripWithOwnerOnlyFile) {
    TemporaryFolder folder;
    // The nested folders don't exist yet; the store must create them.
    const std::string path = folder / "data/Orvella/keychain.json";
    FileKeychain store(path);
    expectRoundTrip(store, "Orvella Douban Account");

    ASSERT_TRUE(store.save("Orvella Last.fm Integration", "SessionKey", "abc").ok());
    EXPECT_EQ(TemporaryFolder::mode(path), 0600u);
    // The folder the store created is owner-only as well, mode 0700.
    EXPECT_EQ(TemporaryFolder::mode(folder / "data/Orvella"), 0700u);
    // A restart: a new store over the same file.
    FileKeychain restarted(path);
    EXPECT_EQ(restarted.read("Orvella Last.fm Integration", "SessionKey").value(), "abc");
}

TEST(KeychainTest, DamagedFileIsAnErrorUntilASaveMovesItAside) {
    TemporaryFolder folder;
    const std::string path = folder / "keychain.json";
    // Truncated JSON stands in for a damaged file.
    TemporaryFolder::write(path, "{\"Orvella\": {\"Email\": ");
    FileKeychain store(path);

    auto read = store.read("Orvella", "Email");
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("damaged"), std::string::npos) << read.error();
    EXPECT_FALSE(store.remove("Orvella", "Email").ok());

    // Only a save recovers: it moves the damaged contents to path + ".damaged" and starts a new
    // file.
    ASSERT_TRUE(store.save("Orvella", "Email", "new@example.org").ok());
    EXPECT_EQ(store.read("Orvella", "Email").value(), "new@example.org");
    EXPECT_EQ(TemporaryFolder::read(path + ".damaged"), "{\"Orvella\": {\"Email\": ");
}

// Runs for real inside scripts/with-services, which starts a private bus with an unlocked
// keyring; skipped where no Secret Service answers.
TEST(KeychainTest, SecretServiceRoundTrip) {
    // connect fails where no Secret Service answers, and the test then skips with its error.
    auto connected = SecretServiceKeychain::connect();
    if (!connected) {
        GTEST_SKIP() << connected.error();
    }
    expectRoundTrip(*connected.value(), uniqueService("Secret Service"));

    auto store = std::move(connected).value();
    EXPECT_FALSE(store->save(uniqueService("Bytes"), "Password", std::string("\xff\xfe", 2)).ok())
        << "bytes that are not text are refused, not mangled";
}

TEST(KeychainTest, SharedKeychainFallsBackToAFileWithoutSecretService) {
    TemporaryFolder folder;
    const std::string service = uniqueService("Fallback");
    // An unreachable bus address leaves no Secret Service, so the shared keychain must fall back
    // to a file under the given data folder.
    auto run = runProbe(environmentWith(folder.path(), "unix:path=/nonexistent/bus"), service);
    ASSERT_EQ(run.status, 0) << run.output;

    // The fallback file lies under the XDG data folder that environmentWith set.
    const std::string path = folder / "Orvella/keychain.json";
    EXPECT_EQ(FileKeychain(path).read(service, "SessionKey").value(), "key-1");
    EXPECT_EQ(TemporaryFolder::mode(path), 0600u);
    // Reported, so that the front ends can tell the user the passwords are in a plain file.
    EXPECT_EQ(run.output, "storage: file " + path + "\n");
}

TEST(KeychainTest, SharedKeychainUsesTheSecretServiceWhenOneAnswers) {
    auto connected = SecretServiceKeychain::connect();
    if (!connected) {
        GTEST_SKIP() << connected.error();
    }
    TemporaryFolder folder;
    const std::string service = uniqueService("Shared");
    // No bus override: the probe keeps this process's bus, so it must pick the Secret Service and
    // create no file in the data folder.
    auto run = runProbe(environmentWith(folder.path(), nullptr), service);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "storage: secret service\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "Orvella/keychain.json"));
    EXPECT_EQ(connected.value()->read(service, "SessionKey").value(), "key-1");
    // Removes the item the probe saved so the keyring keeps nothing of this test.
    EXPECT_TRUE(connected.value()->remove(service, "SessionKey").ok());
}
