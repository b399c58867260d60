#include "engine/TrackDownload.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "DecoderTestSupport.h"
#include "Station.h"
#include "engine/AudioFileSource.h"
#include "engine/TemporaryAudioFile.h"
#include "engine/TrackDecoder.h"
#include "engine/TrackDownloadRegistry.h"
#include "platform/RunLoop.h"
#include "support/ScriptedServer.h"

using decodertest::decodeAll;
using decodertest::frames;
using decodertest::runMainUntil;
using engine::TrackDownload;

namespace {

TEST(TrackDownloadReadinessTest, OpensAtHalfOfSmallFilesAndPast16KiBOfLargeOrUnknownOnes) {
    struct Case {
        int64_t contentLength;
        int64_t received;
        bool ready;
    };
    const Case cases[] = {
        {10000, 5000, false},
        {10000, 5001, true},
        {5000000, 16384, false},
        {5000000, 16385, true},
        {16384, 8192, false},
        {16384, 8193, true},
        {16385, 16384, false},
        {-1, 100000, false},
        // The length is unknown: as for a large file.
        {0, 16384, false},
        {0, 16385, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TrackDownload::isReadyToOpen(c.received, c.contentLength), c.ready)
            << c.received << " of " << c.contentLength;
    }
}

TEST(TemporaryAudioFileTest, StaleFilesOfACrashedRunAreRemoved) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "stale-audio";
    std::filesystem::create_directories(folder);
    for (const char *name : {"orvella-dead.tmp", "orvella-notes.txt", "other.tmp"}) {
        std::ofstream(folder / name) << "x";
    }
    engine::TemporaryAudioFile::removeStale(folder.string());
    EXPECT_FALSE(std::filesystem::exists(folder / "orvella-dead.tmp"));
    EXPECT_TRUE(std::filesystem::exists(folder / "orvella-notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(folder / "other.tmp"));
}

// Another Orvella (a second user session sharing the caches folder, a test run) may be writing
// its own files there: only what nobody holds is stale.
TEST(TemporaryAudioFileTest, SweepSparesFilesALiveProcessHolds) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "held-audio";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string held = folder / "orvella-held.tmp";
    const std::string dead = folder / "orvella-dead.tmp";
    std::ofstream(dead) << "x";

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        engine::TemporaryAudioFile file;
        const bool created = file.create(held, 1000).ok();
        char byte = created ? 1 : 0;
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1);  // until the parent closes its end
        _exit(0);                           // as a crash would: the file stays behind
    }
    close(ready[1]);
    close(release[0]);
    char created = 0;
    ASSERT_EQ(read(ready[0], &created, 1), 1);
    ASSERT_EQ(created, 1);

    engine::TemporaryAudioFile::removeStale(folder.string());
    EXPECT_TRUE(std::filesystem::exists(held)) << "the live child's file was swept";
    EXPECT_FALSE(std::filesystem::exists(dead));

    close(release[1]);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    engine::TemporaryAudioFile::removeStale(folder.string());
    EXPECT_FALSE(std::filesystem::exists(held)) << "the file of a gone process stays";
}

// At exit the process's own files go too, though its own lock is on them.
TEST(TemporaryAudioFileTest, SweepAtExitRemovesTheProcesssOwnFiles) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "own-audio";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    engine::TemporaryAudioFile file;
    ASSERT_TRUE(file.create(folder / "orvella-own.tmp", 100).ok());
    file.close();
    engine::TemporaryAudioFile::removeStale(folder.string());
    EXPECT_TRUE(std::filesystem::exists(folder / "orvella-own.tmp")) << "written, still in use";
    engine::TemporaryAudioFile::removeOwnAndStale(folder.string());
    EXPECT_FALSE(std::filesystem::exists(folder / "orvella-own.tmp"));
}

