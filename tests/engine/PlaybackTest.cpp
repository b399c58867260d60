#include "engine/PlaybackHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Form.h"
#include "SoundServerFixture.h"
#include "Station.h"
#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "engine/EngineFormat.h"
#include "engine/TemporaryAudioFile.h"
#include "platform/FileKeychain.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "support/MainLoop.h"
#include "support/TemporaryFolder.h"

// End to end: the real engine fetches playlists and songs from the station, plays them into the
// session's null sink, and the tests read what reached the station and the recording.
namespace {

using namespace std::chrono_literals;
using testsupport::runMainFor;
using testsupport::runMainUntil;

constexpr size_t kWindowFrames = engine::kSampleRate / 50;  // 20 ms: tones 100 Hz apart separate
constexpr double kWindowSeconds = 0.02;

// The station's test songs are steady tones: sid 1000 + k sounds at 200 + 100 k Hz.
double toneOf(int sid) {
    return 200.0 + 100.0 * (sid - 1000);
}

double power(const int16_t *interleaved, size_t frames, double frequency) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / engine::kSampleRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double s0 = interleaved[2 * i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// Which song sounds in each 20 ms window of a recording (0 for silence).
std::vector<int> songsByWindow(const std::vector<int16_t> &recording) {
    std::vector<int> songs;
    for (size_t start = 0; (start + kWindowFrames) * 2 <= recording.size();
         start += kWindowFrames) {
        const int16_t *window = recording.data() + 2 * start;
        double energy = 0;
        for (size_t i = 0; i < kWindowFrames; ++i) {
            energy += double(window[2 * i]) * window[2 * i];
        }
        int best = 0;
        double bestPower = 0;
        if (energy / kWindowFrames > 300.0 * 300.0) {
            for (int sid = 1001; sid <= 1012; ++sid) {
                const double p = power(window, kWindowFrames, toneOf(sid));
                if (p > bestPower) {
                    bestPower = p;
                    best = sid;
                }
            }
        }
        songs.push_back(best);
    }
    return songs;
}

// Runs of one song in a recording, in order, with their first window and length in windows.
struct SongRun {
    int sid;
    size_t first;
    size_t windows;
};

std::vector<SongRun> runsOf(const std::vector<int> &songs) {
    std::vector<SongRun> runs;
    for (size_t i = 0; i < songs.size(); ++i) {
        if (songs[i] == 0) {
            continue;
        }
        if (!runs.empty() && runs.back().sid == songs[i] &&
            runs.back().first + runs.back().windows == i) {
            ++runs.back().windows;
        } else {
            runs.push_back({songs[i], i, 1});
        }
    }
    // A window where one song gives way to the next may read as a third: drop such slivers.
    std::erase_if(runs, [](const SongRun &run) { return run.windows < 3; });
    return runs;
}

// The longest stretch of silence in frames [from, to) of a recording, in milliseconds, counted in
// whole 2 ms windows in which no sample rises above the noise floor. The test tones fade in and
// out over 20 ms, so even at a seamless change every such window holds sound.
double longestSilenceMs(const std::vector<int16_t> &recording, size_t from, size_t to) {
    constexpr size_t kFrames = engine::kSampleRate / 500;
    constexpr int kFloor = 64;
    size_t longest = 0;
    size_t current = 0;
    for (size_t start = from; start + kFrames <= to && (start + kFrames) * 2 <= recording.size();
         start += kFrames) {
        const auto first = recording.begin() + static_cast<ptrdiff_t>(2 * start);
        const bool silent = std::all_of(first, first + 2 * kFrames,
                                        [](int16_t sample) { return std::abs(sample) <= kFloor; });
        current = silent ? current + 1 : 0;
        longest = std::max(longest, current);
    }
    return static_cast<double>(longest * kFrames) * 1000.0 / engine::kSampleRate;
}

struct Report {
    std::string type;
    std::string sid;
    std::string channel;
    std::string kbps;
};

class PlaybackTest : public ::testing::Test {
protected:
    PlaybackTest()
        : preferences_(folder_ / "preferences.json"),
          keychain_(std::make_unique<platform::FileKeychain>(folder_ / "keychain.json")) {}

    ~PlaybackTest() override {
        host_.reset();
        client_.reset();
        if (station_) {
            station_->stop();
        }
    }

    // A station whose songs last `seconds` and whose answers bring `playlistSize` songs, a client
    // and a host pointed at it, and a recorder on the sink the host plays into.
    void start(int seconds, int playlistSize) {
        station::StationOptions options;
        options.songSeconds = seconds;
        options.radio.playlistSize = playlistSize;
        station_ = std::make_unique<station::Station>(options);
        ASSERT_EQ(station_->start(), "");
        for (auto endpoint : {Douban::Endpoint::RadioService, Douban::Endpoint::MusicSite,
                              Douban::Endpoint::ProductWeb}) {
            preferences_.setString(Douban::endpointPreferenceKey(endpoint), station_->baseUrl());
        }
        TemporaryFolder::write(folder_ / "channels.json", station_->radio().channelsFile().body);
        client_ =
            std::make_unique<DoubanClient>(preferences_, keychain_, folder_ / "channels.json");
        recorder_ =
            std::make_unique<enginetest::MonitorRecorder>(enginetest::defaultSink() + ".monitor");
        ASSERT_TRUE(recorder_->waitForData()) << recorder_->error();
        host_ = std::make_unique<engine::PlaybackHost>(*client_, preferences_);
    }

    // A fresh station, client and host, for one case of a table.
    void restart(int seconds, int playlistSize) {
        host_.reset();
        client_.reset();
        // The client keeps its channel for the next launch; each case starts on the default one.
        preferences_.remove("Channel");
        if (station_) {
            station_->stop();
        }
        start(seconds, playlistSize);
    }

    // Reports and playlist requests in the order they reached the station.
    std::vector<Report> reports() const {
        std::vector<Report> reports;
        for (const station::RecordedRequest &request : station_->requests()) {
            if (request.path == "/j/mine/playlist") {
                auto fields = station::parseForm(request.query).value_or(station::FormFields{});
                reports.push_back(
                    {fields["type"], fields["sid"], fields["channel"], fields["kbps"]});
            }
        }
        return reports;
    }
    bool requested(std::string_view pathPrefix) const {
        for (const station::RecordedRequest &request : station_->requests()) {
            if (request.path.starts_with(pathPrefix)) {
                return true;
            }
        }
        return false;
    }
    size_t countReports(const std::string &type, const std::string &sid = {}) const {
        size_t count = 0;
        for (const Report &report : reports()) {
            count += report.type == type && (sid.empty() || report.sid == sid);
        }
        return count;
    }

    std::vector<SongRun> heard() const { return runsOf(songsByWindow(recorder_->samples())); }
    // The recording's length, in windows: where the sink is now.
    size_t now() const { return recorder_->samples().size() / 2 / kWindowFrames; }
    // The catalog's channel of that id; null when there is none.
    Douban::Channel *channelWithId(uint32_t id) const {
        for (Douban::Channel *channel : client_->channels()) {
            if (channel->id == id) {
                return channel;
            }
        }
        return nullptr;
    }
    // Plays the main loop until `sid` has sounded for at least `windows` windows from `from` on.
    bool waitToHear(int sid, size_t windows = 3, size_t from = 0,
                    std::chrono::milliseconds limit = 15s) {
        return runMainUntil(
            [&] {
                for (const SongRun &run : heard()) {
                    if (run.sid == sid && run.first + run.windows > from &&
                        run.first + run.windows - std::max(run.first, from) >= windows) {
                        return true;
                    }
                }
                return false;
            },
            limit);
    }
    // Asks the client for a playlist, as a front end would before handing it to the host.
    Playlist *fetchPlaylist() {
        Playlist *fetched = nullptr;
        client_->nextPlaylist(
            [&](DoubanClient::PlaylistOutcome, Playlist *playlist) { fetched = playlist; });
        EXPECT_TRUE(runMainUntil([&] { return fetched != nullptr; }));
        return fetched;
    }
    // The sid of the track the host shows, "" when none.
    std::string shownSid() const {
        return host_->currentTrack() ? std::string(host_->currentTrack()->sid.view()) : "";
    }
    bool stationWasAskedFor(const std::string &pathPrefix) const {
        for (const station::RecordedRequest &request : station_->requests()) {
            if (request.path.starts_with(pathPrefix)) {
                return true;
            }
        }
        return false;
    }
    // The file a download of the song at the default rate writes.
    std::filesystem::path temporaryFileOf(int sid) const {
        return std::filesystem::path(engine::TemporaryAudioFile::directory()) /
               engine::TemporaryAudioFile::nameFor(station_->baseUrl() + "/audio/" +
                                                   std::to_string(sid) + "-64.mp3");
    }
    std::optional<SongRun> firstRunOf(int sid, size_t from = 0) const {
        for (const SongRun &run : heard()) {
            if (run.sid == sid && run.first + run.windows > from) {
                return run;
            }
        }
        return std::nullopt;
    }

    TemporaryFolder folder_;
    platform::Preferences preferences_;
    platform::Keychain keychain_;
    std::unique_ptr<station::Station> station_;
    std::unique_ptr<DoubanClient> client_;
    std::unique_ptr<enginetest::MonitorRecorder> recorder_;
    std::unique_ptr<engine::PlaybackHost> host_;
};

TEST_F(PlaybackTest, PlaysThePlaylistInOrderReportsEachEndAndGoesOnToTheNextPlaylist) {
    start(1, 2);
    host_->play();
    ASSERT_TRUE(waitToHear(1003)) << "the next playlist never played";

    const std::vector<SongRun> runs = heard();
    ASSERT_GE(runs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(runs[i].sid, 1001 + static_cast<int>(i));
    }
    // Each song is heard whole: one second, give or take a window at either end.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(runs[i].windows * kWindowSeconds, 1.0, 0.05) << "song " << runs[i].sid;
    }
    // The next playlist is asked for while the last song plays, so that it follows at once. That
    // request and the first song's end report go out together on connections of their own, so
    // either may reach the station first.
    const std::vector<Report> log = reports();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].type, "n");
    std::vector<std::string> between = {log[1].type + log[1].sid, log[2].type + log[2].sid};
    std::sort(between.begin(), between.end());
    EXPECT_EQ(between, (std::vector<std::string>{"e1001", "n"}));
    EXPECT_EQ(log[3].type + log[3].sid, "e1002");
}

