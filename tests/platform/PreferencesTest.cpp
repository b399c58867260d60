/*
 * Checks Preferences, a key-value store kept in a JSON file, covering typed set and read calls,
 * saving, reloading, and recovery from damaged or unreadable files. Helpers capture stderr to
 * count reports, use up file descriptors to provoke a passing read error, and list a folder to see
 * which side files remain. The second constructor argument sets how long a change waits before a
 * background write. synchronize forces a write and returns a status whose error text the tests
 * search. Each test works in its own TemporaryFolder and opens the path again with a fresh
 * Preferences to see what reached the disk.
 */
#include "platform/Preferences.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/AtomicFile.h"
#include "support/TemporaryFolder.h"

using platform::PreferenceDictionary;
using platform::Preferences;
using namespace std::chrono_literals;

namespace {

// Captures what the code under test prints on stderr.
class CapturedStderr {
public:
    // The real stderr descriptor is duplicated first so restore can put it back; stderr is flushed
    // before dup2 so text buffered earlier is not written into the capture.
    CapturedStderr() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~CapturedStderr() {
        restore();
        std::fclose(file_);
    }
    // restore runs before reading so anything still buffered in stderr lands in the file and later
    // output goes to the real stderr; a second call to text reads the whole capture again from the
    // start.
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            out.append(buffer, n);
        }
        return out;
    }

private:
    void restore() {
        // saved_ becomes -1 after the first restore, so the destructor after text, or a second
        // text, does not dup2 or close the saved descriptor twice.
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::FILE *file_;
    int saved_;
};

size_t countOccurrences(const std::string &text, const std::string &needle) {
    size_t count = 0;
    // Searching again from at + 1 also counts overlapping matches; for "aaa" and "aa" it finds
    // positions 0 and 1, giving 2.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Uses up every file descriptor of the process while it lives, under a lowered limit.
class NoFileDescriptorsLeft {
public:
    NoFileDescriptorsLeft() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        // Lowering the soft limit to 64 keeps the filling loop short; open fails once the table is
        // full, and each filler is kept so the destructor can close it before the limit is put
        // back.
        low.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            fillers_.push_back(fd);
        }
    }
    ~NoFileDescriptorsLeft() {
        for (int fd : fillers_) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

std::vector<std::string> filesIn(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

}  // namespace

TEST(PreferencesTest, EveryTypeSurvivesAReload) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    // hotKey is compared as a whole after the reload, so both a positive and a negative int64 must
    // come back.
    const PreferenceDictionary hotKey{{"flags", int64_t{1179648}}, {"code", int64_t{-1}}};
    {
        Preferences domain(path);
        domain.setBool("HasDockIconEnabled", false);
        domain.setBool("HasMediaKeysEnabled", true);
        domain.setFloat("Volume", 0.3f);
        domain.setFloat("Negative", -1234.5f);
        // (7 << 32) | 42 is 30064771114, which needs more than 32 bits, so a value cut to 32 bits
        // on the way to the file or back would come back as 42.
        domain.setInt64("Channel", (int64_t{7} << 32) | 42);
        domain.setInt64("Smallest", INT64_MIN);
        domain.setInt64("Largest", INT64_MAX);
        // The string holds non-ASCII text, quotes, a slash, backslashes, a newline and a tab, and
        // each must survive the JSON round trip unchanged.
        domain.setString("MagicCookies", "{\"user\":\"王\",\"c\":\"a\\\"b/\\\\\"}\n\t");
        domain.setString("Empty", "");
        domain.setDictionary("HotKeyBan", hotKey);
        domain.setString("Removed", "gone soon");
        // A set followed by remove before saving must leave no trace; the final check expects an
        // empty optional.
        domain.remove("Removed");
        ASSERT_TRUE(domain.synchronize().ok());
    }
    // The saved file must be readable and writable by its owner only.
    EXPECT_EQ(TemporaryFolder::mode(path), 0600u);

    Preferences reloaded(path);
    EXPECT_EQ(reloaded.boolValue("HasDockIconEnabled"), false);
    EXPECT_EQ(reloaded.boolValue("HasMediaKeysEnabled"), true);
    EXPECT_EQ(reloaded.floatValue("Volume"), 0.3f);
    EXPECT_EQ(reloaded.floatValue("Negative"), -1234.5f);
    EXPECT_EQ(reloaded.int64Value("Channel"), (int64_t{7} << 32) | 42);
    EXPECT_EQ(reloaded.int64Value("Smallest"), INT64_MIN);
    EXPECT_EQ(reloaded.int64Value("Largest"), INT64_MAX);
    EXPECT_EQ(reloaded.stringValue("MagicCookies"), "{\"user\":\"王\",\"c\":\"a\\\"b/\\\\\"}\n\t");
    EXPECT_EQ(reloaded.stringValue("Empty"), "");
    EXPECT_EQ(reloaded.dictionaryValue("HotKeyBan"), hotKey);
    EXPECT_FALSE(reloaded.stringValue("Removed").has_value());
}

