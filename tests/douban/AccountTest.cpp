/*
 * Tests for signing in to, staying signed in to, and signing out of the radio service, run against
 * the local test station that the DoubanTest fixture starts. Each test builds a client with
 * makeClient, drives it through captcha, sign-in, playlist or rating calls, and pumps the main run
 * loop until the callback fires. It then checks the requests the station recorded, the
 * "MagicCookies" preference, and the Email and Password keychain items. Relaunch is modelled by
 * destroyClient followed by makeClient over the same preferences and keychain.
 */
#include <string>
#include <vector>

#include "DoubanTestSupport.h"
#include "support/KeychainCalls.h"

namespace doubantest {
namespace {

using DoubanAccount = DoubanTest;

constexpr const char *kService = DoubanClient::kKeychainService;

// Reads the keychain synchronously and fails the test if the read itself errors. It returns
// nullopt both for a failed read and for an item that is absent, so tests can compare the result
// directly with nullopt.
std::optional<std::string> keychainItem(platform::Keychain &keychain, const char *account) {
    auto item = testsupport::readNow(keychain, kService, account);
    EXPECT_TRUE(item.ok());
    return item.ok() ? item.value() : std::nullopt;
}

// Sign-in must keep the account id and name, every cookie, and both credentials, and must replay
// the cookies on later requests.
TEST_F(DoubanAccount, SignInStoresAccountAndCookiesGoWithEveryPlaylistRequest) {
    makeClient();
    EXPECT_FALSE(client().isSignedIn());
    ASSERT_TRUE(signIn());
    EXPECT_TRUE(client().isSignedIn());

    const auto login = requestsTo("/j/login");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].method, "POST");
    EXPECT_EQ(login[0].header("User-Agent"), DoubanClient::kBrowserUserAgent);
    EXPECT_EQ(login[0].header("Referer"), station_.baseUrl() + "/");

    // The station sets three cookies; "MagicCookies" keeps id, name and all of them.
    const auto stored = preferences_.stringValue("MagicCookies");
    ASSERT_TRUE(stored.has_value());
    // The stored value begins with the user id and name from the login answer, followed by an
    // object that holds the cookies.
    EXPECT_TRUE(stored->starts_with(R"([1000001,"Listener",{)")) << *stored;
    for (const char *name : {"\"bid\":", "\"dbcl2\":", "\"ck\":"}) {
        EXPECT_NE(stored->find(name), std::string::npos) << *stored;
    }
    EXPECT_EQ(keychainItem(keychain_, "Email"), "listener@example.com");
    EXPECT_EQ(keychainItem(keychain_, "Password"), "orvella");

    station_.clearRequests();
    Playlist *playlist = nextPlaylist();
    ASSERT_NE(playlist, nullptr);
    const auto requests = requestsTo("/j/mine/playlist");
    ASSERT_EQ(requests.size(), 1u);
    // Every pair of the login answer's Set-Cookie fields, in their order, without attributes.
    const std::string cookie = requests[0].header("Cookie");
    std::vector<std::string> pairs;
    // Splits on "; ". For "bid=x; dbcl2=y; ck=z", find returns 5 and then 14, and the last find
    // returns npos, so substr takes the rest of the string. That yields three pairs and ends the
    // loop.
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 2) {
        end = cookie.find("; ", start);
        pairs.push_back(cookie.substr(start, end - start));
    }
    ASSERT_EQ(pairs.size(), 3u) << cookie;
    EXPECT_TRUE(pairs[0].starts_with("bid=") && pairs[0].size() > 4) << cookie;
    EXPECT_TRUE(pairs[1].starts_with("dbcl2=\"1000001:") && pairs[1].ends_with("\"")) << cookie;
    EXPECT_TRUE(pairs[2].starts_with("ck=") && pairs[2].size() > 3) << cookie;
    // A CR or LF inside the header value would let a cookie start a header line of its own.
    EXPECT_EQ(cookie.find_first_of("\r\n"), std::string::npos);
    client().rate(playlist->tracks.at(0));
    // Rating goes through the signed-in session, so the station records the like under account
    // 1000001 only if the cookies reached it.
    ASSERT_TRUE(runMainUntil([&] { return station_.radio().likes().count("1000001") > 0; }));
    client().releasePlaylist(playlist);
}

