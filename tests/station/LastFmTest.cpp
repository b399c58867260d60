/*
 * Drives the station's Last.fm-style endpoints: the authorization page, auth.getSession, and
 * signed track.updateNowPlaying and track.scrobble posts. The fixture helpers run in a fixed
 * order. authorize gets a token from the redirect, signedSession signs the getSession fields with
 * LastFmService::signature, and getSession sends them as a query. sessionKey then pulls the key
 * from the XML answer for use as sk in later posts. Tests check signature values, one-use tokens,
 * error codes for spoiled requests, and that only accepted submissions reach nowPlaying and
 * scrobbles.
 */
#include <functional>

#include "LastFmService.h"
#include "StationTestSupport.h"

namespace {

using station::FormFields;
using station::LastFmService;

// Percent-encodes every byte outside letters, digits and -._~ as %XX with uppercase hex. So "Tom &
// Jerry" becomes Tom%20%26%20Jerry, and the two UTF-8 bytes of é become %C3%A9.
std::string percentEncode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

class LastFmTest : public StationTest {
protected:
    // Follows the authorization page and returns the token of its redirect.
    std::string authorize() {
        // The server is expected to answer with a redirect to this callback, with the token
        // appended as a query.
        auto page = client().Get(std::string("/api/auth/?api_key=") + LastFmService::kApiKey +
                                 "&cb=ovauthcb://lastfm");
        EXPECT_TRUE(page);
        if (!page) {
            return {};
        }
        EXPECT_EQ(page->status, 302);
        const std::string location = page->get_header_value("Location");
        EXPECT_TRUE(location.starts_with("ovauthcb://lastfm?token=")) << location;
        // The token is everything after the first '=' of the location.
        return location.substr(location.find('=') + 1);
    }

    // Sends the fields as a GET query. The fields must not be empty, since pop_back removes the
    // trailing ampersand.
    httplib::Result getSession(FormFields fields) {
        std::string query;
        for (const auto &[name, value] : fields) {
            query += name + "=" + percentEncode(value) + "&";
        }
        query.pop_back();
        return client().Get("/2.0/?" + query);
    }

    static FormFields signedSession(const std::string &token) {
        FormFields fields{
            {"method", "auth.getSession"}, {"api_key", LastFmService::kApiKey}, {"token", token}};
        // The three fields are signed first, and api_sig is added only afterwards.
        fields["api_sig"] = LastFmService::signature(fields);
        return fields;
    }

    std::string sessionKey() {
        auto answer = getSession(signedSession(authorize()));
        EXPECT_TRUE(answer && answer->status == 200);
        if (!answer) {
            return {};
        }
        // Takes the text between <key> and </key>; callers check its length.
        size_t start = answer->body.find("<key>") + 5;
        return answer->body.substr(start, answer->body.find("</key>") - start);
    }

    httplib::Result post(FormFields fields) {
        // Sends the fields as a form body, the way submissions must arrive.
        httplib::Params params(fields.begin(), fields.end());
        return client().Post("/2.0/", params);
    }
};

TEST_F(LastFmTest, SignatureIsTheMd5OfSortedPairsAndTheSecret) {
    EXPECT_EQ(LastFmService::signature({{"token", "T0KEN"},
                                        {"method", "auth.getSession"},
                                        {"api_key", LastFmService::kApiKey}}),
              "3b7b27c5dd4f46264a8a3cbfb8b87c2e");
    // Raw values are signed: an ampersand and non-ASCII text stay as they are.
    EXPECT_EQ(LastFmService::signature({{"method", "track.scrobble"},
                                        {"artist", "Tom & Jerry"},
                                        {"track", "Café"},
                                        {"timestamp", "1700000000"},
                                        {"sk", "SK"},
                                        {"api_key", LastFmService::kApiKey},
                                        {"api_sig", "ignored"}}),
              "43851a94d091cb3b35e2440b944fb22b");
}

TEST_F(LastFmTest, AuthorizationTokenBuysOneSession) {
    const std::string token = authorize();
    auto answer = getSession(signedSession(token));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("<lfm status=\"ok\">"), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find("<session>"), std::string::npos);
    ASSERT_EQ(station().lastFm().sessionKeys().size(), 1u);
    EXPECT_NE(answer->body.find("<key>" + station().lastFm().sessionKeys()[0] + "</key>"),
              std::string::npos);

    // The token was already exchanged once, so using it again is refused with 403.
    auto again = getSession(signedSession(token));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403);
    EXPECT_NE(again->body.find("status=\"failed\""), std::string::npos);
}

