/*
 * Tests LyricsFetcher against the in-process station. fetchLyrics asks the song information
 * service first and falls back to the lyrics server's search then download, while
 * searchLyricsServer uses the lyrics server alone. The fixture points the radio, song information
 * and lyrics server endpoints at the station, and each fetch drives the main loop until an Outcome
 * records its completion, after which the test checks the requests the station saw. Fault rules
 * make sources fail, cancelled fetches and a destroyed fetcher must never run their completions,
 * and ScriptedLyricsServer serves search answers the station never gives.
 */
#include "integrations/lyrics/LyricsFetcher.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LyricsServer.h"
#include "Station.h"
#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "gtest/gtest.h"
#include "integrations/lyrics/LyricsServerProtocol.h"
#include "platform/Preferences.h"
#include "support/MainLoop.h"
#include "support/ScriptedServer.h"
#include "support/TemporaryFolder.h"

namespace {

using lyrics::LyricsFetcher;
using Completion = LyricsFetcher::Completion;
using testsupport::runMainFor;
using testsupport::runMainUntil;

// The outcome of one fetch: how often its completion ran, and with what.
struct Outcome {
    int calls = 0;
    std::optional<std::string> lyrics;

    Completion completion() {
        // The completion captures this, so an Outcome must outlive every fetch given its
        // completion.
        return [this](std::optional<std::string> text) {
            ++calls;
            // A second run would overwrite the text, so calls is what reveals duplicates.
            lyrics = std::move(text);
        };
    }
};

// A preference domain in a temporary folder with every service pointed at the in-process
// station, whose tone songs 1003, 1006, ... have lyrics only on the lyrics server.
class LyricsFetcherTest : public ::testing::Test {
protected:
    // folder_ is declared before preferences_, so the folder exists when the preferences file path
    // is built.
    LyricsFetcherTest() : preferences_(folder_ / "preferences.json") {
        EXPECT_EQ(station_.start(), "");
        for (auto endpoint : {Douban::Endpoint::RadioService, Douban::Endpoint::SongInfo,
                              Douban::Endpoint::LyricsServer}) {
            preferences_.setString(Douban::endpointPreferenceKey(endpoint), station_.baseUrl());
        }
        // The fetcher is made only after every endpoint points at the station.
        fetcher_ = std::make_unique<LyricsFetcher>(preferences_);
    }
    ~LyricsFetcherTest() override {
        // The fetcher is destroyed before the station stops.
        fetcher_.reset();
        station_.stop();
    }

    // The sid must exist in the station's library; the lookup result is dereferenced unchecked.
    const station::Song &song(const std::string &sid) { return *station_.library().find(sid); }

    // Runs a fetch to its end; its completion must run exactly once.
    std::optional<std::string> run(const std::function<void(Completion)> &start) {
        Outcome outcome;
        start(outcome.completion());
        EXPECT_TRUE(runMainUntil([&] { return outcome.calls > 0; }));
        // The extra 50 ms would let a second completion arrive, which the count check below would
        // then catch.
        runMainFor(std::chrono::milliseconds(50));
        EXPECT_EQ(outcome.calls, 1);
        return outcome.lyrics;
    }
    std::optional<std::string> fetch(const station::Song &song) {
        return run([&](Completion done) {
            fetcher_->fetchLyrics(song.title, song.artist, song.sid, std::move(done));
        });
    }

    std::vector<station::RecordedRequest> requestsTo(const std::string &path) {
        std::vector<station::RecordedRequest> matching;
        for (auto &request : station_.requests()) {
            if (request.path == path) {
                matching.push_back(std::move(request));
            }
        }
        return matching;
    }
    std::vector<station::RecordedRequest> lyricsServerRequests() {
        // Search and download both use this path and differ only by query.
        return requestsTo("/dll/lyricsvr.dll");
    }

    static std::string searchQuery(const std::string &artist, const std::string &title) {
        // Built with the fetcher's own lyricsQueryTerm, so the test checks the query layout rather
        // than the term encoding.
        return "sh?Artist=" + lyrics::lyricsQueryTerm(artist, lyrics::QueryField::Artist) +
               "&Title=" + lyrics::lyricsQueryTerm(title, lyrics::QueryField::Title) + "&Flags=0";
    }

    TemporaryFolder folder_;
    platform::Preferences preferences_;
    station::Station station_;
    std::unique_ptr<LyricsFetcher> fetcher_;
};

TEST_F(LyricsFetcherTest, SongInformationLyricWins) {
    const station::Song &tone = song("1001");
    // Song 1001 has lyrics in its song information, so a single GET answers and the lyrics server
    // is never asked.
    EXPECT_EQ(fetch(tone), tone.lrc);

    auto infos = requestsTo("/api/song/info");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].method, "GET");
    EXPECT_EQ(infos[0].query, "song_id=1001");
    EXPECT_EQ(infos[0].header("User-Agent"), DoubanClient::kBrowserUserAgent);
    // The Referer is the station's base URL with a trailing slash.
    EXPECT_EQ(infos[0].header("Referer"), station_.baseUrl() + "/");
    EXPECT_TRUE(lyricsServerRequests().empty());
}