TEST(PreferencesTest, ReadsAreTypedAndNumbersConvert) {
    TemporaryFolder folder;
    Preferences domain(folder / "preferences.json");
    domain.setInt64("BitRate", 128);
    domain.setFloat("Volume", 0.5f);
    domain.setFloat("Whole", 3.0f);
    domain.setString("Name", "x");

    // Reads convert between number types when nothing is lost: the int 128 reads as the float 128,
    // and the float 3.0 as the int 3, while 0.5 has no int64 reading.
    EXPECT_EQ(domain.floatValue("BitRate"), 128.0f);
    EXPECT_EQ(domain.int64Value("Whole"), 3);
    EXPECT_FALSE(domain.int64Value("Volume").has_value()) << "a fraction is not an integer";
    // Numbers do not read as bools or strings, and a missing key gives an empty optional rather
    // than a default value.
    EXPECT_FALSE(domain.boolValue("BitRate").has_value());
    EXPECT_FALSE(domain.stringValue("BitRate").has_value());
    EXPECT_FALSE(domain.dictionaryValue("Name").has_value());
    EXPECT_FALSE(domain.boolValue("Missing").has_value());

    // Setting a key to another type replaces the old value entirely, so the int reading goes away.
    domain.setString("BitRate", "replaced by another type");
    EXPECT_FALSE(domain.int64Value("BitRate").has_value());
    EXPECT_EQ(domain.stringValue("BitRate"), "replaced by another type");
}

TEST(PreferencesTest, ChangesReachTheFileShortlyWithoutSynchronize) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    // With a 20 ms delay the write must happen without synchronize; the loop checks with a fresh
    // instance every 10 ms for up to 500 rounds, about 5 s, so a slow machine still passes.
    Preferences domain(path, 20ms);
    domain.setInt64("BitRate", 192);

    bool written = false;
    for (int i = 0; i < 500 && !written; ++i) {
        std::this_thread::sleep_for(10ms);
        written = Preferences(folder / "preferences.json").int64Value("BitRate") == 192;
    }
    EXPECT_TRUE(written);
}

TEST(PreferencesTest, PendingChangesAreWrittenWhenTheDomainGoesAway) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    {
        // An hour's delay keeps the timer from writing, so the value can reach the file only
        // through the destructor.
        Preferences domain(path, 1h);
        domain.setBool("HasLastFMEnabled", true);
    }
    EXPECT_EQ(Preferences(path).boolValue("HasLastFMEnabled"), true);
}

TEST(PreferencesTest, WritersOnManyThreadsLoseNothing) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    {
        // A 1 ms delay makes background writes overlap with the set and synchronize calls from the
        // four threads.
        Preferences domain(path, 1ms);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&domain, t] {
                for (int i = 0; i < 200; ++i) {
                    domain.setInt64("Key" + std::to_string(t), i);
                    if (i % 50 == 0) {
                        // Every 50th set also forces a write from the worker thread, so explicit
                        // saves race the background ones; the last value each thread sets is 199.
                        ASSERT_TRUE(domain.synchronize().ok());
                    }
                }
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
    }
    Preferences reloaded(path);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(reloaded.int64Value("Key" + std::to_string(t)), 199);
    }
}

