/*
 * Tests ScrobbleQueue on its own (its private file, tolerance of malformed entries, its capacity
 * and removal by id), then the engine's delivery of scrobbles to the station. The ScrobbleDelivery
 * fixture makes an engine and signs in before each delivery test. Those tests inject faults on
 * "/2.0/" with setFaults, drive the main loop with runMainUntil and runMainFor, and compare what
 * the station received with the in-memory queue and with a queue read fresh from its file. The
 * last test spawns the probe program, kills it once it prints "queued", and checks that a new
 * engine delivers the scrobble it left behind exactly once.
 */
#include "integrations/lastfm/ScrobbleQueue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LastFMTestSupport.h"
#include "support/TemporaryFolder.h"

// posix_spawn below passes this environment to the probe, so the child inherits the PATH the
// fixture set.
extern char **environ;

namespace {

using lastfmtest::runMainFor;
using lastfmtest::runMainUntil;
using namespace std::chrono_literals;

// Keeps only the track names, in queue order, so whole queues compare as one vector.
std::vector<std::string> tracks(const std::vector<ScrobbleQueue::Scrobble> &scrobbles) {
    std::vector<std::string> names;
    for (const auto &scrobble : scrobbles) {
        names.push_back(scrobble.track);
    }
    return names;
}

// A queue file of `count` scrobbles "Song 0" ... at timestamps 1000000000 + i.
std::string queueText(size_t count) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
        // The comma goes before every entry but the first; with count 2 the text is the two
        // objects for "Song 0" at 1000000000 and "Song 1" at 1000000001.
        text += (i ? "," : "") + std::string("{\"timestamp\":") + std::to_string(1000000000 + i) +
                ",\"track\":\"Song " + std::to_string(i) + "\",\"artist\":\"Artist\"}";
    }
    return text + "]";
}