TEST_F(LastFmTest, RefusesBadKeysSignaturesAndTokens) {
    auto wrongKey = client().Get("/api/auth/?api_key=0000&cb=ovauthcb://lastfm");
    ASSERT_TRUE(wrongKey);
    EXPECT_EQ(wrongKey->status, 403);

    const std::string token = authorize();
    struct Case {
        const char *what;
        std::function<void(FormFields &)> spoil;
        const char *code;
    };
    // Signature faults give code 13, a bad API key 10 and an unknown token 4. The third case
    // changes the token without re-signing, so it fails on the signature. The last two re-sign
    // after their change, so only the key or the token is at fault.
    const Case cases[] = {
        {"wrong signature", [](FormFields &f) { f["api_sig"] = std::string(32, '0'); }, "13"},
        {"missing signature", [](FormFields &f) { f.erase("api_sig"); }, "13"},
        {"signed with another token", [](FormFields &f) { f["token"] = "other"; }, "13"},
        {"wrong api key",
         [](FormFields &f) {
             f["api_key"] = "0000";
             f["api_sig"] = LastFmService::signature(f);
         },
         "10"},
        {"unknown token",
         [](FormFields &f) {
             f["token"] = "unknown";
             f["api_sig"] = LastFmService::signature(f);
         },
         "4"},
    };
    for (const Case &c : cases) {
        FormFields fields = signedSession(token);
        c.spoil(fields);
        auto answer = getSession(fields);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, 403) << c.what;
        EXPECT_NE(answer->body.find(std::string("<error code=\"") + c.code + "\""),
                  std::string::npos)
            << c.what << ": " << answer->body;
    }
    // The authorized token was never successfully exchanged, so no session key exists.
    EXPECT_TRUE(station().lastFm().sessionKeys().empty());
}

TEST_F(LastFmTest, RecordsSignedNowPlayingAndScrobblesOnly) {
    const std::string key = sessionKey();
    ASSERT_EQ(key.size(), 32u);
    // The ampersand and non-ASCII text check that signing and form encoding agree on the raw
    // values.
    FormFields nowPlaying{{"method", "track.updateNowPlaying"},
                          {"track", "Tone & Co"},
                          {"artist", "Café Lumen"},
                          {"api_key", LastFmService::kApiKey},
                          {"sk", key}};
    nowPlaying["api_sig"] = LastFmService::signature(nowPlaying);
    auto answer = post(nowPlaying);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_NE(answer->body.find("<nowplaying>"), std::string::npos);

    FormFields scrobble{
        {"method", "track.scrobble"}, {"timestamp", "1700000000"},         {"track", "Tone 1"},
        {"artist", "Station Band"},   {"api_key", LastFmService::kApiKey}, {"sk", key}};
    scrobble["api_sig"] = LastFmService::signature(scrobble);
    answer = post(scrobble);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_NE(answer->body.find("accepted=\"1\""), std::string::npos);

    struct Case {
        const char *what;
        std::function<void(FormFields &)> spoil;
    };
    // Each refusal starts from the accepted scrobble. The first alters a signed field without
    // re-signing. The other two re-sign, so the failure comes from the unknown key or the
    // fractional timestamp.
    const Case refused[] = {
        {"unsigned change", [](FormFields &f) { f["track"] = "Other"; }},
        {"unknown session key",
         [](FormFields &f) {
             f["sk"] = std::string(32, 'f');
             f["api_sig"] = LastFmService::signature(f);
         }},
        {"timestamp that is not whole seconds",
         [](FormFields &f) {
             f["timestamp"] = "1700000000.5";
             f["api_sig"] = LastFmService::signature(f);
         }},
    };
    for (const Case &c : refused) {
        FormFields fields = scrobble;
        c.spoil(fields);
        auto refusal = post(fields);
        ASSERT_TRUE(refusal) << c.what;
        EXPECT_NE(refusal->status, 200) << c.what;
        EXPECT_NE(refusal->body.find("status=\"failed\""), std::string::npos) << c.what;
    }
    // A submission must be posted, not fetched.
    EXPECT_EQ(getSession(scrobble)->status, 405);

    // Only the accepted calls were recorded: one now-playing entry and one scrobble, with the
    // track and artist text kept raw.
    auto played = station().lastFm().nowPlaying();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].track, "Tone & Co");
    EXPECT_EQ(played[0].artist, "Café Lumen");
    auto scrobbles = station().lastFm().scrobbles();
    ASSERT_EQ(scrobbles.size(), 1u);
    EXPECT_EQ(scrobbles[0].timestamp, "1700000000");
    EXPECT_EQ(scrobbles[0].sessionKey, key);
}

}  // namespace