// What a crash between writing the new file and renaming it leaves behind: the old file and a
// temporary beside it. The old values load and the leftover is cleared.
TEST(PreferencesTest, LeftoverOfACrashedWriteIsIgnored) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    {
        Preferences domain(path);
        domain.setFloat("Volume", 0.25f);
    }
    {
        // prepare writes a temporary with other content, and copying it to a .tmp-crash1 name
        // leaves what a crash before the rename would; the scope then ends the prepared write
        // without renaming it over path.
        auto interrupted = platform::AtomicFile::prepare(path, "{\"Volume\":1.0}");
        ASSERT_TRUE(interrupted.ok());
        std::filesystem::copy_file(interrupted.value().temporaryPath(), path + ".tmp-crash1");
    }
    // A write under way right now (a fresh temporary) is not touched.
    TemporaryFolder::write(path + ".tmp-current", "{}");
    // The leftover is dated an hour back so it counts as stale, while .tmp-current keeps its fresh
    // time and must survive the load.
    std::filesystem::last_write_time(path + ".tmp-crash1",
                                     std::filesystem::file_time_type::clock::now() - 1h);
    Preferences domain(path);
    EXPECT_EQ(domain.floatValue("Volume"), 0.25f);
    auto files = filesIn(folder.path());
    std::sort(files.begin(), files.end());
    // Only the real file and the fresh temporary may remain, and the old value 0.25 wins over the
    // leftover's 1.0.
    EXPECT_EQ(files,
              (std::vector<std::string>{"preferences.json", "preferences.json.tmp-current"}));
}

TEST(PreferencesTest, CorruptFileIsMovedAsideReportedOnceAndDefaultsUsed) {
    // The four texts cover truncated JSON, a valid document of the wrong shape, text that is not
    // JSON, and an empty file.
    const std::string corruptTexts[] = {
        "{\"Volume\": 0.5",  // cut short
        "[1, 2, 3]",         // not an object
        "\x01\x02garbage",
        "",
    };
    for (const std::string &text : corruptTexts) {
        TemporaryFolder folder;
        const std::string path = folder / "preferences.json";
        TemporaryFolder::write(path, text);

        // The capture is made inside the loop so each case counts its own report, and the domain
        // is scoped so the save in its destructor also runs under the capture.
        CapturedStderr captured;
        {
            Preferences domain(path);
            EXPECT_FALSE(domain.floatValue("Volume").has_value()) << text;
            domain.setFloat("Volume", 0.75f);
        }
        std::string report = captured.text();
        // Exactly one report per damaged file, even though the domain both reads and saves.
        EXPECT_EQ(countOccurrences(report, "cannot read the preferences"), 1u) << report;

        std::string aside;
        for (const auto &name : filesIn(folder.path())) {
            // The kept copy has the base name plus a .corrupt- suffix; the rest of the name is not
            // fixed, so it is found by prefix.
            if (name.starts_with("preferences.json.corrupt-")) {
                aside = folder / name;
            }
        }
        ASSERT_FALSE(aside.empty()) << "the damaged file must be kept: " << text;
        EXPECT_EQ(TemporaryFolder::read(aside), text);
        // The report must name where the damaged file went.
        EXPECT_NE(report.find(aside), std::string::npos) << report;

        CapturedStderr quiet;
        // The value saved after the damage loads from the repaired file, and nothing is printed
        // this time.
        EXPECT_EQ(Preferences(path).floatValue("Volume"), 0.75f);
        EXPECT_EQ(quiet.text(), "") << "the repaired file loads silently";
    }
}

TEST(PreferencesTest, UnsupportedMembersAreSkippedAndTheRestKept) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    // The document mixes members the store cannot hold: an array, a null, and a dictionary nested
    // two levels deep inside Deep.
    TemporaryFolder::write(path,
                           "{\"List\":[1,2],\"Nothing\":null,\"Deep\":{\"a\":{\"b\":1},\"c\":2},"
                           "\"BitRate\":128}");
    Preferences domain(path);
    EXPECT_EQ(domain.int64Value("BitRate"), 128);
    EXPECT_FALSE(domain.stringValue("List").has_value());
    // Deep keeps only its scalar member c; the nested dictionary a is dropped rather than failing
    // the whole load.
    EXPECT_EQ(domain.dictionaryValue("Deep"), (PreferenceDictionary{{"c", int64_t{2}}}));
}