// The data directory in the path does not exist beforehand.
TEST(ScrobbleQueueTest, KeepsItsScrobblesPrivatelyAcrossRuns) {
    TemporaryFolder folder;
    const std::string path = folder / "data/scrobbles.json";
    {
        ScrobbleQueue queue(path);
        queue.add(1700000000, "Café", "Tom & Jerry");
        queue.add(1700000200, "Second", "B");
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the permission bits are compared: read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ScrobbleQueue again(path);
    const auto scrobbles = again.oldest(10);
    ASSERT_EQ(scrobbles.size(), 2u);
    EXPECT_EQ(scrobbles[0].timestamp, 1700000000);
    EXPECT_EQ(scrobbles[0].track, "Café");
    EXPECT_EQ(scrobbles[0].artist, "Tom & Jerry");
    EXPECT_EQ(scrobbles[1].track, "Second");
}

TEST(ScrobbleQueueTest, EntriesOfAnotherShapeAreSkippedAndAFileThatDoesNotParseIsMovedAside) {
    TemporaryFolder folder;
    const std::string path = folder / "scrobbles.json";
    // Only entries with a numeric timestamp, a track and an artist survive: the string timestamp,
    // the entry lacking artist and timestamp, and the bare 7 are dropped, leaving A and D.
    TemporaryFolder::write(path, R"([{"timestamp":1,"track":"A","artist":"X"},{"timestamp":"2",)"
                                 R"("track":"B","artist":"X"},{"track":"C"},7,)"
                                 R"({"timestamp":4,"track":"D","artist":"X"}])");
    EXPECT_EQ(tracks(ScrobbleQueue(path).oldest(10)), (std::vector<std::string>{"A", "D"}));

    // A truncated file leaves the queue empty and its text is kept under the ".unreadable" name.
    TemporaryFolder::write(path, "[{\"timestamp\":1,");
    ScrobbleQueue broken(path);
    EXPECT_EQ(broken.size(), 0u);
    EXPECT_EQ(TemporaryFolder::read(path + ".unreadable"), "[{\"timestamp\":1,");
}

TEST(ScrobbleQueueTest, WhenFullTheOldestGiveWayAndRemovalFollowsIdsNotPositions) {
    TemporaryFolder folder;
    const std::string path = folder / "scrobbles.json";
    TemporaryFolder::write(path, queueText(ScrobbleQueue::kCapacity));
    ScrobbleQueue queue(path);
    const auto batch = queue.oldest(2);  // on its way while a new scrobble pushes one out
    // Adding at capacity drops "Song 0", so the size stays at kCapacity and "Song 1" becomes the
    // oldest.
    queue.add(2000000000, "Newest", "Artist");
    EXPECT_EQ(queue.size(), ScrobbleQueue::kCapacity);
    EXPECT_EQ(queue.oldest(1)[0].track, "Song 1");
    // The batch held Song 0 and Song 1; Song 0 is already gone, so removing through Song 1's id
    // removes only Song 1, whereas removing two positions would also have taken Song 2.
    queue.removeThrough(batch.back().id);
    EXPECT_EQ(queue.oldest(1)[0].track, "Song 2");
    // A fresh reader sees the removal too, so it reached the file.
    EXPECT_EQ(ScrobbleQueue(path).size(), ScrobbleQueue::kCapacity - 1);
}

// The engine over the station's Last.fm, signed in.
class ScrobbleDelivery : public lastfmtest::LastFMTest {
protected:
    void SetUp() override {
        makeEngine();
        // A failed sign-in aborts the test before its body runs.
        ASSERT_TRUE(signIn());
    }
    const station::LastFmService &lastFm() { return station_.lastFm(); }
    // Counts requests to the path that the fault rules below target.
    size_t scrobbleRequests() { return requestsTo("/2.0/").size(); }
    std::string queuePath() { return folder_ / "scrobbles.json"; }
};

TEST_F(ScrobbleDelivery, ScrobblesMadeDuringAnOutageArriveLaterInOneBatchInOrderOnce) {
    // Every request to "/2.0/" now answers 503.
    station_.setFaults({{.path = "/2.0/", .status = 503}});
    for (const char *title : {"One", "Two", "Three"}) {
        const size_t before = scrobbleRequests();
        engine().scrobbleTrack(title, "Artist");
        // Each new scrobble tries at once, while nothing else is on its way.
        ASSERT_TRUE(runMainUntil([&] { return scrobbleRequests() > before; }));
        // The pause lets the failed answer be handled before the next scrobble is made.
        runMainFor(50ms);
    }
    EXPECT_TRUE(lastFm().scrobbles().empty());
    ScrobbleQueue kept(queuePath());
    const auto queued = kept.oldest(10);
    ASSERT_EQ(tracks(queued), (std::vector<std::string>{"One", "Two", "Three"}));

    // Last.fm is back: the next call that gets through sends what waited.
    station_.setFaults({});
    engine().updateNowPlayingTrack("Four", "Artist");
    ASSERT_TRUE(runMainUntil([&] { return lastFm().scrobbles().size() == 3; }));
    // The extra wait would catch a duplicate send, which the size check below would then reject.
    runMainFor(200ms);
    const auto scrobbles = lastFm().scrobbles();
    ASSERT_EQ(scrobbles.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scrobbles[i].track, queued[i].track);
        // The station records timestamps as strings.
        EXPECT_EQ(scrobbles[i].timestamp, std::to_string(queued[i].timestamp));
        // Every scrobble sharing the first one's batch means all three went in one request.
        EXPECT_EQ(scrobbles[i].batch, scrobbles[0].batch);
    }
    EXPECT_EQ(engine().scrobbleQueue().size(), 0u);
    // The queue file is emptied as well as the engine's queue.
    EXPECT_EQ(ScrobbleQueue(queuePath()).size(), 0u);
}

TEST_F(ScrobbleDelivery, AnswersThatSayLastFMIsAwayKeepTheScrobbleAndOnesThatSayItIsBadDropIt) {
    // Builds a failed Last.fm XML answer carrying the given error code.
    auto failed = [](int code) {
        return R"(<?xml version="1.0" encoding="utf-8"?><lfm status="failed"><error code=")" +
               std::to_string(code) + R"(">Failed</error></lfm>)";
    };
    const struct {
        const char *what;
        station::FaultRule fault;
        // Only the "invalid parameters" case expects the scrobble to be dropped; every other
        // answer keeps it.
        size_t kept;
    } cases[] = {
        {"server error", {.path = "/2.0/", .status = 502}, 1},
        {"connection cut", {.path = "/2.0/", .cutAfter = 0}, 1},
        {"service offline", {.path = "/2.0/", .status = 200, .body = failed(11)}, 1},
        {"rate limit", {.path = "/2.0/", .status = 200, .body = failed(29)}, 1},
        {"not Last.fm", {.path = "/2.0/", .status = 200, .body = "<html>portal</html>"}, 1},
        {"invalid parameters", {.path = "/2.0/", .status = 400, .body = failed(6)}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        makeEngine();  // no retry of an earlier case is pending
        // Clearing between the two makeEngine calls gives the second engine an empty file to start
        // from.
        ScrobbleQueue(queuePath()).clear();
        makeEngine();
        // The new engine must be authorized before it scrobbles, or the scrobble could not be
        // sent.
        ASSERT_TRUE(runMainUntil([&] { return engine().isAuthorized(); }));
        station_.setFaults({c.fault});
        const size_t before = scrobbleRequests();
        engine().scrobbleTrack(c.what, "Artist");
        ASSERT_TRUE(runMainUntil([&] { return scrobbleRequests() > before; }));
        // The extra time lets the answer, and any retry it leads to, settle before the counts are
        // read.
        runMainFor(300ms);
        EXPECT_EQ(engine().scrobbleQueue().size(), c.kept);
        EXPECT_EQ(ScrobbleQueue(queuePath()).size(), c.kept);
    }
}