// A login answer counts as a sign-in only when the status is 200, the body is a JSON object and
// "r" is 0. user_info is optional, and a missing or mistyped id or name is stored as 0 or "".
TEST_F(DoubanAccount, LoginAnswerShapes) {
    ScriptedService service;
    preferences_.setString("RadioServiceURL", service.baseUrl());
    struct Case {
        int status;
        const char *body;
        bool signedIn;
        int64_t userId;
        std::string userName;
    };
    const Case cases[] = {
        {200, R"({"r": 0})", true, 0, ""},
        {200, R"({"r": 0, "user_info": {"id": "77", "name": "Ann"}})", true, 77, "Ann"},
        {200, R"({"r": 0, "user_info": {"id": 78, "name": ["x"]}})", true, 78, ""},
        {200, R"({"r": 0, "user_info": "Ann"})", true, 0, ""},
        {200, R"({"r": 1, "err_msg": "wrong captcha"})", false, 0, ""},
        {200, R"([0])", false, 0, ""},
        {200, "not json", false, 0, ""},
        {403, R"({"r": 0})", false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Each case has to start signed out, because a fresh client restores any stored cookies.
        preferences_.remove("MagicCookies");
        service.setAnswer(c.status, c.body);
        makeClient();
        std::optional<bool> failed;
        client().signIn("a@b.c", "pw", "solution", [&](bool f) { failed = f; });
        ASSERT_TRUE(runMainUntil([&] { return failed.has_value(); }));
        EXPECT_EQ(!*failed, c.signedIn);
        EXPECT_EQ(client().isSignedIn(), c.signedIn);
        EXPECT_EQ(preferences_.stringValue("MagicCookies").has_value(), c.signedIn);
        if (c.signedIn) {
            // Example: the "77"/"Ann" case stores [77,"Ann",{}]. The string id is read as a
            // number, and the cookie object is empty because the scripted service sets no cookies.
            EXPECT_EQ(*preferences_.stringValue("MagicCookies"),
                      "[" + std::to_string(c.userId) + ",\"" + c.userName + "\",{}]");
        }
    }
}

// The captcha is fetched first so that the station knows a real challenge, and the only thing
// wrong is the solution.
TEST_F(DoubanAccount, WrongCaptchaSolutionFailsAndKeepsSignedOut) {
    makeClient();
    bool captchaDone = false;
    client().fetchCaptcha([&](bool, const std::string *) { captchaDone = true; });
    ASSERT_TRUE(runMainUntil([&] { return captchaDone; }));
    std::optional<bool> failed;
    client().signIn("listener@example.com", "orvella", "wrong", [&](bool f) { failed = f; });
    ASSERT_TRUE(runMainUntil([&] { return failed.has_value(); }));
    EXPECT_TRUE(*failed);
    EXPECT_FALSE(client().isSignedIn());
    EXPECT_FALSE(preferences_.stringValue("MagicCookies").has_value());
    EXPECT_EQ(keychainItem(keychain_, "Email"), std::nullopt);
}

// The captcha takes two requests: /j/new_captcha returns a quoted id, then /misc/captcha returns
// the image. If the first step fails the image is never requested, which is why imageRequests is 0
// in those cases.
TEST_F(DoubanAccount, CaptchaSteps) {
    struct Case {
        const char *name;
        std::vector<station::FaultRule> faults;
        bool failed;
        size_t imageRequests;
    };
    const Case cases[] = {
        {"both steps answer", {}, false, 1},
        {"new_captcha refused", {{.path = "/j/new_captcha", .status = 500}}, true, 0},
        {"new_captcha not a quoted string", {{.path = "/j/new_captcha", .garbage = true}}, true, 0},
        {"image refused", {{.path = "/misc/captcha", .status = 404}}, true, 1},
    };
    // One client serves every case. Each case replaces the faults and clears the recorded requests
    // before it runs.
    makeClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        station_.setFaults(c.faults);
        station_.clearRequests();
        std::optional<bool> failed;
        std::string image;
        client().fetchCaptcha([&](bool f, const std::string *bytes) {
            failed = f;
            image = bytes ? *bytes : "";
        });
        ASSERT_TRUE(runMainUntil([&] { return failed.has_value(); }));
        EXPECT_EQ(*failed, c.failed);
        EXPECT_EQ(image.empty(), c.failed);
        const auto images = requestsTo("/misc/captcha");
        ASSERT_EQ(images.size(), c.imageRequests);
        if (!images.empty()) {
            auto query = queryOf(images[0]);
            EXPECT_EQ(query["size"], "m");
            // A non-empty solution shows that the id in the image request is one the station
            // issued.
            EXPECT_FALSE(station_.radio().captchaSolution(query["id"]).empty());
            EXPECT_EQ(images[0].header("Referer"), station_.baseUrl() + "/");
        }
    }
}