TEST_F(PlaybackTest, SkipAndASeekPastTheEndGoOnToTheNextSongAtOnce) {
    struct Case {
        const char *name;
        std::function<void(engine::PlaybackHost &)> act;
        const char *report;  // what the song's report is: skipped, or played to its end
        const char *notReported;
        double within;  // seconds until the next song sounds
    };
    const Case cases[] = {
        {"skip", [](engine::PlaybackHost &host) { host.skip(); }, "s", "e", 0.3},
        {"seek past the end", [](engine::PlaybackHost &host) { host.seek(100); }, "e", "s", 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(3, 3);
        host_->play();
        ASSERT_TRUE(waitToHear(1001, 25));
        const size_t actedAt = now();
        c.act(*host_);
        ASSERT_TRUE(waitToHear(1002, 10, actedAt));
        const std::optional<SongRun> next = firstRunOf(1002, actedAt);
        ASSERT_TRUE(next);
        EXPECT_LT((next->first - actedAt) * kWindowSeconds, c.within);
        EXPECT_EQ(countReports(c.report, "1001"), 1u);
        EXPECT_EQ(countReports(c.notReported, "1001"), 0u);
    }
}

TEST_F(PlaybackTest, SkippingTheLastSongEndsThePlaylistOnceAndTheNextOnePlays) {
    start(3, 1);
    int finished = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, engine::kPlaybackHostPlaylistDidFinishNotification,
        [&](const platform::NotificationCenter::Object &) { ++finished; });
    host_->play();
    ASSERT_TRUE(waitToHear(1001, 10));
    const size_t skippedAt = now();
    host_->skip();
    // Which song comes next depends on which of the skip's and the next playlist's answers
    // reached the station first.
    ASSERT_TRUE(runMainUntil([&] {
        for (const SongRun &run : heard()) {
            if (run.sid != 1001 && run.first >= skippedAt && run.windows >= 10) {
                return true;
            }
        }
        return false;
    }));
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(countReports("s", "1001"), 1u);
    EXPECT_TRUE(host_->isPlaying());
}