TEST(PreferencesTest, SaveFailureIsReturnedAndRetried) {
    TemporaryFolder folder;
    // A file where the preferences folder should be: nothing can be written under it.
    TemporaryFolder::write(folder / "orvella", "in the way");
    const std::string path = folder / "orvella/preferences.json";
    Preferences domain(path, 1h);
    domain.setBool("HasDockIconEnabled", true);
    auto status = domain.synchronize();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().find("cannot save the preferences"), std::string::npos);

    std::filesystem::remove(folder / "orvella");
    // Once the obstacle is gone the same domain saves on its next synchronize, so a failed save
    // must leave the change pending.
    EXPECT_TRUE(domain.synchronize().ok()) << "the failed change is still pending";
    EXPECT_EQ(Preferences(path).boolValue("HasDockIconEnabled"), true);
}

// A passing read error (here: no file descriptor left) keeps the file as it is; the session runs
// on defaults, and the first save after a successful read keeps the file's values.
TEST(PreferencesTest, PassingReadErrorLeavesTheFileAloneAndLaterSavesKeepIt) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer build's UBSan checks each new object's dynamic type through a pipe; with the
    // descriptor table full that check fails and reports a fault that is not there.
    GTEST_SKIP() << "needs a full descriptor table, which the sanitizers cannot run with";
#endif
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    const std::string saved = "{\"Volume\":0.5,\"BitRate\":192}";
    TemporaryFolder::write(path, saved);

    CapturedStderr captured;
    // Held by pointer so the domain can be built while descriptors are used up, yet used after
    // they are back.
    std::unique_ptr<Preferences> domain;
    {
        NoFileDescriptorsLeft exhausted;
        // The constructor runs while no descriptor can be opened; the fillers are closed and the
        // limit restored when exhausted goes out of scope.
        domain = std::make_unique<Preferences>(path, 1h);
    }
    EXPECT_FALSE(domain->floatValue("Volume").has_value()) << "defaults while unread";
    // A passing read error must neither move the file aside nor rewrite it.
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"preferences.json"});
    EXPECT_EQ(TemporaryFolder::read(path), saved);

    domain->setInt64("Channel", 3);
    // After a successful synchronize the file's own values read again alongside the new Channel.
    ASSERT_TRUE(domain->synchronize().ok());
    EXPECT_EQ(domain->floatValue("Volume"), 0.5f) << "the file's values are back";
    domain.reset();
    // reset runs the destructor before the capture is read, so any message it prints is counted
    // too, and the total must still be one.
    EXPECT_EQ(countOccurrences(captured.text(), "cannot read the preferences"), 1u);

    Preferences reloaded(path);
    EXPECT_EQ(reloaded.floatValue("Volume"), 0.5f);
    EXPECT_EQ(reloaded.int64Value("BitRate"), 192);
    EXPECT_EQ(reloaded.int64Value("Channel"), 3);
}

// A read error that lasts (a folder where the file should be): saves fail without touching it,
// the error is said once, and once the file reads again the changes are saved.
TEST(PreferencesTest, LastingReadErrorBlocksSavesUntilTheFileReadsAgain) {
    TemporaryFolder folder;
    const std::string path = folder / "preferences.json";
    // A directory at the file's path makes every read fail the same way each time.
    std::filesystem::create_directory(path);

    CapturedStderr captured;
    {
        Preferences domain(path, 1ms);
        domain.setBool("HasLastFMEnabled", true);
        // With a 1 ms delay, background writes also try and fail during this sleep; none of them
        // may report again or replace the directory.
        std::this_thread::sleep_for(100ms);  // the background writer tries too
        auto status = domain.synchronize();
        EXPECT_FALSE(status.ok());
        EXPECT_TRUE(std::filesystem::is_directory(path));
        EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"preferences.json"});

        std::filesystem::remove(path);
        TemporaryFolder::write(path, "{\"Volume\":0.25}");
        // Once a readable file replaces the directory, the pending bool is saved together with the
        // file's Volume.
        EXPECT_TRUE(domain.synchronize().ok()) << "the change is still pending";
    }
    std::string report = captured.text();
    // A single newline in the whole capture means the read error was printed once, despite the
    // repeated failed saves.
    EXPECT_EQ(countOccurrences(report, "\n"), 1u) << "said once: " << report;
    EXPECT_NE(report.find("cannot read the preferences"), std::string::npos) << report;

    Preferences reloaded(path);
    EXPECT_EQ(reloaded.boolValue("HasLastFMEnabled"), true);
    EXPECT_EQ(reloaded.floatValue("Volume"), 0.25f);
}