TEST_F(ScrobbleDelivery, AQueueFromAnEarlierRunGoesOutInBatchesOfFiftyOldestFirst) {
    // A now-playing update that reaches the station confirms the signed-in engine works before the
    // queue file is replaced.
    engine().updateNowPlayingTrack("Warm", "Up");
    ASSERT_TRUE(runMainUntil([&] { return !lastFm().nowPlaying().empty(); }));
    // The file is written behind the running engine; the engine made next reads its 120 entries.
    TemporaryFolder::write(queuePath(), queueText(120));
    makeEngine();  // reads the key, then sends what waits
    ASSERT_TRUE(runMainUntil([&] { return lastFm().scrobbles().size() == 120; }));
    const auto scrobbles = lastFm().scrobbles();
    std::vector<size_t> perBatch;
    for (size_t i = 0; i < scrobbles.size(); ++i) {
        EXPECT_EQ(scrobbles[i].track, "Song " + std::to_string(i));
        // A new count starts whenever the batch changes, so 120 scrobbles in batches of fifty give
        // 50, 50 and 20.
        if (i == 0 || scrobbles[i].batch != scrobbles[i - 1].batch) {
            perBatch.push_back(0);
        }
        ++perBatch.back();
    }
    EXPECT_EQ(perBatch, (std::vector<size_t>{50, 50, 20}));
}

TEST_F(ScrobbleDelivery, DisconnectingForgetsTheWaitingScrobbles) {
    station_.setFaults({{.path = "/2.0/", .status = 503}});
    engine().scrobbleTrack("Waiting", "Artist");
    ASSERT_TRUE(runMainUntil([&] { return engine().scrobbleQueue().size() == 1; }));
    engine().deauthorize();
    EXPECT_EQ(engine().scrobbleQueue().size(), 0u);
    // Deauthorizing deletes the queue file rather than leaving an empty one.
    EXPECT_FALSE(std::filesystem::exists(queuePath()));
}

TEST_F(ScrobbleDelivery, AKilledPlayerLosesNoQueuedScrobbleAndTheNextRunSendsItOnce) {
    // The preferences and keychain are flushed to their files so the probe process reads the
    // signed-in session from them.
    ASSERT_TRUE(preferences_.synchronize().ok());
    ASSERT_TRUE(keychain_.waitUntilIdle(std::chrono::seconds(5)));
    // With the faults in place the probe's send fails and its scrobble stays queued.
    station_.setFaults({{.path = "/2.0/", .status = 503}});
    const std::string output = folder_ / "probe.out";
    const std::string prefs = folder_ / "preferences.json", keychain = folder_ / "keychain.json",
                      queue = queuePath();
    // After the program path the arguments follow the probe's usage order: preferences, keychain,
    // queue, title, artist.
    std::vector<std::string> arguments = {ORVELLA_SCROBBLE_PROBE, prefs,   keychain, queue,
                                          "Crash Song",           "Artist"};
    std::vector<char *> argv;
    for (std::string &argument : arguments) {
        // posix_spawn takes mutable char pointers; arguments must outlive the spawn, which it does
        // here.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The probe's stdout goes to probe.out so the test can poll it for "queued".
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The probe prints "queued" only once its queue holds the scrobble.
    const bool queued = runMainUntil([&] { return TemporaryFolder::read(output) == "queued\n"; });
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The assertion comes after the kill and wait, so a timeout never leaves the child running.
    ASSERT_TRUE(queued);
    EXPECT_TRUE(lastFm().scrobbles().empty());

    station_.setFaults({});
    // An engine in this process picks up the killed probe's queue file and sends it now that the
    // faults are gone.
    makeEngine();
    ASSERT_TRUE(runMainUntil([&] { return !lastFm().scrobbles().empty(); }));
    runMainFor(300ms);
    // The extra 300 ms above would have let a second delivery arrive; exactly one is expected.
    ASSERT_EQ(lastFm().scrobbles().size(), 1u);
    EXPECT_EQ(lastFm().scrobbles()[0].track, "Crash Song");
    EXPECT_EQ(ScrobbleQueue(queue).size(), 0u);
}

}  // namespace
