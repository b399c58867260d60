#include <chrono>
#include <string>
#include <vector>

#include "Form.h"
#include "LastFMTestSupport.h"
#include "platform/Crypto.h"
#include "prefs/OVUserPreferences.h"
#include "support/KeychainCalls.h"
#include "support/ScriptedService.h"

namespace lastfmtest {
namespace {

using Parameters = CoreLastFMEngine::Parameters;

TEST(LastFMSignature, IsTheMd5OfSortedNamesAndRawValuesThenTheSecret) {
    const Parameters session{
        {"method", "auth.getSession"}, {"api_key", CoreLastFMEngine::kAPIKey}, {"token", "T0KEN"}};
    // The signed text joins each name directly to its raw value with no separators, in sorted name
    // order (api_key, method, token), and then appends the shared secret.
    const std::string signed_text = std::string("api_key") + CoreLastFMEngine::kAPIKey +
                                    "methodauth.getSessiontokenT0KEN" +
                                    CoreLastFMEngine::kSharedSecret;
    EXPECT_EQ(CoreLastFMEngine::buildAPISignature(session), platform::md5Hex(signed_text));
    // The station's own signer, worked out independently.
    EXPECT_EQ(CoreLastFMEngine::buildAPISignature(session), "3b7b27c5dd4f46264a8a3cbfb8b87c2e");

    // An ampersand and non-ASCII text are signed as they stand; the order given does not matter.
    const Parameters scrobble{{"method", "track.scrobble"},
                              {"timestamp", "1700000000"},
                              {"track", "Café"},
                              {"artist", "Tom & Jerry"},
                              {"api_key", CoreLastFMEngine::kAPIKey},
                              {"sk", "SK"}};
    // The same pairs in reverse order must give the same signature, which shows that the signer
    // sorts the names itself.
    const Parameters reversed(scrobble.rbegin(), scrobble.rend());
    EXPECT_EQ(CoreLastFMEngine::buildAPISignature(scrobble), "43851a94d091cb3b35e2440b944fb22b");
    EXPECT_EQ(CoreLastFMEngine::buildAPISignature(reversed), "43851a94d091cb3b35e2440b944fb22b");
}

using LastFMAuthorization = LastFMTest;

TEST_F(LastFMAuthorization, CallbackTokenBuysASessionThatIsKeptAcrossRestarts) {
    makeEngine();
    EXPECT_FALSE(engine().isAuthorized());
    const std::string callback = authorizeAtStation();
    ASSERT_EQ(openedPages().size(), 1u);
    // The callback address is passed in the cb parameter as it stands, with no escaping.
    EXPECT_EQ(openedPages()[0], station_.baseUrl() + "/api/auth/?api_key=" +
                                    CoreLastFMEngine::kAPIKey + "&cb=ovauthcb://lastfm");
    ASSERT_TRUE(callback.starts_with("ovauthcb://lastfm?token=")) << callback;

    dispatcher_.dispatchURL(callback);
    ASSERT_TRUE(runMainUntil([&] { return !authorizations_.empty(); }));
    // The completion block receives true on failure, so {false} means exactly one successful
    // completion.
    EXPECT_EQ(authorizations_, std::vector<bool>{false});

    const auto getSession = requestsTo("/2.0/");
    ASSERT_EQ(getSession.size(), 1u);
    EXPECT_EQ(getSession[0].method, "GET");
    const auto query = station::parseForm(getSession[0].query).value();
    EXPECT_EQ(query.at("method"), "auth.getSession");
    EXPECT_EQ(query.at("token"), callback.substr(callback.find('=') + 1));
    // The exchange sends no format parameter; the answers the engine parses are XML, as in the
    // cases of AnswersWithoutAUsableSessionFail.
    EXPECT_EQ(query.count("format"), 0u);

    ASSERT_EQ(station_.lastFm().sessionKeys().size(), 1u);
    const std::string key = station_.lastFm().sessionKeys()[0];
    // The key the station issued is the one stored in the keychain.
    EXPECT_EQ(storedSessionKey(), key);
    EXPECT_TRUE(engine().isAuthorized());
    EXPECT_EQ(preferences_.boolValue("HasLastFMEnabled"), true);

    // A new run finds the key in the keychain and signs with it.
    makeEngine();
    EXPECT_TRUE(engine().isAuthorized());
    // This scrobble must carry the same session key, which shows the reloaded key is the one used
    // for signing.
    engine().scrobbleTrack("Song", "Singer");
    ASSERT_TRUE(runMainUntil([&] { return !station_.lastFm().scrobbles().empty(); }));
    EXPECT_EQ(station_.lastFm().scrobbles()[0].sessionKey, key);
}

TEST_F(LastFMAuthorization, OnlyAWellFormedCallbackOfOurOwnObtainsASession) {
    makeEngine();
    const std::string callback = authorizeAtStation();
    const std::string token = callback.substr(callback.find('=') + 1);
    ASSERT_FALSE(token.empty());

    const std::vector<std::string> ignored = {
        "ovauthcb://lastfm",
        "ovauthcb://lastfm/?token=" + token,
        "ovauthcb://lastfm#token=" + token,
        "ovauthcb://lastfmx?token=" + token,
        "ovauthcb://other?token=" + token,
        "https://lastfm?token=" + token,
        "ovauthcb://lastfm?tok=" + token,
        "ovauthcb://lastfm?token",
        "ovauthcb://lastfm?token=" + token + "=x",
    };
    for (const std::string &url : ignored) {
        dispatcher_.dispatchURL(url);
    }
    // Ignored callbacks leave nothing to wait for, so the loop runs for a fixed 200 ms to let any
    // wrongful request show up.
    runMainFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(requestsTo("/2.0/").empty());
    EXPECT_TRUE(authorizations_.empty());

    // Junk pieces are skipped and a later token replaces an earlier one.
    dispatcher_.dispatchURL("ovauthcb://lastfm?token=wrong&junk&token=" + token + "&x=y=z");
    ASSERT_TRUE(runMainUntil([&] { return !authorizations_.empty(); }));
    EXPECT_EQ(authorizations_, std::vector<bool>{false});
    // The token sent is the last one in the query rather than "wrong", and the malformed pieces
    // did not block the exchange.
    EXPECT_EQ(station::parseForm(requestsTo("/2.0/").at(0).query).value().at("token"), token);
}

TEST_F(LastFMAuthorization, CallbackNobodyAskedForIsRefused) {
    makeEngine();
    // A token the user did not ask for (another account's, slipped in by a web page) must not
    // replace or create the user's session.
    const std::string callback = authorizeAtStation();
    // After signIn, the callback saved earlier from authorizeAtStation no longer matches any
    // pending authorization.
    ASSERT_TRUE(signIn());
    const auto key = storedSessionKey();
    dispatcher_.dispatchURL(callback);
    ASSERT_TRUE(runMainUntil([&] { return refusals_.size() == 1; }));
    EXPECT_EQ(requestsTo("/2.0/").size(), 1u);  // the sign-in's session request only
    EXPECT_EQ(storedSessionKey(), key);
    EXPECT_NE(refusals_[0].find("no connection"), std::string::npos) << refusals_[0];

    // A fresh engine that never called authorize has nothing pending, so even a well-formed
    // callback is refused.
    makeEngine();
    dispatcher_.dispatchURL("ovauthcb://lastfm?token=T");
    ASSERT_TRUE(runMainUntil([&] { return refusals_.size() == 2; }));
    EXPECT_EQ(requestsTo("/2.0/").size(), 1u);
    // The one entry is the earlier sign-in's success; the refused callback adds no completion.
    EXPECT_EQ(authorizations_, std::vector<bool>{false});
}

// The browser's callback may start a fresh Orvella, or reach one restarted since the user asked:
// a run with its own load of the domain takes it within the hour, once.
TEST_F(LastFMAuthorization, CallbackReachesALaterRunWithinTheHour) {
    makeEngine();
    const std::string callback = authorizeAtStation();
    ASSERT_FALSE(callback.empty());
    // Writing the preferences to disk lets the second Preferences object, which reads the same
    // file, see when the authorization started.
    ASSERT_TRUE(preferences_.synchronize().ok());

    // A second engine with its own preferences, dispatcher and blocks plays a later run that
    // shares the folder and keychain.
    platform::Preferences later(folder_ / "preferences.json");
    URLEventDispatcher laterDispatcher;
    CoreLastFMEngine laterEngine(later, keychain_, laterDispatcher, folder_ / "scrobbles.json");
    std::vector<bool> results;
    std::vector<std::string> refused;
    laterEngine.addAuthorizationDidCompleteBlock([&](bool failed) { results.push_back(failed); });
    laterEngine.addAuthorizationRefusedBlock(
        [&](const std::string &reason) { refused.push_back(reason); });
    laterDispatcher.dispatchURL(callback);
    ASSERT_TRUE(runMainUntil([&] { return !results.empty(); })) << testing::PrintToString(refused);
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(laterEngine.isAuthorized());
    EXPECT_EQ(storedSessionKey(), station_.lastFm().sessionKeys().at(0));
    // Taking the callback clears the start time, which is why the repeat below is refused.
    EXPECT_FALSE(later.int64Value(CoreLastFMEngine::kAuthorizationStartedKey).has_value());

    // Used up: the same callback again is refused.
    laterDispatcher.dispatchURL(callback);
    ASSERT_TRUE(runMainUntil([&] { return !refused.empty(); }));
    // Only the first exchange reached the station.
    EXPECT_EQ(requestsTo("/2.0/").size(), 1u);
}

TEST_F(LastFMAuthorization, PendingAuthorizationLastsAnHour) {
    struct Case {
        const char *what;
        int64_t age;  // seconds since the authorization was started
        bool taken;
    };
    // An age of lifetime+60 s or of -600 s falls outside the window, while lifetime-60 s falls
    // inside it, so only the last case exchanges the token.
    const Case cases[] = {
        {"more than an hour ago", CoreLastFMEngine::kAuthorizationLifetimeSeconds + 60, false},
        {"in the future", -600, false},
        {"within the hour", CoreLastFMEngine::kAuthorizationLifetimeSeconds - 60, true},
    };
    makeEngine();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        refusals_.clear();
        authorizations_.clear();
        station_.clearRequests();
        const std::string callback = authorizeAtStation();
        ASSERT_FALSE(callback.empty());
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // This overwrites the start time that authorizeAtStation just stored, so the callback is
        // judged as if authorization began age seconds ago; a negative age puts the start in the
        // future.
        preferences_.setInt64(CoreLastFMEngine::kAuthorizationStartedKey, now - c.age);
        dispatcher_.dispatchURL(callback);
        ASSERT_TRUE(runMainUntil([&] { return !refusals_.empty() || !authorizations_.empty(); }));
        // A further 100 ms lets a late extra result or request show up in the counts below.
        runMainFor(std::chrono::milliseconds(100));
        EXPECT_EQ(authorizations_, c.taken ? std::vector<bool>{false} : std::vector<bool>{});
        EXPECT_EQ(refusals_.size(), c.taken ? 0u : 1u);
        EXPECT_EQ(requestsTo("/2.0/").size(), c.taken ? 1u : 0u);
        EXPECT_EQ(engine().isAuthorized(), c.taken);
        // The start time must be gone in both outcomes.
        EXPECT_FALSE(preferences_.int64Value(CoreLastFMEngine::kAuthorizationStartedKey))
            << "cleared once used or refused";
    }
}

TEST_F(LastFMAuthorization, RefusedTokenFailsAndChangesNothing) {
    makeEngine();
    authorizeAtStation();
    // The station does not know this token, so the exchange fails: the completion reports true and
    // no key is stored.
    dispatcher_.dispatchURL("ovauthcb://lastfm?token=unknown");
    ASSERT_TRUE(runMainUntil([&] { return !authorizations_.empty(); }));
    EXPECT_EQ(authorizations_, std::vector<bool>{true});
    EXPECT_FALSE(engine().isAuthorized());
    EXPECT_EQ(storedSessionKey(), std::nullopt);
}

TEST_F(LastFMAuthorization, AnswersWithoutAUsableSessionFail) {
    struct Case {
        const char *what;
        int status;
        std::string body;
    };
    // Each body lacks one thing a usable answer needs: status="ok" on lfm, a non-empty key in the
    // first session element, well-formed XML, or a successful HTTP status.
    const std::vector<Case> cases = {
        {"failed status", 200,
         R"(<lfm status="failed"><error code="4">Invalid token</error></lfm>)"},
        {"no status", 200, "<lfm><session><key>K</key></session></lfm>"},
        {"status not ok", 200, R"(<lfm status="okay"><session><key>K</key></session></lfm>)"},
        {"no session", 200, R"(<lfm status="ok"><name>x</name></lfm>)"},
        {"no key", 200, R"(<lfm status="ok"><session><name>x</name></session></lfm>)"},
        {"key in a later session", 200,
         R"(<lfm status="ok"><session/><session><key>K</key></session></lfm>)"},
        {"empty key", 200, R"(<lfm status="ok"><session><key></key></session></lfm>)"},
        {"not XML", 200, "{\"session\": {\"key\": \"K\"}}"},
        {"cut short", 200, R"(<lfm status="ok"><session><key>K</ke)"},
        {"error status", 500, R"(<lfm status="ok"><session><key>K</key></session></lfm>)"},
    };
    testsupport::ScriptedService service;
    // The engine's API address points at the scripted service, so each case's body is returned
    // exactly as given.
    preferences_.setString("LastFMAPIURL", service.baseUrl());
    makeEngine();
    for (const Case &c : cases) {
        service.setAnswer(c.status, c.body, "text/xml");
        authorizations_.clear();
        // authorize runs again each round so that a pending authorization exists and the fixed
        // token T gets exchanged.
        engine().authorize();
        dispatcher_.dispatchURL("ovauthcb://lastfm?token=T");
        ASSERT_TRUE(runMainUntil([&] { return !authorizations_.empty(); })) << c.what;
        EXPECT_EQ(authorizations_, std::vector<bool>{true}) << c.what;
        EXPECT_FALSE(engine().isAuthorized()) << c.what;
        EXPECT_EQ(storedSessionKey(), std::nullopt) << c.what;
    }

    // The same service with a usable answer, so the cases above fail for their own reason.
    const std::string body = R"(<?xml version="1.0"?><lfm status="ok"><session><name>n</name>)"
                             R"(<key>K3Y</key></session></lfm>)";
    service.setAnswer(200, body, "text/xml");
    authorizations_.clear();
    engine().authorize();
    dispatcher_.dispatchURL("ovauthcb://lastfm?token=T");
    ASSERT_TRUE(runMainUntil([&] { return !authorizations_.empty(); }));
    EXPECT_EQ(authorizations_, std::vector<bool>{false});
    EXPECT_EQ(storedSessionKey(), "K3Y");
}

TEST_F(LastFMAuthorization, AuthorizeWhileAuthorizedOpensNothing) {
    makeEngine();
    ASSERT_TRUE(signIn());
    engine().authorize();
    runMainFor(std::chrono::milliseconds(300));
    // The one page and the one success both come from signIn; the second authorize added neither.
    EXPECT_EQ(openedPages().size(), 1u);
    EXPECT_EQ(authorizations_, std::vector<bool>{false});
}

TEST_F(LastFMAuthorization, WithoutABrowserTheCallbackIsStillTaken) {
    // PATH holds only the test folder, and any xdg-open there is removed, so no browser launcher
    // can be found.
    ScopedEnvironment noLauncher("PATH", folder_.path().c_str());
    ::unlink((folder_ / "xdg-open").c_str());
    makeEngine();
    engine().authorize();
    // Failing to open the page reports no completion, and the engine still waits for the callback.
    EXPECT_TRUE(authorizations_.empty());
    dispatcher_.dispatchURL("ovauthcb://lastfm?token=T");
    EXPECT_TRUE(runMainUntil([&] { return !requestsTo("/2.0/").empty(); }));
}

TEST_F(LastFMAuthorization, EngineGoneBeforeTheSessionAnswerHearsNothing) {
    // The 300 ms delay keeps the session answer in flight while the engine is replaced.
    station_.setFaults({{.path = "/2.0/", .delayMs = 300}});
    makeEngine();
    authorizeAtStation();
    dispatcher_.dispatchURL("ovauthcb://lastfm?token=T");
    runMainUntil([&] { return !requestsTo("/2.0/").empty(); });
    makeEngine();  // the first engine goes away with its request in flight
    // 600 ms is well past the delay, so a late answer would have arrived by now, yet it must reach
    // none of the blocks.
    runMainFor(std::chrono::milliseconds(600));
    EXPECT_TRUE(authorizations_.empty());
}

using LastFMDeauthorization = LastFMTest;

TEST_F(LastFMDeauthorization, WithoutASessionFailsAndChangesNothing) {
    makeEngine();
    // An entry under another account in the same keychain service must survive the failed
    // deauthorize.
    ASSERT_TRUE(
        testsupport::saveNow(keychain_, CoreLastFMEngine::kKeychainService, "Other", "kept").ok());
    engine().deauthorize();
    // true reports failure, because there was no session to forget.
    EXPECT_EQ(deauthorizations_, std::vector<bool>{true});
    EXPECT_FALSE(engine().isAuthorized());
    EXPECT_EQ(testsupport::readNow(keychain_, CoreLastFMEngine::kKeychainService, "Other").value(),
              "kept");
}

TEST_F(LastFMDeauthorization, ForgetsTheSessionAndSendsNothingMore) {
    makeEngine();
    ASSERT_TRUE(signIn());
    const auto firstKey = storedSessionKey();
    engine().deauthorize();
    EXPECT_EQ(deauthorizations_, std::vector<bool>{false});
    EXPECT_FALSE(engine().isAuthorized());
    EXPECT_EQ(preferences_.boolValue("HasLastFMEnabled"), false);
    EXPECT_EQ(storedSessionKey(), std::nullopt);

    engine().updateNowPlayingTrack("Song", "Singer");
    engine().scrobbleTrack("Song", "Singer");
    runMainFor(std::chrono::milliseconds(200));
    // The one request is signIn's session exchange; the now-playing update and the scrobble after
    // deauthorize send nothing.
    EXPECT_EQ(requestsTo("/2.0/").size(), 1u);  // the session request only

    // Signing in again works as the first time.
    ASSERT_TRUE(signIn());
    EXPECT_TRUE(engine().isAuthorized());
    // A different key shows that a fresh session was stored rather than the old one being
    // restored.
    EXPECT_NE(storedSessionKey(), firstKey);
}

TEST_F(LastFMDeauthorization, AuthorizedFlagWithoutAStoredKeyIsNotAuthorized) {
    // The preference claims authorization, but the keychain holds no key.
    OVUserPreferences(preferences_).setHasLastFMEnabled(true);
    makeEngine();
    // Nothing could ever be sent; the user is asked to sign in again instead, once the keychain
    // has answered.
    EXPECT_TRUE(runMainUntil([&] { return !engine().isAuthorized(); }));
    // The flag is reset once the missing key is noticed.
    EXPECT_EQ(preferences_.boolValue("HasLastFMEnabled"), false);
    // authorize then opens the auth page and yields a callback, just as for a user who never
    // signed in.
    EXPECT_FALSE(authorizeAtStation().empty());
}

}  // namespace
}  // namespace lastfmtest