TEST_F(DoubanAccount, SignOutForgetsEverything) {
    makeClient();
    ASSERT_TRUE(signIn());
    client().signOut();
    EXPECT_FALSE(client().isSignedIn());
    EXPECT_FALSE(preferences_.stringValue("MagicCookies").has_value());
    EXPECT_EQ(keychainItem(keychain_, "Email"), std::nullopt);
    EXPECT_EQ(keychainItem(keychain_, "Password"), std::nullopt);

    // After sign-out the playlist request must carry no Cookie header at all, not merely an empty
    // one.
    station_.clearRequests();
    client().releasePlaylist(nextPlaylist());
    const auto requests = requestsTo("/j/mine/playlist");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].hasHeader("Cookie"));
    client().signOut();  // signed out already: harmless
}

// The channel at index 1 is only offered while signed in. Keeping it across a relaunch shows that
// the session was restored before the stored channel was resolved.
TEST_F(DoubanAccount, RestoreAtLaunchKeepsTheRedHeartChannel) {
    makeClient();
    ASSERT_TRUE(signIn());
    client().setCurrentChannel(client().channels().at(1));
    destroyClient();

    makeClient();
    EXPECT_TRUE(client().isSignedIn());
    EXPECT_EQ(client().currentChannel(), client().channels().at(1));
    station_.clearRequests();
    // Nothing is liked yet, so the red-heart list is empty; the request is what counts.
    client().releasePlaylist(nextPlaylist());
    const auto requests = requestsTo("/j/mine/playlist");
    ASSERT_EQ(requests.size(), 1u);
    // The test expects the restored red-heart channel to be requested as channel "-3".
    EXPECT_EQ(queryOf(requests[0])["channel"], "-3");
    EXPECT_NE(requests[0].header("Cookie").find("dbcl2="), std::string::npos);
    EXPECT_EQ(keychainItem(keychain_, "Email"), "listener@example.com");
}

// Each stored value breaks the [number, name, object] shape that restore accepts. The test expects
// a bad value to sign the client out completely: the preference and both keychain items are
// erased, and the stored red-heart channel falls back to the default channel.
TEST_F(DoubanAccount, LaunchWithoutUsableMagicCookiesIsSignedOut) {
    const std::optional<std::string> cases[] = {
        std::nullopt,  // removed by hand
        "not json",      R"({"a": 1})",        R"([1, "name"])",        R"(["1", "name", {}])",
        R"([1, 2, {}])", R"([1, "name", []])", R"([1, "name", {}, 4])",
    };
    for (const auto &value : cases) {
        SCOPED_TRACE(value.value_or("missing"));
        destroyClient();  // it would save its own channel over the case's
        ASSERT_TRUE(testsupport::saveNow(keychain_, kService, "Email", "someone@example.com").ok());
        ASSERT_TRUE(testsupport::saveNow(keychain_, kService, "Password", "secret").ok());
        value ? preferences_.setString("MagicCookies", *value)
              : preferences_.remove("MagicCookies");
        // 0xFFFFFF9A is the key of the red-heart channel, which is -102 read as an unsigned 32-bit
        // number. CatalogTest checks this value.
        preferences_.setInt64("Channel", 0xFFFFFF9A);
        makeClient();
        EXPECT_FALSE(client().isSignedIn());
        EXPECT_STREQ(client().currentChannel()->name.cString(), "华语");
        EXPECT_FALSE(preferences_.stringValue("MagicCookies").has_value());
        EXPECT_EQ(keychainItem(keychain_, "Email"), std::nullopt);
        EXPECT_EQ(keychainItem(keychain_, "Password"), std::nullopt);
    }
}

TEST_F(DoubanAccount, RestoredCookiesNeverAddHeaderLines) {
    // The null name is still accepted. Inside the cookie object, a value that contains CRLF and a
    // value that is not a string are both dropped, so only "ok" survives.
    preferences_.setString("MagicCookies",
                           R"([5, null, {"ok": "1", "evil": "x\r\nX-Injected: yes", "n": 3}])");
    makeClient();
    ASSERT_TRUE(client().isSignedIn());
    client().releasePlaylist(nextPlaylist());
    const auto requests = requestsTo("/j/mine/playlist");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Cookie"), "ok=1");
    EXPECT_FALSE(requests[0].hasHeader("X-Injected"));
}

}  // namespace
}  // namespace doubantest