// Lengths that are no file size, or too large a one, fail the download before any file is made.
TEST(TrackDownloadLengthTest, UnusableContentLengthFailsTheDownload) {
    // "0" announces no song at all.
    for (const char *length : {"1073741825", "18446744073709551615", "-1", "0x400", "12abc", "0"}) {
        testsupport::ScriptedServer server([&](int fd, const std::string &) {
            testsupport::ScriptedServer::writeAll(
                fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(length) + "\r\n\r\nID3");
        });
        TrackDownload download(server.url("/audio/1001-128.mp3"));
        ASSERT_TRUE(runMainUntil([&] { return download.hasFailed(); })) << length;
        EXPECT_EQ(download.path(), "") << length;
        EXPECT_FALSE(download.isReadyToOpen()) << length;
    }
}

// A server that answers a Range request with the whole file from byte 0 fails the download at
// once: its bytes would land at the wrong place.
TEST(TrackDownloadLengthTest, ServerIgnoringRangeFailsAtOnce) {
    const std::string body(40000, 'a');
    testsupport::ScriptedServer server([&](int fd, const std::string &head) {
        const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n";
        const bool resume = head.find("Range:") != std::string::npos;
        testsupport::ScriptedServer::writeAll(fd, header + (resume ? body : body.substr(0, 20000)));
    });
    TrackDownload download(server.url("/audio/1001-128.mp3"));
    ASSERT_TRUE(runMainUntil([&] { return download.hasFailed() || download.isComplete(); }));
    EXPECT_TRUE(download.hasFailed());
    EXPECT_EQ(download.receivedBytes(), 20000);
    runMainUntil([] { return false; }, std::chrono::milliseconds(1500));  // no further try
    EXPECT_EQ(server.connections(), 2);
}

class TrackDownloadTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(station_.start(), ""); }
    void TearDown() override { station_.stop(); }

    std::string songUrl(const std::string &sid = "1001", int kbps = 128) const {
        return station_.baseUrl() + "/audio/" + sid + "-" + std::to_string(kbps) + ".mp3";
    }
    static bool finished(const TrackDownload &download) {
        return download.isComplete() || download.hasFailed();
    }
    std::vector<station::RecordedRequest> audioRequests() const {
        std::vector<station::RecordedRequest> audio;
        for (auto &request : station_.requests()) {
            if (request.path.starts_with("/audio/")) {
                audio.push_back(request);
            }
        }
        return audio;
    }
    // The whole body, fetched by a download that meets no fault.
    std::vector<uint8_t> cleanBody(const std::string &url) {
        TrackDownload download(url);
        EXPECT_TRUE(runMainUntil([&] { return finished(download); }));
        EXPECT_TRUE(download.isComplete()) << download.failureReason();
        auto bytes = decodertest::readFile(download.path());
        station_.clearRequests();
        return bytes;
    }

    station::Station station_;
};

TEST_F(TrackDownloadTest, FetchesTheWholeFileIntoItsTemporaryFile) {
    TrackDownload download(songUrl());
    ASSERT_TRUE(runMainUntil([&] { return finished(download); }));
    ASSERT_TRUE(download.isComplete()) << download.failureReason();
    const std::string path = download.path();
    EXPECT_EQ(std::filesystem::path(path).parent_path(), engine::TemporaryAudioFile::directory());
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(download.expectedLength()));

    const auto requests = audioRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), TrackDownload::kUserAgent);
    EXPECT_EQ(requests[0].header("Referer"), "https://douban.fm/");
    EXPECT_FALSE(requests[0].hasHeader("Range"));

    download.cancel();
    EXPECT_EQ(download.path(), "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TrackDownloadTest, TwoDownloadsOfOneUrlShareTheFileName) {
    const std::string url = songUrl("1002");
    TrackDownload first(url);
    TrackDownload second(url);
    ASSERT_TRUE(runMainUntil([&] { return finished(first) && finished(second); }));
    const std::string name = engine::TemporaryAudioFile::nameFor(url);
    EXPECT_EQ(std::filesystem::path(first.path()).filename(), name);
    EXPECT_EQ(first.path(), second.path());
    EXPECT_EQ(name.size(), std::string("orvella-.tmp").size() + 64);
    EXPECT_NE(name, engine::TemporaryAudioFile::nameFor(songUrl("1003")));
}

