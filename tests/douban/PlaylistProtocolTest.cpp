/*
 * Exercises the client's playlist protocol against the fixture's in-process station, or a scripted
 * service when exact answer bodies matter. Each test makes a client, drives it with nextPlaylist,
 * reports, channel and bit-rate changes or album art fetches, and then reads back the requests the
 * station recorded through requestsTo and queryOf. Answers to reports are kept as pending songs,
 * and the next nextPlaylist call hands them out without a new request; channel changes and
 * superseded requests decide which of them survive. Every playlist a test takes goes back through
 * releasePlaylist.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DoubanTestSupport.h"
#include "douban/ServiceEndpoints.h"
#include "support/CommaDecimalLocale.h"

namespace doubantest {
namespace {

using DoubanPlaylistProtocol = DoubanTest;

// Waits until the station has seen `count` playlist requests.
#define WAIT_FOR_PLAYLIST_REQUESTS(count) \
    ASSERT_TRUE(runMainUntil([&] { return requestsTo("/j/mine/playlist").size() >= (count); }))

// A fresh anonymous client's first list: type "n" on channel "1" at 64 kbps with an empty history,
// browser-like headers, and no Cookie header because nobody has signed in.
TEST_F(DoubanPlaylistProtocol, FirstRequestAfterLaunch) {
    makeClient();
    Playlist *playlist = nextPlaylist();
    ASSERT_NE(playlist, nullptr);
    EXPECT_EQ(playlist->tracks.count(), 3);

    const auto requests = requestsTo("/j/mine/playlist");
    ASSERT_EQ(requests.size(), 1u);
    const auto &request = requests[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(
        queryOf(request),
        (std::map<std::string, std::string>{
            {"type", "n"}, {"channel", "1"}, {"from", "mainsite"}, {"kbps", "64"}, {"h", ""}}));
    EXPECT_EQ(request.header("User-Agent"), DoubanClient::kBrowserUserAgent);
    EXPECT_EQ(request.header("Referer"), station_.baseUrl() + "/");
    EXPECT_FALSE(request.hasHeader("Cookie"));

    // The station's first song of channel 1, every field filled.
    const Douban::Track *track = playlist->tracks.at(0);
    // Each parsed field is checked against the station's own record of that song, found by its
    // sid.
    const station::Song *song = station_.library().find(std::string(track->sid.view()));
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(track->title.view(), song->title);
    EXPECT_EQ(track->artist.view(), song->artist);
    EXPECT_EQ(track->albumtitle.view(), song->albumTitle);
    EXPECT_EQ(track->length, song->seconds);
    EXPECT_TRUE(track->url.view().starts_with(station_.baseUrl() + "/audio/"));
    // The playlist is handed back so the client can drop its hold on the tracks.
    client().releasePlaylist(playlist);
}

// The channel parameter is not the index into channels() but that channel's id: index 1 sends "-3"
// and index 27 sends "78". The last case shows that a bit rate of 96 goes out as "64".
TEST_F(DoubanPlaylistProtocol, ChannelAndBitRateParameters) {
    struct Case {
        int channelIndex;
        uint32_t bitRate;
        std::optional<std::string> channel;
        std::string kbps;
    };
    const Case cases[] = {
        {1, 64, "-3", "64"},
        {2, 128, "1", "128"},
        {27, 192, "78", "192"},
        {3, 96, "2", "64"},
    };
    DoubanClient &client = makeClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channelIndex);
        // Cleared in each case, so that the one recorded request belongs to this case.
        station_.clearRequests();
        client.setCurrentChannel(client.channels().at(c.channelIndex));
        client.setBitRate(c.bitRate);
        client.releasePlaylist(nextPlaylist());
        const auto requests = requestsTo("/j/mine/playlist");
        ASSERT_EQ(requests.size(), 1u);
        auto query = queryOf(requests[0]);
        EXPECT_EQ(query["channel"], c.channel);
        EXPECT_EQ(query["kbps"], c.kbps);
    }
}

// The history parameter h keeps the last twenty reports. One end report and then 24 more are sent
// (sids 101 to 124, types taken from "srub" by i % 4, so i=1 is "r" and i=4 is "s"). That makes 25
// in all, and the first five (the end of 42 and i=1 to 4) fall out of the last request's history.
TEST_F(DoubanPlaylistProtocol, EndReportOnRedHeartChannelAndHistoryOfTwenty) {
    ScriptedService service;
    // Every answer carries no songs, so the test only looks at what the client sends.
    service.setAnswer(200, R"({"r": 0, "song": []})");
    // Set before makeClient, so that the client made below talks to the scripted service.
    preferences_.setString("RadioServiceURL", service.baseUrl());
    DoubanClient &client = makeClient();
    client.setCurrentChannel(client.channels().at(1));

    Douban::Track track;
    track.sid = "42";
    client.reportEnd(&track);
    ASSERT_TRUE(runMainUntil([&] { return service.queries().size() == 1; }));
    auto first = service.queries()[0];
    EXPECT_EQ(first["type"], "e");
    // Channel index 1 is sent as id "-3", as in the bit-rate cases above.
    EXPECT_EQ(first["channel"], "-3");
    EXPECT_EQ(first["sid"], "42");
    EXPECT_EQ(first["h"], "|42:e");

    const char types[] = "srub";
    std::string expected;
    for (int i = 1; i < 25; ++i) {
        track.sid = XString(static_cast<int32_t>(100 + i));
        switch (types[i % 4]) {
            case 's':
                client.reportSkip(&track);
                break;
            case 'r':
                client.rate(&track);
                break;
            case 'u':
                client.unrate(&track);
                break;
            default:
                client.ban(&track);
                break;
        }
        // Only i = 5 to 24 fit in the twenty entries of the last request's history.
        if (i >= 5) {
            expected += "|" + std::to_string(100 + i) + ":" + types[i % 4];
        }
    }
    ASSERT_TRUE(runMainUntil([&] { return service.queries().size() == 25; }));
    // Requests may arrive out of order; the one with the longest history is the last one sent.
    std::string longest;
    for (auto &query : service.queries()) {
        // Sid 124 belongs to i = 24, the last report made.
        if (query["sid"] == "124") {
            longest = query["h"];
        }
    }
    EXPECT_EQ(longest, expected);
    EXPECT_FALSE(track.like);  // the last rate or unrate (i = 22) was an unrate
}

// rate and unrate change the track's like flag at once, without waiting for the station's answer.
// Each of them also sends a playlist request, the station records the like under "anonymous", and
// a null track sends nothing.
TEST_F(DoubanPlaylistProtocol, RateAndUnrateSetLikeBeforeSending) {
    makeClient();
    Playlist *playlist = nextPlaylist();
    ASSERT_NE(playlist, nullptr);
    Douban::Track *track = playlist->tracks.at(0);
    client().rate(track);
    EXPECT_TRUE(track->like);
    WAIT_FOR_PLAYLIST_REQUESTS(2u);
    EXPECT_EQ(station_.radio().likes()["anonymous"],
              std::vector<std::string>{std::string(track->sid.view())});
    client().unrate(track);
    EXPECT_FALSE(track->like);
    client().rate(nullptr);  // nothing to report
    WAIT_FOR_PLAYLIST_REQUESTS(3u);
    // Gives a stray request from rate(nullptr) time to arrive before the count is checked.
    runMainFor(std::chrono::milliseconds(100));
    EXPECT_EQ(requestsTo("/j/mine/playlist").size(), 3u);
    client().releasePlaylist(playlist);
}

TEST_F(DoubanPlaylistProtocol, AdvertEntriesAreSkipped) {
    // The station mixes advert entries into its answers. The client drops them, and still three
    // real library songs remain.
    station_.radio().setOptions({.advertEntries = true});
    makeClient();
    Playlist *playlist = nextPlaylist();
    ASSERT_NE(playlist, nullptr);
    EXPECT_EQ(playlist->tracks.count(), 3);
    for (const Douban::Track *track : playlist->tracks) {
        EXPECT_NE(station_.library().find(std::string(track->sid.view())), nullptr);
    }
    client().releasePlaylist(playlist);
}

// A skip is followed at once by a request for the next list. Both requests name the skipped sid.
// For sid X the skip's h is "|X:s" and the "n" request's h is "|X:s|X:n", so the skip is already
// in the history when the "n" request is built.
TEST_F(DoubanPlaylistProtocol, SkipThenNextSendsBothAndKeepsSkipSongsPending) {
    makeClient();
    Playlist *first = nextPlaylist();
    ASSERT_NE(first, nullptr);
    station_.clearRequests();
    // The skip's answer comes late, so the new list holds only the "n" answer's songs.
    station_.setFaults({{.path = "/j/mine/playlist", .delayMs = 500, .times = 1}});

    client().reportSkip(first->tracks.at(0));
    WAIT_FOR_PLAYLIST_REQUESTS(1u);     // the skip reached the station first and is held there
    Playlist *second = nextPlaylist();  // nothing pending yet: a new list
    ASSERT_NE(second, nullptr);
    WAIT_FOR_PLAYLIST_REQUESTS(2u);
    auto requests = requestsTo("/j/mine/playlist");
    std::vector<std::string> types;
    for (const auto &request : requests) {
        types.push_back(queryOf(request)["type"]);
    }
    // Sorted because the two requests may reach the station in either order.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"n", "s"}));
    const std::string skipped(first->tracks.at(0)->sid.view());
    for (const auto &request : requests) {
        auto query = queryOf(request);
        EXPECT_EQ(query["sid"], skipped);
        EXPECT_EQ(query["h"],
                  "|" + skipped + ":s" + (query["type"] == "n" ? "|" + skipped + ":n" : ""));
    }

    EXPECT_EQ(second->tracks.count(), 3);
    // The skip's songs wait for the next call, which takes them at once on the calling thread.
    runMainFor(std::chrono::milliseconds(800));
    station_.clearRequests();
    Playlist *third = nullptr;
    // With songs pending, the callback runs before nextPlaylist returns, which is why third is
    // checked right after the call.
    client().nextPlaylist([&](DoubanClient::PlaylistOutcome outcome, Playlist *playlist) {
        EXPECT_EQ(outcome, DoubanClient::PlaylistOutcome::Received);
        third = playlist;
    });
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->tracks.count(), 3);
    EXPECT_TRUE(requestsTo("/j/mine/playlist").empty());
    for (Playlist *playlist : {first, second, third}) {
        client().releasePlaylist(playlist);
    }
}

// A list asked for ahead of the end of a playlist reads as the request at that end: it names no
// song and leaves the history as it stands.
TEST_F(DoubanPlaylistProtocol, ARequestAskedAheadNamesNoSong) {
    makeClient();
    Playlist *first = nextPlaylist();
    ASSERT_NE(first, nullptr);
    station_.clearRequests();
    // The end report for sid X leaves h as "|X:e". The request asked ahead with NamedTrack::None
    // sends that same h, with no sid and no added ":n" entry. Compare the skip test above, where a
    // normal request appended "|X:n".
    client().reportEnd(first->tracks.at(0));
    WAIT_FOR_PLAYLIST_REQUESTS(1u);
    Playlist *ahead = nullptr;
    client().nextPlaylist(
        [&](DoubanClient::PlaylistOutcome, Playlist *playlist) { ahead = playlist; },
        DoubanClient::NamedTrack::None);
    ASSERT_TRUE(runMainUntil([&] { return ahead != nullptr; }));
    auto requests = requestsTo("/j/mine/playlist");
    ASSERT_EQ(requests.size(), 2u);
    auto query = queryOf(requests[1]);
    const std::string ended(first->tracks.at(0)->sid.view());
    EXPECT_EQ(query["type"], "n");
    EXPECT_EQ(query.count("sid"), 0u);
    EXPECT_EQ(query["h"], "|" + ended + ":e");
    for (Playlist *playlist : {first, ahead}) {
        client().releasePlaylist(playlist);
    }
}

TEST_F(DoubanPlaylistProtocol, ChangingChannelDropsPendingSongs) {
    makeClient();
    Playlist *first = nextPlaylist();
    ASSERT_NE(first, nullptr);
    Douban::Track *kept = first->tracks.at(0);
    client().reportSkip(kept);
    // Two requests: the first list and the skip.
    WAIT_FOR_PLAYLIST_REQUESTS(2u);
    runMainFor(std::chrono::milliseconds(200));  // the skip answer lands in pending
    // Index 3 is channel id "2". The change drops the skip's pending songs, so the next call must
    // ask the station again.
    client().setCurrentChannel(client().channels().at(3));
    station_.clearRequests();
    Playlist *next = nextPlaylist();
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(requestsTo("/j/mine/playlist").size(), 1u);
    auto query = queryOf(requestsTo("/j/mine/playlist")[0]);
    EXPECT_EQ(query["channel"], "2");
    EXPECT_EQ(query.count("sid"), 0u);  // the current track was forgotten too
    // The client keeps no extra reference to the track it forgot; the one count left is the first
    // playlist's, which has not been released yet.
    EXPECT_EQ(client().trackRetainCount(kept), 1);
    // An answer that arrives after the change is for the old channel: its songs are dropped.
    station_.setFaults({{.path = "/j/mine/playlist", .delayMs = 300, .times = 1}});
    client().reportSkip(next->tracks.at(0));
    client().setCurrentChannel(client().channels().at(2));
    runMainFor(std::chrono::milliseconds(600));
    station_.clearRequests();
    client().releasePlaylist(nextPlaylist());
    EXPECT_EQ(requestsTo("/j/mine/playlist").size(), 1u);

    client().releasePlaylist(first);
    client().releasePlaylist(next);
}

// The current track is not owned by the client: once its last holder lets go its slot is reused
// by the next song made, and a report must not name whatever lives there now.
TEST_F(DoubanPlaylistProtocol, CurrentTrackIsForgottenWhenItsLastReferenceGoes) {
    makeClient();
    Playlist *first = nextPlaylist();
    ASSERT_NE(first, nullptr);
    Douban::Track *played = first->tracks.at(0);
    // Without this retain, releasing the playlist would free the track before the end report.
    client().retainTrack(played);  // a front end keeps the song it shows
    client().releasePlaylist(first);
    client().reportEnd(played);
    WAIT_FOR_PLAYLIST_REQUESTS(2u);
    runMainFor(std::chrono::milliseconds(200));  // the end report's songs land in pending
    client().releaseTrack(played);               // freed: nobody holds it any more

    // Answered from pending without a request, which also makes sure the next call below has to
    // ask the station.
    Playlist *pending = nextPlaylist();  // the end report's songs, without a request
    ASSERT_NE(pending, nullptr);
    station_.clearRequests();
    Playlist *next = nextPlaylist();
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(requestsTo("/j/mine/playlist").size(), 1u);
    auto query = queryOf(requestsTo("/j/mine/playlist")[0]);
    EXPECT_EQ(query["type"], "n");
    // Once releaseTrack let go of the last reference, the client must not keep the freed track as
    // its current one.
    EXPECT_EQ(query.count("sid"), 0u) << "names a freed track: " << query["sid"];
    client().releasePlaylist(pending);
    client().releasePlaylist(next);
}

// A request overtaken by a newer nextPlaylist or by a channel change reports Superseded with a
// null playlist exactly once. Its late answer is neither delivered nor kept, so one more list
// costs a third request: the first, the second, then this one.
TEST_F(DoubanPlaylistProtocol, ARequestSupersededByANewerOneOrAChannelChangeIsNoFailure) {
    using Outcome = DoubanClient::PlaylistOutcome;
    struct Case {
        const char *name;
        std::function<void(DoubanClient &)> supersede;
    };
    const Case cases[] = {
        {"a newer request", [](DoubanClient &) {}},
        {"a channel change",
         [](DoubanClient &client) { client.setCurrentChannel(client.channels().at(3)); }},
    };
    DoubanClient &client = makeClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        station_.clearRequests();
        // The first answer would come late, after the second one.
        station_.setFaults({{.path = "/j/mine/playlist", .delayMs = 300, .times = 1}});
        std::vector<Outcome> first;
        client.nextPlaylist([&](Outcome outcome, Playlist *playlist) {
            first.push_back(outcome);
            EXPECT_EQ(playlist, nullptr);
        });
        WAIT_FOR_PLAYLIST_REQUESTS(1u);
        c.supersede(client);
        Playlist *second = nextPlaylist();
        ASSERT_NE(second, nullptr);
        runMainFor(std::chrono::milliseconds(500));
        EXPECT_EQ(first, std::vector<Outcome>{Outcome::Superseded});
        client.releasePlaylist(second);
        // Nothing of the first answer was kept for later.
        client.releasePlaylist(nextPlaylist());
        EXPECT_EQ(requestsTo("/j/mine/playlist").size(), 3u);
    }
}

// Song fields arrive loosely typed. like is true for "1", 1 or true. length is read from a string
// or a number and truncated (215.9 gives 215). rating_avg is read from a string or a number. Text
// that is not a number, null, objects and arrays all give 0 or false.
TEST_F(DoubanPlaylistProtocol, FieldKindsOfSongs) {
    testsupport::CommaDecimalLocale comma;  // "4.5" stays 4.5 whatever the user's locale
    ScriptedService service;
    preferences_.setString("RadioServiceURL", service.baseUrl());
    struct Case {
        const char *song;
        bool like;
        int64_t length;
        float rating;
    };
    const Case cases[] = {
        {R"({"like": "1", "length": "215", "rating_avg": "4.5"})", true, 215, 4.5f},
        {R"({"like": 1, "length": 215, "rating_avg": 3})", true, 215, 3.0f},
        {R"({"like": true, "length": 215.9})", true, 215, 0.0f},
        {R"({"like": "0", "length": "x"})", false, 0, 0.0f},
        {R"({"like": 0, "length": null, "rating_avg": [1]})", false, 0, 0.0f},
        {R"({"like": false, "length": {}})", false, 0, 0.0f},
        {R"({"like": null})", false, 0, 0.0f},
    };
    makeClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.song);
        // Each case wraps its one song in a successful answer with r set to 0.
        service.setAnswer(200, std::string(R"({"r": 0, "song": [)") + c.song + "]}");
        Playlist *playlist = nextPlaylist();
        ASSERT_NE(playlist, nullptr);
        ASSERT_EQ(playlist->tracks.count(), 1);
        const Douban::Track *track = playlist->tracks.at(0);
        EXPECT_EQ(track->like, c.like);
        EXPECT_EQ(track->length, c.length);
        EXPECT_FLOAT_EQ(track->rating_avg, c.rating);
        client().releasePlaylist(playlist);
    }
}

// The answer must be an object whose "song" is an array. Non-object entries are skipped. A numeric
// r other than 0 refuses the answer, while r given as text "1" does not, and a missing r is
// accepted. Fields of the wrong type become empty text. An entry with subtype "T" is dropped. An
// answer left with no songs, an unreadable body or a non-200 status fails the request.
TEST_F(DoubanPlaylistProtocol, MalformedAnswersAreSkipped) {
    ScriptedService service;
    preferences_.setString("RadioServiceURL", service.baseUrl());
    struct Case {
        int status;
        const char *body;
        std::vector<std::string> titles;  // of the playlist; empty: the request fails
    };
    const Case cases[] = {
        {200, R"([{"song": [{"title": "a"}]}])", {}},
        {200, R"({"r": 0, "song": {"title": "a"}})", {}},
        {200, R"({"r": 0, "song": "a"})", {}},
        {200, R"({"r": 0, "song": [1, "x", null, [], {"title": "kept"}]})", {"kept"}},
        {200, R"({"r": "1", "song": [{"title": "r is text"}]})", {"r is text"}},
        {200, R"({"r": 1, "song": [{"title": "refused"}]})", {}},
        {200,
         R"({"song": [{"title": 5, "artist": ["x"], "sid": 7, "url": {}, "subtype": 1}]})",
         {""}},
        {200, R"({"song": [{"title": "t", "subtype": "T"}]})", {}},
        {200, "not json", {}},
        {200, "", {}},
        {500, R"({"r": 0, "song": [{"title": "error status"}]})", {}},
    };
    makeClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        service.setAnswer(c.status, c.body);
        bool done = false;
        bool failed = false;
        Playlist *playlist = nullptr;
        client().nextPlaylist([&](DoubanClient::PlaylistOutcome outcome, Playlist *p) {
            done = true;
            // A failure must come with a null playlist, and a success with a list, as the two
            // checks below require.
            failed = outcome == DoubanClient::PlaylistOutcome::Failed;
            playlist = p;
        });
        ASSERT_TRUE(runMainUntil([&] { return done; }));
        EXPECT_EQ(failed, c.titles.empty());
        EXPECT_EQ(playlist == nullptr, c.titles.empty());
        if (playlist) {
            std::vector<std::string> titles;
            for (const Douban::Track *track : playlist->tracks) {
                titles.emplace_back(track->title.view());
            }
            EXPECT_EQ(titles, c.titles);
            client().releasePlaylist(playlist);
        }
    }
}

TEST_F(DoubanPlaylistProtocol, UnreachableServiceFailsTheNextPlaylist) {
    // A loopback port with nothing expected to listen on it, so the connection fails.
    preferences_.setString("RadioServiceURL", "http://127.0.0.1:1");
    makeClient();
    EXPECT_EQ(nextPlaylist(), nullptr);
    // The message begins with fixed text and goes on with the connection error in parentheses.
    EXPECT_TRUE(client().playlistFailure().starts_with("The radio service could not be reached ("))
        << client().playlistFailure();
}

// The user is told why there is no music: the answer's status, the service's own error text, or
// that it had no songs; a later answer with songs clears it.
TEST_F(DoubanPlaylistProtocol, AFailedPlaylistRequestSaysWhy) {
    using station::FaultRule;
    struct Case {
        const char *name;
        FaultRule fault;
        const char *said;
    };
    const Case cases[] = {
        {"status",
         {.path = "/j/mine/playlist", .status = 500},
         "The radio service answered with HTTP status 500"},
        {"error text",
         {.path = "/j/mine/playlist", .body = R"({"r":1,"err":"not_login"})"},
         "The radio service said: not_login"},
        {"no songs",
         {.path = "/j/mine/playlist", .body = R"({"r":0,"song":[]})"},
         "The radio service gives no songs now"},
        {"not JSON",
         {.path = "/j/mine/playlist", .garbage = true},
         "The radio service's answer could not be read"},
    };
    makeClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is applied for this case only; it is cleared below so that the next request
        // succeeds and must empty the failure text.
        station_.setFaults({c.fault});
        EXPECT_EQ(nextPlaylist(), nullptr);
        EXPECT_EQ(client().playlistFailure(), c.said);
        station_.setFaults({});
        Playlist *playlist = nextPlaylist();
        EXPECT_NE(playlist, nullptr);
        EXPECT_EQ(client().playlistFailure(), "");
        client().releasePlaylist(playlist);
    }
}

TEST_F(DoubanPlaylistProtocol, AlbumArt) {
    makeClient();
    Playlist *playlist = nextPlaylist();
    ASSERT_NE(playlist, nullptr);
    Douban::Track *track = playlist->tracks.at(0);
    // The listed picture points at a "/mpic/" path, while the fetch below asks for the matching
    // "/lpic/" path.
    ASSERT_NE(track->picture.find("/mpic/"), -1);
    station_.clearRequests();

    std::optional<bool> failed;
    std::string bytes;
    client().fetchAlbumArt(track, [&](bool f, Douban::Track *t, const std::string *image) {
        EXPECT_EQ(t, track);
        failed = f;
        bytes = image ? *image : "";
    });
    // The playlist goes back while the fetch runs: the fetch keeps the track alive.
    client().releasePlaylist(playlist);
    EXPECT_EQ(client().trackRetainCount(track), 1);
    ASSERT_TRUE(runMainUntil([&] { return failed.has_value(); }));
    EXPECT_FALSE(*failed);
    // A PNG file starts with a byte and then the letters "PNG", so the image came back whole.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    ASSERT_EQ(station_.requests().size(), 1u);
    const auto request = station_.requests()[0];
    EXPECT_TRUE(request.path.starts_with("/lpic/")) << request.path;
    EXPECT_EQ(request.header("User-Agent"), DoubanClient::kBrowserUserAgent);
    EXPECT_EQ(request.header("Referer"), station_.baseUrl() + "/");
    EXPECT_EQ(client().trackRetainCount(track), 0);
}

TEST_F(DoubanPlaylistProtocol, AlbumArtWithoutPictureOrWithMissingImage) {
    makeClient();
    Playlist *playlist = nextPlaylist();
    ASSERT_NE(playlist, nullptr);
    Douban::Track *track = playlist->tracks.at(0);
    station_.clearRequests();

    struct Case {
        XString picture;
        bool failed;
    };
    // An empty picture ends without a request, without failure and without image bytes. A picture
    // that the station does not have is fetched, fails, and also gives no image.
    const Case cases[] = {
        {"", false},
        {XString((station_.baseUrl() + "/mpic/s9999.png").c_str()), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picture.cString());
        track->picture = c.picture;
        std::optional<bool> failed;
        bool hadImage = true;
        client().fetchAlbumArt(track, [&](bool f, Douban::Track *, const std::string *image) {
            failed = f;
            hadImage = image != nullptr;
        });
        // The callback is deferred to the main loop even when no request is needed.
        EXPECT_FALSE(failed.has_value());  // never before the call returns
        ASSERT_TRUE(runMainUntil([&] { return failed.has_value(); }));
        EXPECT_EQ(*failed, c.failed);
        EXPECT_FALSE(hadImage);
    }
    ASSERT_EQ(station_.requests().size(), 1u);  // only the second case asked
    client().releasePlaylist(playlist);
}

// Another thread reports the end of every track and releases the list while the main loop handles
// answers. Afterwards the sorted sids of all "e" requests must equal the sorted sids of every
// track handed out, so each end report was sent exactly once.
TEST_F(DoubanPlaylistProtocol, EngineThreadReportsAndReleasesWhileAnswersArrive) {
    makeClient();
    std::vector<std::string> reported;
    for (int round = 0; round < 4; ++round) {
        Playlist *playlist = nextPlaylist();
        ASSERT_NE(playlist, nullptr);
        for (const Douban::Track *track : playlist->tracks) {
            reported.emplace_back(track->sid.view());
        }
        // The engine plays the list to its end and gives it back, while the main thread keeps
        // taking the answers of its reports.
        std::atomic<bool> finished = false;
        std::thread engine([&] {
            for (Douban::Track *track : playlist->tracks) {
                client().reportEnd(track);
            }
            client().releasePlaylist(playlist);
            finished = true;
        });
        ASSERT_TRUE(runMainUntil([&] { return finished.load(); }));
        engine.join();
    }
    ASSERT_TRUE(runMainUntil([&] { return requestsTo("/j/mine/playlist").size() >= 16; }));
    std::vector<std::string> ended;
    for (const auto &request : requestsTo("/j/mine/playlist")) {
        auto query = queryOf(request);
        if (query["type"] == "e") {
            ended.push_back(query["sid"]);
        }
    }
    std::sort(ended.begin(), ended.end());
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(ended, reported);
}

TEST_F(DoubanPlaylistProtocol, ClientGoneBeforeAnswersArrive) {
    // Answers are held back, so that both the playlist request and the art fetch are still running
    // when the client is destroyed.
    station_.setFaults({{.path = "/j/mine/playlist", .delayMs = 300}});
    makeClient();
    bool called = false;
    client().nextPlaylist([&](DoubanClient::PlaylistOutcome, Playlist *) { called = true; });
    Douban::Track track;
    // A default track is used; even so, destroying the client must stop its callback, which in the
    // test above runs later from the main loop.
    client().fetchAlbumArt(&track,
                           [&](bool, Douban::Track *, const std::string *) { called = true; });
    destroyClient();
    // Waits past the station's delay, so any answer that was still going to arrive has arrived.
    runMainFor(std::chrono::milliseconds(600));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace doubantest
