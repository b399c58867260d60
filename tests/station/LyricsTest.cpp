/*
 * Tests the lyrics server's search and download routes and the lyric field of song information.
 * queryTerm turns an artist or title into the term a client puts in a search query. downloadCode
 * derives the code a download must present for a hit's id, artist and title, so a download
 * succeeds only with the code computed from the song's raw artist and title.
 */
#include "LyricsServer.h"
#include "StationTestSupport.h"

namespace {

using station::LyricsServer;

TEST(LyricsQueryTermTest, MatchesTheTermsClientsSend) {
    struct Case {
        const char *text;
        bool isArtist;
        const char *term;
    };
    // Covers ASCII and CJK text, a bracketed suffix, a slash, an apostrophe, and fullwidth
    // punctuation that an artist keeps and a title drops.
    const Case cases[] = {
        {"a", true, "6100"},
        {"\u5468", false, "6854"},
        {"Song Title (Live)", false, "73006F006E0067007400690074006C006500"},
        {"AC/DC", true, "6100630064006300"},
        {"Guns N' Roses", true, "670075006E0073006E0072006F00730065007300"},
        // Fullwidth punctuation leaves a title but stays in an artist.
        {"你好，世界！", false, "604F7D59164E4C75"},
        {"你好，世界！", true, "604F7D590CFF164E4C7501FF"},
        {"Rock 'n' Roll [Remix] (Live)", false, "72006F0063006B006E0072006F006C006C00"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LyricsServer::queryTerm(c.text, c.isArtist), c.term) << c.text;
    }
}

TEST(LyricsDownloadCodeTest, WorkedExample) {
    // Pins one fixed result, so any change to the code's arithmetic shows up here.
    EXPECT_EQ(LyricsServer::downloadCode("a", "b", 1), 939267104);
}

class LyricsTest : public StationTest {
protected:
    // Song 1004 has an ampersand and apostrophes in its artist and title, so its search hit tests
    // attribute escaping.
    const station::Song &song() { return *station().library().find("1004"); }

    httplib::Result search(const std::string &artist, const std::string &title) {
        return client().Get("/dll/lyricsvr.dll?sh?Artist=" + LyricsServer::queryTerm(artist, true) +
                            "&Title=" + LyricsServer::queryTerm(title, false) + "&Flags=0");
    }

    httplib::Result download(int64_t id, int64_t code) {
        return client().Get("/dll/lyricsvr.dll?dl?Id=" + std::to_string(id) +
                            "&Code=" + std::to_string(code));
    }
};

TEST_F(LyricsTest, SearchListsTheSongFirstWithEscapedAttributes) {
    auto answer = search(song().artist, song().title);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    // The stored ampersand and apostrophes must appear as &amp; and &apos; inside the attributes.
    const std::string first =
        "<lrc id=\"" + std::to_string(song().lyricsId) +
        "\" artist=\"Tom &amp; Jerry&apos;s Band\" title=\"Rock &apos;n&apos; "
        "Roll (Live)\"></lrc>";
    size_t at = answer->body.find("<lrc");
    EXPECT_EQ(answer->body.substr(at, first.size()), first) << answer->body;
    EXPECT_NE(answer->body.find("<lrc", at + 1), std::string::npos) << "expected a second hit";

    auto none = search("Nobody", "Nothing");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    EXPECT_EQ(none->body.find("<lrc"), std::string::npos);

    // A search without a Title term is refused with 400.
    auto malformed = client().Get("/dll/lyricsvr.dll?sh?Artist=6100&Flags=0");
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 400);
}

TEST_F(LyricsTest, DownloadNeedsTheCodeOfTheHit) {
    const int32_t id = song().lyricsId;
    const int64_t code = LyricsServer::downloadCode(song().artist, song().title, id);
    struct Case {
        int64_t id;
        int64_t code;
        int status;
    };
    // The third case computes the code from the escaped artist text, which must not match. The
    // code has to come from the raw artist.
    const Case cases[] = {
        {id, code, 200},
        {id, code + 1, 403},
        {id, LyricsServer::downloadCode("Tom &amp; Jerry&apos;s Band", song().title, id), 403},
        {424242, code, 404},
    };
    for (const Case &c : cases) {
        auto answer = download(c.id, c.code);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.id << " " << c.code;
        if (c.status == 200) {
            EXPECT_EQ(answer->body, song().lrc);
        }
    }
    // A non-numeric id is a bad request (400), not an unknown lyric (404).
    auto garbled = client().Get("/dll/lyricsvr.dll?dl?Id=1x&Code=2");
    ASSERT_TRUE(garbled);
    EXPECT_EQ(garbled->status, 400);
}

TEST_F(LyricsTest, SongInformationCarriesTheLyricOrAnEmptyOne) {
    for (const station::Song &song : station().library().songs()) {
        auto answer = getJson("/api/song/info?song_id=" + song.sid);
        ASSERT_TRUE(answer);
        EXPECT_EQ(text(answer.get(), "lyric"), song.songInfoHasLyric ? song.lrc : "") << song.sid;
    }
    auto unknown = client().Get("/api/song/info?song_id=424242");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

}  // namespace