TEST_F(PlaybackTest, SkipWhileStoppedLoadsAPlaylistAndStaysPaused) {
    start(1, 2);
    host_->skip();
    ASSERT_TRUE(runMainUntil([&] { return countReports("n") == 1; }));
    runMainFor(1s);
    EXPECT_FALSE(host_->isPlaying());
    EXPECT_TRUE(heard().empty());
    host_->play();
    ASSERT_TRUE(waitToHear(1001));
    EXPECT_EQ(countReports("n"), 1u) << "play asked again instead of playing the loaded list";
}

TEST_F(PlaybackTest, VolumeIsClampedAndKeptWhenTheHostGoes) {
    start(1, 2);
    const std::pair<float, float> cases[] = {{1.5f, 1.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}};
    for (auto [asked, kept] : cases) {
        host_->setVolume(asked);
        EXPECT_EQ(host_->volume(), kept) << asked;
    }
    host_.reset();
    EXPECT_EQ(preferences_.floatValue("Volume"), 0.25f);
    host_ = std::make_unique<engine::PlaybackHost>(*client_, preferences_);
    EXPECT_EQ(host_->volume(), 0.25f);
}

TEST_F(PlaybackTest, PauseSilencesAtOnceAndPlayResumesWhereItStopped) {
    start(3, 3);
    host_->play();
    ASSERT_TRUE(waitToHear(1001, 50));
    const size_t pausedAt = now();
    host_->pause();
    runMainFor(1s);
    const size_t resumedAt = now();
    const std::optional<SongRun> before = firstRunOf(1001);
    ASSERT_TRUE(before);
    EXPECT_LT((before->first + before->windows - pausedAt) * kWindowSeconds, 0.3);

    host_->play();
    ASSERT_TRUE(waitToHear(1002));
    const std::optional<SongRun> after = firstRunOf(1001, resumedAt);
    ASSERT_TRUE(after) << "the song did not resume";
    // Nothing lost and nothing played twice: both parts make the whole song.
    EXPECT_NEAR((before->windows + after->windows) * kWindowSeconds, 3.0, 0.08);
    EXPECT_EQ(countReports("e", "1001"), 1u);
}