TEST_F(LyricsFetcherTest, EmptyLyricFallsThroughToTheLyricsServer) {
    const station::Song &tone = song("1003");
    ASSERT_FALSE(tone.songInfoHasLyric);
    EXPECT_EQ(fetch(tone), tone.lrc);

    EXPECT_EQ(requestsTo("/api/song/info").size(), 1u);
    auto lyricsRequests = lyricsServerRequests();
    // A search then a download; the download's Code comes from lyricsDownloadCode over the artist,
    // title and id.
    ASSERT_EQ(lyricsRequests.size(), 2u);
    EXPECT_EQ(lyricsRequests[0].query, searchQuery(tone.artist, tone.title));
    EXPECT_EQ(lyricsRequests[1].query, "dl?Id=" + std::to_string(tone.lyricsId) + "&Code=" +
                                           std::to_string(lyrics::lyricsDownloadCode(
                                               tone.artist, tone.title, tone.lyricsId)));
    for (const auto &request : lyricsRequests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_TRUE(request.hasHeader("User-Agent"));
        // The User-Agent header is sent, but empty.
        EXPECT_EQ(request.header("User-Agent"), "");
    }
}

// The station lists the song's own lyrics first and a karaoke version second; the download code
// only matches when the hit's escaped artist and title were resolved.
TEST_F(LyricsFetcherTest, LyricsServerFindsPunctuatedAndCjkSongsByTheirFirstHit) {
    for (const std::string sid : {"1004", "1005"}) {
        const station::Song &tone = song(sid);
        EXPECT_EQ(run([&](Completion done) {
                      fetcher_->searchLyricsServer(tone.title, tone.artist, std::move(done));
                  }),
                  tone.lrc)
            << tone.title;
    }
    // Searching the lyrics server directly skips song information altogether.
    EXPECT_TRUE(requestsTo("/api/song/info").empty());
}

TEST_F(LyricsFetcherTest, NoSourceGivesNothing) {
    station::Song unknown;
    unknown.sid = "999999";
    unknown.title = "Nothing";
    unknown.artist = "Nobody";
    EXPECT_EQ(fetch(unknown), std::nullopt);
    auto lyricsRequests = lyricsServerRequests();
    // An unknown sid gets no lyrics from song information, and the search finds nothing, so no
    // download follows.
    ASSERT_EQ(lyricsRequests.size(), 1u) << "a search without hits must not download";
    EXPECT_EQ(lyricsRequests[0].query, searchQuery("Nobody", "Nothing"));
}

TEST_F(LyricsFetcherTest, FailuresEndTheirSource) {
    struct Case {
        const char *name;
        std::vector<station::FaultRule> faults;
        const char *sid;
        bool expectLyrics;
        size_t lyricsServerRequests;
    };
    // For 1001 a failed song information source falls through to a search and a download (two
    // requests) and still finds lyrics; for 1003 a failing search or download ends with none.
    const Case cases[] = {
        {"song information fails", {{.path = "/api/song/info", .status = 500}}, "1001", true, 2},
        {"song information is not JSON",
         {{.path = "/api/song/info", .garbage = true}},
         "1001",
         true,
         2},
        {"song information cut short",
         {{.path = "/api/song/info", .cutAfter = 10}},
         "1001",
         true,
         2},
        {"search fails", {{.path = "/dll/", .status = 503}}, "1003", false, 1},
        // The search passes, the download is refused.
        {"download refused",
         {{.path = "/dll/", .times = 1}, {.path = "/dll/", .status = 403}},
         "1003",
         false,
         2},
        {"download cut short",
         {{.path = "/dll/", .times = 1}, {.path = "/dll/", .cutAfter = 5}},
         "1003",
         false,
         2},
    };
    for (const Case &c : cases) {
        // Clearing per case makes the request counts belong to that case alone.
        station_.clearRequests();
        station_.setFaults(c.faults);
        const station::Song &tone = song(c.sid);
        const std::optional<std::string> lyrics = fetch(tone);
        EXPECT_EQ(lyrics.has_value(), c.expectLyrics) << c.name;
        if (lyrics) {
            EXPECT_EQ(*lyrics, tone.lrc) << c.name;
        }
        EXPECT_EQ(lyricsServerRequests().size(), c.lyricsServerRequests) << c.name;
    }
    // The faults are cleared so the fixture's teardown starts with a clean station.
    station_.setFaults({});
}