TEST_F(TrackDownloadTest, NotFoundFailsAndLeavesNoFile) {
    const std::string url = station_.baseUrl() + "/audio/9999-128.mp3";
    const std::string path =
        engine::TemporaryAudioFile::directory() + "/" + engine::TemporaryAudioFile::nameFor(url);
    {
        TrackDownload download(url);
        ASSERT_TRUE(runMainUntil([&] { return finished(download); }));
        EXPECT_TRUE(download.hasFailed());
        EXPECT_FALSE(download.isReadyToOpen());
        EXPECT_NE(download.failureReason().find("404"), std::string::npos)
            << download.failureReason();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Without Content-Length the body goes into the file as it comes: the download is ready at the
// usual threshold, decodes while the length is unknown and completes when the body ends, with
// the file byte for byte what an announced body gives.
TEST_F(TrackDownloadTest, WithoutContentLengthPlaysAndCompletesWhenTheBodyEnds) {
    const std::string url = songUrl("1003");
    const std::vector<uint8_t> clean = cleanBody(url);
    station_.setFaults({{.path = "/audio/", .bytesPerSecond = 24000, .noContentLength = true}});
    TrackDownload download(url);
    ASSERT_TRUE(runMainUntil([&] { return download.isReadyToOpen() || download.hasFailed(); }));
    ASSERT_FALSE(download.hasFailed()) << download.failureReason();
    ASSERT_FALSE(download.isComplete());
    EXPECT_EQ(download.expectedLength(), 0);
    engine::AudioFileSource source(download, nullptr);
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    const auto decoded =
        decodeAll(decoder, [] { platform::RunLoop::main().runOnce(std::chrono::milliseconds(0)); });
    ASSERT_TRUE(download.isComplete()) << download.failureReason();
    EXPECT_EQ(download.expectedLength(), static_cast<int64_t>(clean.size()));
    EXPECT_EQ(decodertest::readFile(download.path()), clean);
    // Without a length the demuxer cannot trim the encoder's padding: up to two frames more.
    EXPECT_GE(frames(decoded), 3 * 44100);
    EXPECT_LE(frames(decoded), 3 * 44100 + 2 * 1152);
}

// An empty body without a length is no song: the download fails instead of waiting for ever.
TEST_F(TrackDownloadTest, EmptyBodyWithoutContentLengthFails) {
    station_.setFaults({{.path = "/audio/", .cutAfter = 0, .noContentLength = true}});
    TrackDownload download(songUrl());
    EXPECT_TRUE(runMainUntil([&] { return finished(download); }));
    EXPECT_TRUE(download.hasFailed());
    EXPECT_FALSE(download.isReadyToOpen());
}

// A body cut mid-song resumes from the received byte into the same file, and the file ends up
// byte for byte what an uncut download gets.
TEST_F(TrackDownloadTest, CutBodyResumesWithARangeRequest) {
    const std::string url = songUrl("1004");
    const auto expected = cleanBody(url);
    station_.setFaults({{.path = "/audio/", .cutAfter = 20000, .times = 1}});
    TrackDownload download(url);
    ASSERT_TRUE(runMainUntil([&] { return finished(download); }));
    ASSERT_TRUE(download.isComplete()) << download.failureReason();
    EXPECT_EQ(decodertest::readFile(download.path()), expected);

    const auto requests = audioRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=20000-");

    decodertest::LocalFile file(download.path());
    engine::AudioFileSource source(file, nullptr);
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    EXPECT_NEAR(frames(decodeAll(decoder)), 3 * 44100, 1152);
}

// Resumes that fail count as tries: two failures still complete, three fail the download.
TEST_F(TrackDownloadTest, GivesUpAfterThreeFailedResumes) {
    const std::string url = songUrl("1005");
    const auto expected = cleanBody(url);
    for (int failedResumes : {2, 3}) {
        station_.setFaults({{.path = "/audio/", .cutAfter = 20000, .times = 1},
                            {.path = "/audio/", .status = 503, .times = failedResumes}});
        station_.clearRequests();
        TrackDownload download(url);
        ASSERT_TRUE(runMainUntil([&] { return finished(download); }, std::chrono::seconds(20)));
        EXPECT_EQ(download.hasFailed(), failedResumes == 3) << failedResumes;
        EXPECT_EQ(download.isComplete(), failedResumes == 2) << failedResumes;
        if (download.isComplete()) {  // the error answers' bodies stayed out of the file
            EXPECT_EQ(decodertest::readFile(download.path()), expected);
        }
        // The cut request and three resumes, the last of which succeeds or gives up.
        const auto requests = audioRequests();
        ASSERT_EQ(requests.size(), 4u) << failedResumes;
        EXPECT_EQ(requests[3].header("Range"), "bytes=20000-");
    }
}

// The decoder opened as soon as the download is ready keeps pace with a slow body: it never
// queues audio the arrived bytes do not hold, waits for the rest and ends with the whole song.
TEST_F(TrackDownloadTest, ThrottledDownloadDecodesAsTheBytesArrive) {
    station_.setFaults({{.path = "/audio/", .bytesPerSecond = 24000}});
    TrackDownload download(songUrl("1006"));
    ASSERT_TRUE(runMainUntil([&] { return download.isReadyToOpen() || download.hasFailed(); }));
    ASSERT_FALSE(download.hasFailed()) << download.failureReason();
    ASSERT_FALSE(download.isComplete());
    int32_t trackLength = 0;
    engine::AudioFileSource source(download, &trackLength);
    ASSERT_TRUE(source.open().ok());
    EXPECT_EQ(trackLength, 3);
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());

    bool aheadOfBytes = false;
    const auto decoded = decodeAll(decoder, [&] {
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
        const double arrivedSeconds = download.receivedBytes() * 8.0 / 128000;
        aheadOfBytes |= decoder.framesProduced() > arrivedSeconds * 44100;
    });
    EXPECT_FALSE(aheadOfBytes);
    EXPECT_GT(decoded.waits, 0);
    EXPECT_TRUE(download.isComplete());
    EXPECT_NEAR(frames(decoded), 3 * 44100, 1152);
}

// A download that breaks for good ends the track early instead of hanging it.
TEST_F(TrackDownloadTest, DownloadCutForGoodEndsTheTrack) {
    station_.setFaults(
        {{.path = "/audio/", .cutAfter = 24000, .times = 1}, {.path = "/audio/", .status = 404}});
    TrackDownload download(songUrl("1007"));
    ASSERT_TRUE(runMainUntil([&] { return download.isReadyToOpen(); }));
    engine::AudioFileSource source(download, nullptr);
    ASSERT_TRUE(source.open().ok());
    engine::TrackDecoder decoder(source);
    ASSERT_TRUE(decoder.start().ok());
    const auto decoded =
        decodeAll(decoder, [] { platform::RunLoop::main().runOnce(std::chrono::milliseconds(0)); });
    EXPECT_TRUE(download.hasFailed());
    EXPECT_TRUE(decoder.queue().isFinished());
    EXPECT_LT(frames(decoded), 2 * 44100);
}

TEST_F(TrackDownloadTest, TerminationCancelsRunningDownloadsAndDeletesTheirFiles) {
    station_.setFaults({{.path = "/audio/", .bytesPerSecond = 20000}});
    TrackDownload download(songUrl("1008"));
    ASSERT_TRUE(runMainUntil([&] { return download.isReadyToOpen(); }));
    const std::string path = download.path();
    ASSERT_TRUE(std::filesystem::exists(path));
    engine::TrackDownloadRegistry::shared().cancelAll();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(download.hasFailed());
}

}  // namespace