TEST_F(PlaybackTest, ASongThatCannotBeFetchedIsSkippedWithoutAReport) {
    struct Case {
        const char *name;
        std::vector<station::FaultRule> faults;
    };
    const Case cases[] = {
        {"not found", {{.path = "/audio/1001-", .status = 404}}},
        // Part of the song plays, then the download breaks for good: it did not end, so it is
        // neither reported as ended nor as skipped.
        {"broken off",
         {{.path = "/audio/1001-", .cutAfter = 6000, .times = 1},
          {.path = "/audio/1001-", .status = 404}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(1, 2);
        station_->setFaults(c.faults);
        host_->play();
        ASSERT_TRUE(runMainUntil([&] { return countReports("e", "1002") == 1; }));
        for (const Report &report : reports()) {
            EXPECT_NE(report.sid, "1001") << "report " << report.type;
        }
    }
}

TEST_F(PlaybackTest, FiveFailedPlaylistRequestsLeaveTheHostIdleUntilPlayAsksAgain) {
    start(1, 1);
    Playlist *first = fetchPlaylist();
    ASSERT_NE(first, nullptr);
    station_->setFaults({{.path = "/j/mine/playlist", .status = 500}});
    const size_t asked = countReports("n");
    std::vector<bool> failures;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, engine::kPlaybackHostPlaylistRequestDidFailNotification,
        [&](const platform::NotificationCenter::Object &giveUp) {
            failures.push_back(std::get<bool>(giveUp));
        });
    host_->playPlaylist(first);

    ASSERT_TRUE(runMainUntil([&] { return countReports("n") == asked + 5; }));
    runMainFor(1500ms);
    EXPECT_EQ(countReports("n"), asked + 5);
    EXPECT_FALSE(host_->isPlaying());
    EXPECT_EQ(host_->currentTrack(), nullptr);
    EXPECT_EQ(failures, (std::vector<bool>{false, false, false, false, true}));
    platform::NotificationCenter::defaultCenter().removeObserver(this);

    station_->setFaults({});
    host_->play();
    ASSERT_TRUE(runMainUntil([&] { return host_->currentTrack() != nullptr; }));
    EXPECT_EQ(countReports("n"), asked + 6);
    EXPECT_TRUE(host_->isPlaying());
}

TEST_F(PlaybackTest, AChannelChangeStopsAndPlaysTheNewChannel) {
    start(3, 3);
    host_->play();
    ASSERT_TRUE(waitToHear(1001, 10));
    Douban::Channel *tonesB = channelWithId(102);
    ASSERT_NE(tonesB, nullptr);
    const size_t switchedAt = now();
    host_->switchChannel(tonesB);
    ASSERT_TRUE(waitToHear(1007, 10, switchedAt));

    for (const SongRun &run : heard()) {
        if (run.first > switchedAt + 15) {
            EXPECT_GE(run.sid, 1007) << "a song of the old channel after the change";
        }
    }
    const std::vector<Report> log = reports();
    EXPECT_EQ(log.back().type, "n");
    EXPECT_EQ(log.back().channel, "102");
}

TEST_F(PlaybackTest, ABitRateChangeAsksOnceAtTheNewRateAndPlays) {
    start(3, 3);
    host_->play();
    ASSERT_TRUE(waitToHear(1001, 10));
    const size_t changedAt = now();
    host_->changeBitRate(128);
    host_->changeBitRate(128);  // the same rate again: nothing
    ASSERT_TRUE(runMainUntil([&] {
        for (const SongRun &run : heard()) {
            if (run.first > changedAt + 5 && run.windows >= 10) {
                return true;
            }
        }
        return false;
    }));
    size_t asked = 0;
    for (const Report &report : reports()) {
        asked += report.type == "n" && report.kbps == "128";
    }
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(client_->bitRate(), 128u);
}

// While the decoder waits for bytes the server is slow to send (an open past a large tag, a
// seek past what has arrived), a skip still moves on at once.
TEST_F(PlaybackTest, ASkipTakesEffectWhileTheDecoderWaitsForBytes) {
    struct Case {
        const char *name;
        station::FaultRule fault;
        std::function<void()> stall;
    };
    const Case cases[] = {
        // The first 16 kB arrive within a second, the tag's 400 kB of padding would take 20 s.
        {"open",
         {.path = "/audio/1001-", .bytesPerSecond = 20000, .id3Padding = 400000},
         [this] {
             ASSERT_TRUE(runMainUntil([&] { return requested("/audio/1001-"); }));
             runMainFor(1500ms);
         }},
        // The song arrives a little faster than it plays; the seek needs bytes 8 s ahead.
        {"seek",
         {.path = "/audio/1001-", .bytesPerSecond = 20000},
         [this] {
             ASSERT_TRUE(waitToHear(1001, 25));
             host_->seek(9);
             runMainFor(500ms);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart(10, 3);
        station_->setFaults({c.fault});
        host_->play();
        c.stall();
        if (HasFatalFailure()) {
            return;
        }
        const size_t skippedAt = now();
        host_->skip();
        // The cases fail apart: one stuck engine must not hide how the other fares.
        const bool nextPlayed = waitToHear(1002, 10, skippedAt);
        EXPECT_TRUE(nextPlayed);
        const std::optional<SongRun> next = firstRunOf(1002, skippedAt);
        if (!nextPlayed || !next) {
            continue;
        }
        EXPECT_LT((next->first - skippedAt) * kWindowSeconds, 0.3);
        EXPECT_EQ(countReports("s", "1001"), 1u);
    }
}

// Quitting while the decoder waits for a large tag to arrive does not wait for it: the tag would
// take 20 s, and the engine thread is joined well within the 5 s allowed here.
TEST_F(PlaybackTest, QuitDuringAStalledOpenDoesNotWaitForTheBytes) {
    start(10, 3);
    station_->setFaults({{.path = "/audio/1001-", .bytesPerSecond = 20000, .id3Padding = 400000}});
    host_->play();
    ASSERT_TRUE(runMainUntil([&] { return requested("/audio/1001-"); }));
    runMainFor(1500ms);
    const auto quitAt = std::chrono::steady_clock::now();
    host_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - quitAt, 5s);
}

// Without Content-Length the first song of a session still plays, whole, and ends as usual. It
// arrives twice as fast as it plays, so it opens long before its length is known.
TEST_F(PlaybackTest, ASongWithoutContentLengthPlaysAndEnds) {
    start(4, 2);
    station_->setFaults(
        {{.path = "/audio/1001-", .bytesPerSecond = 16000, .noContentLength = true}});
    host_->play();
    ASSERT_TRUE(waitToHear(1002));
    // A machine under load may starve the output for a moment: the song's runs add up.
    size_t windows = 0;
    for (const SongRun &run : heard()) {
        windows += run.sid == 1001 ? run.windows : 0;
    }
    // Without a length the demuxer cannot trim the encoder's padding: a frame or two more.
    EXPECT_NEAR(windows * kWindowSeconds, 4.0, 0.1);
    EXPECT_EQ(countReports("e", "1001"), 1u);
}

TEST_F(PlaybackTest, ElapsedTimeStandsStillWhileADownloadStarvesTheOutput) {
    start(10, 1);
    // The song's first 40 kB (5 s of audio) arrive at once, the rest at a trickle.
    station_->setFaults({{.path = "/audio/", .cutAfter = 40000, .times = 1},
                         {.path = "/audio/", .bytesPerSecond = 100}});
    host_->play();
    ASSERT_TRUE(runMainUntil([&] { return host_->currentTrack() != nullptr; }));
    runMainFor(6s);
    const uint64_t starved = host_->positionMilliseconds();
    runMainFor(3s);
    EXPECT_EQ(host_->positionMilliseconds(), starved);
    EXPECT_LE(starved, 5000u);
    EXPECT_GE(starved, 2000u);
}

TEST_F(PlaybackTest, DestroyingTheHostMidSongStopsTheEngineAndLeavesNoFile) {
    start(10, 3);
    host_->play();
    ASSERT_TRUE(waitToHear(1001, 10));
    auto temporaryFiles = [] {
        size_t count = 0;
        for (const auto &entry :
             std::filesystem::directory_iterator(engine::TemporaryAudioFile::directory())) {
            count += entry.path().filename().string().starts_with("orvella-");
        }
        return count;
    };
    // The song and the next one, fetched ahead.
    ASSERT_TRUE(runMainUntil([&] { return temporaryFiles() == 2; }));
    host_.reset();
    EXPECT_EQ(temporaryFiles(), 0u);
    const size_t stoppedAt = now();
    runMainFor(500ms);
    EXPECT_FALSE(firstRunOf(1001, stoppedAt + 5)) << "sound after the host was gone";
}

TEST_F(PlaybackTest, ASwitchWhileTheEndOfPlaylistRequestIsInFlightAsksOnceForTheNewChannel) {
    // Long enough that the new channel's own request for its next playlist, 15 s before the end
    // of its song, comes after the count below.
    start(20, 1);
    host_->play();
    ASSERT_TRUE(waitToHear(1001, 10));
    // The request for the next playlist, made while the song plays, is held at the station.
    station_->setFaults({{.path = "/j/mine/playlist", .delayMs = 1500, .times = 2}});
    ASSERT_TRUE(runMainUntil([&] { return countReports("n") == 2; }));
    Douban::Channel *tonesB = channelWithId(102);
    ASSERT_NE(tonesB, nullptr);
    const size_t switchedAt = now();
    host_->switchChannel(tonesB);
    // The new channel's first song plays whole: no later answer replaces it.
    ASSERT_TRUE(waitToHear(1007, 140, switchedAt));
    size_t asked = 0;
    for (const Report &report : reports()) {
        asked += report.type == "n" && report.channel == "102";
    }
    EXPECT_EQ(asked, 1u);
    EXPECT_TRUE(host_->isPlaying());
}

TEST_F(PlaybackTest, PauseWhileThePlaylistIsFetchedHoldsWhenItArrives) {
    start(1, 2);
    station_->setFaults({{.path = "/j/mine/playlist", .delayMs = 500, .times = 1}});
    host_->play();
    ASSERT_TRUE(runMainUntil([&] { return countReports("n") == 1; }));
    host_->pause();
    runMainFor(1500ms);
    EXPECT_FALSE(host_->isPlaying());
    EXPECT_TRUE(heard().empty()) << "the playlist started although the user paused";
    host_->play();
    ASSERT_TRUE(waitToHear(1001));
    EXPECT_EQ(countReports("n"), 1u);
}

TEST_F(PlaybackTest, AnEmptyPlaylistEndsAtOnceAndTheNextOnePlays) {
    start(1, 2);
    Playlist *playlist = fetchPlaylist();
    ASSERT_NE(playlist, nullptr);
    for (Douban::Track *track : playlist->tracks) {
        client_->releaseTrack(track);
    }
    playlist->tracks.removeRange(0, playlist->tracks.count(), true);
    int finished = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, engine::kPlaybackHostPlaylistDidFinishNotification,
        [&](const platform::NotificationCenter::Object &) { ++finished; });
    host_->playPlaylist(playlist);
    const bool played = runMainUntil([&] { return !heard().empty(); });
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_TRUE(played) << "the host stayed playing in silence";
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(countReports("n"), 2u);
}

TEST_F(PlaybackTest, TrashAtASongBoundaryActsOnTheSongShownAndDropsNoSong) {
    start(1, 3);
    // The second song's audio is held back: the engine has moved on to it while the first one is
    // still the song shown.
    station_->setFaults({{.path = "/audio/1002-", .delayMs = 1500, .times = 1}});
    host_->play();
    ASSERT_TRUE(runMainUntil([&] { return countReports("e", "1001") == 1; }));
    ASSERT_EQ(shownSid(), "1001");
    client_->ban(host_->currentTrack());
    host_->skip();
    EXPECT_TRUE(waitToHear(1002, 10)) << "the song after the one trashed was dropped";
    ASSERT_TRUE(runMainUntil([&] { return countReports("b", "1001") == 1; }));
    EXPECT_EQ(countReports("e", "1001") + countReports("s", "1001"), 1u);
    EXPECT_EQ(countReports("s", "1002"), 0u) << "a song never shown was reported as skipped";
}

TEST_F(PlaybackTest, SkipsAroundTheEndOfASongReportEverySongOnceAndDropNone) {
    // From well inside the song to past its end, where the engine has already moved on.
    const int offsets[] = {600, 700, 750, 800, 850, 900, 950, 1050};
    for (int offset : offsets) {
        SCOPED_TRACE(offset);
        restart(1, 3);
        std::vector<std::string> shown;
        platform::NotificationCenter::defaultCenter().addObserver(
            this, engine::kPlaybackHostTrackWillPlayNotification,
            [&](const platform::NotificationCenter::Object &) { shown.push_back(shownSid()); });
        host_->play();
        ASSERT_TRUE(runMainUntil([&] { return shownSid() == "1001"; }));
        runMainFor(std::chrono::milliseconds(offset));
        host_->skip();
        runMainUntil([&] { return countReports("e", "1003") + countReports("s", "1003") > 0; });
        runMainFor(300ms);
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        for (const char *sid : {"1001", "1002", "1003"}) {
            EXPECT_EQ(countReports("e", sid) + countReports("s", sid), 1u) << sid;
            if (countReports("s", sid) > 0) {
                EXPECT_NE(std::find(shown.begin(), shown.end(), sid), shown.end())
                    << sid << " was skipped without being shown";
            }
        }
    }
}

TEST_F(PlaybackTest, StateChangesAndProgressReachEveryObserver) {
    using State = engine::PlaybackHost::State;
    start(2, 1);
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    std::vector<State> states;
    center.addObserver(this, engine::kPlaybackHostStateDidChangeNotification,
                       [&](const platform::NotificationCenter::Object &state) {
                           states.push_back(static_cast<State>(std::get<int64_t>(state)));
                           EXPECT_EQ(host_->state(), states.back());
                       });
    std::vector<int64_t> progress[2];
    for (std::vector<int64_t> &positions : progress) {
        center.addObserver(&positions, engine::kPlaybackHostProgressNotification,
                           [&](const platform::NotificationCenter::Object &position) {
                               positions.push_back(std::get<int64_t>(position));
                           });
    }
    host_->play();
    ASSERT_TRUE(waitToHear(1001, 25));
    host_->pause();
    host_->play();
    // The playlist ends; the host asks for the next one and plays it.
    ASSERT_TRUE(waitToHear(1002, 10));
    host_->stop();
    for (const void *observer :
         {static_cast<const void *>(this), static_cast<const void *>(&progress[0]),
          static_cast<const void *>(&progress[1])}) {
        center.removeObserver(observer);
    }
    // The next playlist follows without a pause for buffering.
    EXPECT_EQ(states, (std::vector<State>{State::Buffering, State::Playing, State::Paused,
                                          State::Playing, State::Stopped}));
    ASSERT_FALSE(progress[0].empty());
    EXPECT_EQ(progress[0], progress[1]);
    EXPECT_LT(progress[0].front(), 1000);
    EXPECT_EQ(host_->positionMilliseconds(), 0u);
}

TEST_F(PlaybackTest, ThePositionIsWhatHasBeenHeard) {
    start(3, 1);
    host_->play();
    ASSERT_TRUE(waitToHear(1001, 50));
    const uint64_t position = host_->positionMilliseconds();
    const std::optional<SongRun> run = firstRunOf(1001);
    ASSERT_TRUE(run);
    EXPECT_NEAR(static_cast<double>(position), run->windows * kWindowSeconds * 1000, 150.0);

    host_->pause();
    runMainFor(500ms);
    const uint64_t paused = host_->positionMilliseconds();
    runMainFor(500ms);
    EXPECT_EQ(host_->positionMilliseconds(), paused);
    host_->seek(2);
    EXPECT_EQ(host_->positionMilliseconds(), 2000u);

    // The next song's position counts from its own start, not from the first song's.
    host_->play();
    ASSERT_TRUE(waitToHear(1002, 25));
    const uint64_t nextPosition = host_->positionMilliseconds();
    // A machine under load may starve the output for a moment, which the position waits out:
    // the song's runs add up.
    size_t windows = 0;
    for (const SongRun &run : heard()) {
        windows += run.sid == 1002 ? run.windows : 0;
    }
    EXPECT_NEAR(static_cast<double>(nextPosition), windows * kWindowSeconds * 1000, 150.0);
}

TEST_F(PlaybackTest, WithoutTheServicesLengthTheDurationIsTheDecoders) {
    start(2, 1);
    Playlist *playlist = fetchPlaylist();
    ASSERT_NE(playlist, nullptr);
    playlist->tracks.at(0)->length = 0;
    host_->playPlaylist(playlist);
    ASSERT_TRUE(runMainUntil([&] { return host_->currentTrack() != nullptr; }));
    EXPECT_EQ(host_->durationMilliseconds(), 2000u);
}

}  // namespace