TEST_F(LyricsFetcherTest, CancelledOrAbandonedFetchesStaySilent) {
    // The 300 ms delay keeps both fetches in flight while one is cancelled.
    station_.setFaults({{.path = "/api/song/info", .delayMs = 300}});
    const station::Song &tone = song("1001");

    Outcome cancelled;
    Outcome current;
    auto stale = fetcher_->fetchLyrics(tone.title, tone.artist, tone.sid, cancelled.completion());
    auto fresh = fetcher_->fetchLyrics(tone.title, tone.artist, tone.sid, current.completion());
    // Each fetch gets its own id, so cancel affects only the one named.
    EXPECT_NE(stale, fresh);
    fetcher_->cancel(stale);
    EXPECT_TRUE(runMainUntil([&] { return current.calls > 0; }));
    fetcher_->cancel(fresh);  // finished: ignored
    // Waiting past the delay gives a late completion of the cancelled fetch time to show.
    runMainFor(std::chrono::milliseconds(400));
    EXPECT_EQ(cancelled.calls, 0);
    EXPECT_EQ(current.calls, 1);
    EXPECT_EQ(current.lyrics, tone.lrc);

    // A fetcher that goes away with a fetch in flight never calls back into it.
    Outcome orphan;
    fetcher_->fetchLyrics(tone.title, tone.artist, tone.sid, orphan.completion());
    // The fetcher goes away while the delayed request is still pending; orphan stays alive, so a
    // call would be counted.
    fetcher_.reset();
    runMainFor(std::chrono::milliseconds(500));
    EXPECT_EQ(orphan.calls, 0);
}

// A lyrics server scripted to answer searches with `searchBody` and downloads with fixed lyrics,
// for answers the station never gives. Records each request line.
class ScriptedLyricsServer {
public:
    explicit ScriptedLyricsServer(std::string searchBody)
        : server_([this, body = std::move(searchBody)](int fd, const std::string &head) {
              // Only the request line, up to the first CRLF, is kept and matched.
              const std::string line = head.substr(0, head.find("\r\n"));
              {
                  std::lock_guard lock(mutex_);
                  requestLines_.push_back(line);
              }
              const std::string reply =
                  line.find("?sh?") != std::string::npos ? body : "[00:01]scripted\n";
              testsupport::ScriptedServer::writeAll(
                  fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) +
                          "\r\nConnection: close\r\n\r\n" + reply);
          }) {}

    std::string baseUrl() const { return server_.url(""); }
    std::vector<std::string> requestLines() {
        std::lock_guard lock(mutex_);
        return requestLines_;
    }

private:
    // The mutex and lines are declared before server_, so they exist before the handler can run
    // and are destroyed only after the server is.
    std::mutex mutex_;
    std::vector<std::string> requestLines_;  // guarded by mutex_
    testsupport::ScriptedServer server_;
};

TEST_F(LyricsFetcherTest, SearchAnswersDecideTheDownload) {
    struct Case {
        const char *name;
        std::string body;
        std::optional<std::string> download;  // the expected download query, if any
    };
    const Case cases[] = {
        {"double-escaped ampersand",
         "<result><lrc id=\"42\" artist=\"Tom &amp;amp; Jerry\" title=\"Song\"></lrc></result>",
         "dl?Id=42&Code=" +
             std::to_string(lyrics::lyricsDownloadCode("Tom &amp; Jerry", "Song", 42))},
        {"hit without a title", "<result><lrc id=\"42\" artist=\"A\"></lrc></result>",
         std::nullopt},
        {"hit with empty artist and title", "<result><lrc id=\"42\" artist=\"\" title=\"\"></lrc>",
         std::nullopt},
    };
    for (const Case &c : cases) {
        ScriptedLyricsServer server(c.body);
        // Each case points the lyrics server preference at its own scripted server.
        preferences_.setString("LyricsServerURL", server.baseUrl());
        const std::optional<std::string> lyrics = run([&](Completion done) {
            fetcher_->searchLyricsServer("Song", "Tom & Jerry", std::move(done));
        });
        const auto lines = server.requestLines();
        if (c.download) {
            EXPECT_EQ(lyrics, "[00:01]scripted\n") << c.name;
            ASSERT_EQ(lines.size(), 2u) << c.name;
            // The second request line must be the download with the expected query.
            EXPECT_EQ(lines[1], "GET /dll/lyricsvr.dll?" + *c.download + " HTTP/1.1") << c.name;
        } else {
            EXPECT_EQ(lyrics, std::nullopt) << c.name;
            EXPECT_EQ(lines.size(), 1u) << c.name;
        }
    }
}

}  // namespace
