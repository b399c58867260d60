/*
 * Checks the radio playlist route /j/mine/playlist across song fields and URLs, which report types
 * bring new songs, and per-channel rotation. It also covers likes and bans, login checks on
 * personal channels, refusal of malformed queries, and the advert and string-number options.
 * playlistPath builds the query a client sends, and sids lists the song ids in an answer. Every
 * answer carries r, which is 0 on success. A refusal carries a non-empty err and no songs.
 */
#include <algorithm>
#include <set>

#include "StationTestSupport.h"
#include "json/XJSONNumber.h"
#include "json/XJSONString.h"

namespace {

std::string playlistPath(const std::string &type, const std::string &channel,
                         const std::string &extra = "") {
    // Fills in the query fields a valid request needs, leaves the history h empty and appends
    // extra after it.
    return "/j/mine/playlist?type=" + type + "&channel=" + channel +
           "&from=mainsite&kbps=64&h=" + extra;
}

std::vector<std::string> sids(const XJSONValue *answer) {
    std::vector<std::string> out;
    // An answer without a song array yields an empty list, so a refusal compares equal to no
    // songs.
    XJSONValue *songs = member(answer, "song");
    if (songs && songs->asArray()) {
        for (XJSONValue *song : *songs->asArray()) {
            out.push_back(text(song, "sid"));
        }
    }
    return out;
}

class PlaylistTest : public StationTest {};

TEST_F(PlaylistTest, NewPlaylistCarriesEverySongFieldInTheServiceForms) {
    // Asks for 128 kbps, which each song url must carry in its file name.
    auto answer = getJson("/j/mine/playlist?type=n&channel=1&from=mainsite&kbps=128&h=");
    ASSERT_TRUE(answer);
    EXPECT_EQ(integer(answer.get(), "r"), 0);
    XJSONArray *songs = member(answer.get(), "song")->asArray();
    ASSERT_TRUE(songs);
    ASSERT_EQ(songs->count(), 3u);
    const std::string base = station().baseUrl();
    for (XJSONValue *song : *songs) {
        const std::string sid = text(song, "sid");
        ASSERT_TRUE(station().library().find(sid)) << sid;
        EXPECT_EQ(text(song, "url"), base + "/audio/" + sid + "-128.mp3");
        EXPECT_EQ(text(song, "picture"), base + "/mpic/s" + sid + ".png");
        EXPECT_TRUE(text(song, "album").starts_with("/subject/"));
        EXPECT_FALSE(text(song, "title").empty());
        EXPECT_FALSE(text(song, "artist").empty());
        EXPECT_FALSE(text(song, "albumtitle").empty());
        EXPECT_EQ(text(song, "subtype"), "");
        EXPECT_EQ(integer(song, "length"), 3);
        EXPECT_EQ(integer(song, "like"), 0);
        XJSONNumber *rating = member(song, "rating_avg")->asNumber();
        ASSERT_TRUE(rating && rating->isReal());
        EXPECT_GT(rating->realValue(), 0.0);
    }
}

TEST_F(PlaylistTest, ReportTypesBringNewSongsAsConfigured) {
    struct Case {
        std::string newSongTypes;
        std::string type;
        bool bringsSongs;
    };
    // newSongTypes lists the report types whose answers include songs. With "nsb", types n, s and
    // b bring songs and e, r and u do not; with "e", only e does. Every request reports song 1002
    // and must succeed either way.
    const Case cases[] = {
        {"nsb", "n", true},  {"nsb", "e", false}, {"nsb", "s", true}, {"nsb", "r", false},
        {"nsb", "u", false}, {"nsb", "b", true},  {"e", "e", true},   {"e", "n", false},
    };
    for (const Case &c : cases) {
        station::RadioOptions options;
        options.newSongTypes = c.newSongTypes;
        station().radio().setOptions(options);
        auto answer = getJson(playlistPath(c.type, "1", "") + "&sid=1002");
        ASSERT_TRUE(answer);
        EXPECT_EQ(integer(answer.get(), "r"), 0) << c.type;
        EXPECT_EQ(member(answer.get(), "song") != nullptr, c.bringsSongs)
            << "type " << c.type << " with new songs on " << c.newSongTypes;
    }
}

TEST_F(PlaylistTest, SuccessiveAnswersContinueEachChannelsRotation) {
    // Channel 101 resumes where it stopped even after channel 102 was asked, so each channel keeps
    // its own position.
    EXPECT_EQ(sids(getJson(playlistPath("n", "101")).get()),
              (std::vector<std::string>{"1001", "1002", "1003"}));
    EXPECT_EQ(sids(getJson(playlistPath("n", "102")).get()),
              (std::vector<std::string>{"1007", "1008", "1009"}));
    EXPECT_EQ(sids(getJson(playlistPath("n", "101")).get()),
              (std::vector<std::string>{"1004", "1005", "1006"}));
    // Wraps around within the channel's own six songs.
    EXPECT_EQ(sids(getJson(playlistPath("n", "101")).get()),
              (std::vector<std::string>{"1001", "1002", "1003"}));
}

TEST_F(PlaylistTest, LikesFeedTheRedHeartChannelAndBansLeaveTheRotation) {
    const httplib::Headers cookie = {{"Cookie", signIn()}};
    // Likes 1003 and 1005, unlikes 1003 and bans 1002, which leaves 1005 as the only liked song.
    for (auto [type, sid] : {std::pair{"r", "1003"}, {"r", "1005"}, {"u", "1003"}, {"b", "1002"}}) {
        auto answer = getJson(playlistPath(type, "1") + "&sid=" + sid, cookie);
        ASSERT_TRUE(answer);
        EXPECT_EQ(integer(answer.get(), "r"), 0);
    }
    // Channel -3 plays the account's liked songs, each marked with like 1.
    auto redHeart = getJson(playlistPath("n", "-3"), cookie);
    EXPECT_EQ(sids(redHeart.get()), std::vector<std::string>{"1005"});
    EXPECT_EQ(integer(member(redHeart.get(), "song")->asArray()->objectAtIndex(0), "like"), 1);

    std::set<std::string> heard;
    // Eight answers give 24 picks. Eleven distinct ids, none of them 1002, show that the ban took
    // that song out of the rotation.
    for (int i = 0; i < 8; ++i) {
        for (const std::string &sid : sids(getJson(playlistPath("n", "1"), cookie).get())) {
            heard.insert(sid);
        }
    }
    EXPECT_EQ(heard.size(), 11u);
    EXPECT_FALSE(heard.count("1002"));

    auto likes = station().radio().likes();
    EXPECT_EQ(likes["1000001"], std::vector<std::string>{"1005"});
    EXPECT_EQ(station().radio().bans()["1000001"], std::vector<std::string>{"1002"});
    // The same marks made without a login belong to nobody's account.
    EXPECT_TRUE(likes[station::RadioState::kAnonymous].empty());
}

TEST_F(PlaylistTest, PersonalChannelsRefuseRequestsWithoutAValidLoginCookie) {
    const std::string cookie = signIn();
    ASSERT_FALSE(cookie.empty());
    struct Case {
        const char *channel;
        std::string cookie;
        bool refused;
    };
    // The fourth case keeps the signed tail of the real cookie but claims another account id, so
    // it must be refused. Channel 1 is public and needs no cookie.
    const Case cases[] = {
        {"0", "", true},
        {"-3", "", true},
        {"0", "dbcl2=\"1000001:forged\"", true},
        {"0", "bid=x; dbcl2=\"1000002:" + cookie.substr(cookie.find(':') + 1), true},
        {"0", cookie, false},
        {"1", "", false},
    };
    for (const Case &c : cases) {
        httplib::Headers headers;
        if (!c.cookie.empty()) {
            headers.emplace("Cookie", c.cookie);
        }
        auto answer = getJson(playlistPath("n", c.channel), headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(integer(answer.get(), "r") != 0, c.refused) << c.channel << " " << c.cookie;
        if (c.refused) {
            EXPECT_EQ(text(answer.get(), "err"), "not_login");
            EXPECT_EQ(member(answer.get(), "song"), nullptr);
        }
    }
}

TEST_F(PlaylistTest, RefusesRequestsAClientShouldNeverSend) {
    // Each query breaks one rule: an unknown type, 96 kbps, no from, no h, a history entry without
    // its leading bar, an unknown history type x, type e without sid, an unknown sid, an unknown
    // channel, and a bad percent escape.
    const char *queries[] = {
        "type=x&channel=1&from=mainsite&kbps=64&h=",
        "type=n&channel=1&from=mainsite&kbps=96&h=",
        "type=n&channel=1&kbps=64&h=",
        "type=n&channel=1&from=mainsite&kbps=64",
        "type=n&channel=1&from=mainsite&kbps=64&h=1001:e",
        "type=n&channel=1&from=mainsite&kbps=64&h=%7C1001%3Ax",
        "type=e&channel=1&from=mainsite&kbps=64&h=",
        "type=e&channel=1&sid=424242&from=mainsite&kbps=64&h=",
        "type=n&channel=999&from=mainsite&kbps=64&h=",
        "type=n&channel=1&from=mainsite&kbps=64&h=%zz",
    };
    for (const char *query : queries) {
        auto answer = getJson(std::string("/j/mine/playlist?") + query);
        ASSERT_TRUE(answer) << query;
        EXPECT_NE(integer(answer.get(), "r"), 0) << query;
        EXPECT_FALSE(text(answer.get(), "err").empty()) << query;
    }
    // Accepted forms: a full history, an escaped bar, no channel at all.
    std::string history;
    // Twenty escaped |1001:e entries make a long history that must still be accepted, here
    // together with 192 kbps.
    for (int i = 0; i < 20; ++i) {
        history += "%7C1001%3Ae";
    }
    for (std::string query : {"type=n&channel=1&from=mainsite&kbps=192&h=" + history,
                              std::string("type=n&from=mainsite&kbps=64&h=|1001:s|1002:b")}) {
        auto answer = getJson("/j/mine/playlist?" + query);
        ASSERT_TRUE(answer);
        EXPECT_EQ(integer(answer.get(), "r"), 0) << query;
    }
}

TEST_F(PlaylistTest, AdvertEntriesAndNumbersWrittenAsStringsWhenAsked) {
    station::RadioOptions options;
    options.advertEntries = true;
    options.stringNumbers = true;
    station().radio().setOptions(options);
    auto answer = getJson(playlistPath("n", "1"));
    ASSERT_TRUE(answer);
    XJSONArray *songs = member(answer.get(), "song")->asArray();
    // Three songs plus one advert entry, which is marked by subtype T.
    ASSERT_EQ(songs->count(), 4u);
    int adverts = 0;
    for (XJSONValue *song : *songs) {
        if (text(song, "subtype") == "T") {
            ++adverts;
            continue;
        }
        // With stringNumbers set, length and like come back as strings rather than numbers.
        EXPECT_EQ(text(song, "length"), "3");
        EXPECT_EQ(text(song, "like"), "0");
        EXPECT_GT(std::stod(text(song, "rating_avg")), 0.0);
    }
    EXPECT_EQ(adverts, 1);
}

}  // namespace