namespace {

// The station answers every playlist request and every song 200 ms late, as a distant server
// does: each song still follows the one before without silence, within a playlist and from one
// playlist to the next, and each song's end is reported once it has been heard, in order.
TEST_F(PlaybackTest, SongsFollowWithoutSilenceAndEachEndIsReportedWhenHeard) {
    start(2, 2);
    station_->setFaults(
        {{.path = "/audio/", .delayMs = 200}, {.path = "/j/mine/playlist", .delayMs = 200}});
    host_->play();
    // When each end report reached the station, in windows of the recording.
    std::map<std::string, size_t> endReportedAt;
    ASSERT_TRUE(runMainUntil(
        [&] {
            for (const Report &report : reports()) {
                if (report.type == "e" && !endReportedAt.contains(report.sid)) {
                    endReportedAt[report.sid] = now();
                }
            }
            return endReportedAt.contains("1004");
        },
        20s));

    const std::vector<int16_t> recording = recorder_->samples();
    const std::vector<SongRun> runs = runsOf(songsByWindow(recording));
    ASSERT_GE(runs.size(), 4u);
    for (size_t i = 0; i + 1 < 4; ++i) {
        SCOPED_TRACE(testing::Message() << runs[i].sid << " to " << runs[i + 1].sid);
        ASSERT_EQ(runs[i].sid, 1001 + static_cast<int>(i));
        ASSERT_EQ(runs[i + 1].sid, runs[i].sid + 1);
        // From the middle of one song to the middle of the next.
        const size_t from = (runs[i].first + runs[i].windows / 2) * kWindowFrames;
        const size_t to = (runs[i + 1].first + runs[i + 1].windows / 2) * kWindowFrames;
        EXPECT_LE(longestSilenceMs(recording, from, to), 5.0);
    }
    for (size_t i = 0; i < 4; ++i) {
        const std::string sid = std::to_string(runs[i].sid);
        SCOPED_TRACE(sid);
        EXPECT_EQ(countReports("e", sid), 1u);
        // Sent once the last of the song went to the sound server, which holds at most a quarter
        // of a second: never while much of it is still to come.
        EXPECT_GE(endReportedAt[sid] * kWindowSeconds,
                  (runs[i].first + runs[i].windows) * kWindowSeconds - 0.4);
    }
    std::vector<std::string> ends;
    for (const Report &report : reports()) {
        if (report.type == "e") {
            ends.push_back(report.sid);
        }
        // Asked ahead or not, a request for songs names no song: it reads as it always has.
        if (report.type == "n") {
            EXPECT_EQ(report.sid, "");
        }
        EXPECT_NE(report.type, "s");
    }
    ASSERT_GE(ends.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(ends.begin(), ends.begin() + 4),
              (std::vector<std::string>{"1001", "1002", "1003", "1004"}));
}

// The next playlist and its first song are fetched while the last song of a playlist plays. A
// skip of that song drops them: what plays next comes from the service's answers to the skip.
TEST_F(PlaybackTest, ASkipOfTheLastSongDropsThePlaylistFetchedAhead) {
    start(3, 2);
    host_->play();
    // 1003 is the first song of the playlist fetched ahead; its download runs slowly.
    station_->setFaults({{.path = "/audio/1003-", .bytesPerSecond = 4000}});
    ASSERT_TRUE(runMainUntil(
        [&] { return shownSid() == "1002" && std::filesystem::exists(temporaryFileOf(1003)); }));
    const size_t skippedAt = now();
    host_->skip();
    ASSERT_TRUE(runMainUntil([&] {
        for (const SongRun &run : heard()) {
            if (run.sid != 1002 && run.first >= skippedAt && run.windows >= 10) {
                return true;
            }
        }
        return false;
    }));
    for (const SongRun &run : heard()) {
        EXPECT_NE(run.sid, 1003) << "the song fetched ahead played after the skip";
        EXPECT_NE(run.sid, 1004) << "the playlist fetched ahead played after the skip";
    }
    EXPECT_FALSE(std::filesystem::exists(temporaryFileOf(1003)));
    EXPECT_EQ(countReports("s", "1002"), 1u);
    EXPECT_EQ(countReports("e", "1002"), 0u);
}

// A channel change while the next playlist is on its way, or while its first song downloads:
// neither is ever played, and the song's file goes with it.
TEST_F(PlaybackTest, AChannelChangeDropsThePlaylistFetchedAhead) {
    struct Case {
        const char *name;
        station::FaultRule fault;
        // Until the moment of the change.
        std::function<bool()> ready;
    };
    const Case cases[] = {
        {"answer on its way",
         {.path = "/j/mine/playlist", .delayMs = 3000, .times = 1},
         [this] { return countReports("n") == 2; }},
        {"first song downloading",
         {.path = "/audio/1002-", .bytesPerSecond = 4000},
         [this] { return std::filesystem::exists(temporaryFileOf(1002)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each playlist holds one song; the next is asked for 15 s before the end, at 1 s.
        restart(16, 1);
        host_->play();
        ASSERT_TRUE(waitToHear(1001, 10));
        station_->setFaults({c.fault});
        ASSERT_TRUE(runMainUntil(c.ready));
        Douban::Channel *tonesB = channelWithId(102);
        ASSERT_NE(tonesB, nullptr);
        const size_t switchedAt = now();
        host_->switchChannel(tonesB);
        ASSERT_TRUE(waitToHear(1007, 25, switchedAt));
        runMainFor(3500ms);  // past the held answer
        EXPECT_FALSE(firstRunOf(1002)) << "a song of the playlist fetched ahead played";
        EXPECT_FALSE(std::filesystem::exists(temporaryFileOf(1002)));
        EXPECT_EQ(shownSid(), "1007");
    }
}

}  // namespace
