/*
 * Tests LastFMBridge on the shared Last.fm fixture. The bridge submits only when the enabled and
 * scrobbling preferences are both on and a session key is stored. It forwards now-playing updates
 * from the main thread and scrobbles from another thread to the station. Text that is not valid
 * UTF-8 is dropped rather than sent.
 */
#include "integrations/lastfm/LastFMBridge.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Form.h"
#include "LastFMTestSupport.h"
#include "prefs/OVUserPreferences.h"

namespace lastfmtest {
namespace {

class LastFMBridgeTest : public LastFMTest {
protected:
    // The bridge is released at the start of destruction, before any base fixture member that it
    // was built from.
    ~LastFMBridgeTest() override { bridge_.reset(); }

    LastFMBridge &makeBridge() {
        bridge_ = std::make_unique<LastFMBridge>(preferences_, keychain_, dispatcher_,
                                                 folder_ / "scrobbles.json");
        return *bridge_;
    }

    // Signs in through the bridge; the station's session key, or empty on failure.
    std::string signInBridge() {
        bool done = false;
        // The block reports true on failure, so failed starts as true and a missing completion
        // also counts as failure.
        bool failed = true;
        bridge_->addAuthorizationDidCompleteBlock([&](bool result) {
            done = true;
            failed = result;
        });
        // Counting pages first lets callbackFromPage take the page that this authorize opens.
        const size_t before = openedPages().size();
        bridge_->authorize();
        dispatcher_.dispatchURL(callbackFromPage(before));
        if (!runMainUntil([&] { return done; }) || failed) {
            return {};
        }
        // A success with no key in the keychain also gives an empty string.
        return storedSessionKey().value_or("");
    }

    std::unique_ptr<LastFMBridge> bridge_;
};

TEST_F(LastFMBridgeTest, SubmitsOnlyWhenAuthorizedAndSwitchedOn) {
    struct Case {
        bool authorized;
        bool scrobbling;
        bool submits;
    };
    const Case cases[] = {
        {false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case &c : cases) {
        OVUserPreferences switches(preferences_);
        switches.setHasLastFMEnabled(c.authorized);
        switches.setHasLastFMScrobblingEnabled(c.scrobbling);
        // Authorization needs both the flag and a keychain key; removing the key makes the
        // unauthorized cases truly unauthorized.
        if (c.authorized) {
            keychain_.save(CoreLastFMEngine::kKeychainService, CoreLastFMEngine::kKeychainAccount,
                           "SK");
        } else {
            keychain_.remove(CoreLastFMEngine::kKeychainService,
                             CoreLastFMEngine::kKeychainAccount);
        }
        // A new bridge for each case reads the switches and the keychain afresh.
        EXPECT_EQ(makeBridge().shouldSubmit(), c.submits)
            << "authorized " << c.authorized << ", scrobbling " << c.scrobbling;
    }
}

TEST_F(LastFMBridgeTest, NowPlayingOnTheMainThreadAndScrobbleOnAnotherReachLastFM) {
    makeBridge();
    EXPECT_FALSE(bridge_->isAuthorized());
    // Not authorized: the engine has no key, so even an unchecked call sends nothing.
    bridge_->updateNowPlaying("Song", "Singer");

    const std::string key = signInBridge();
    ASSERT_FALSE(key.empty());
    EXPECT_TRUE(bridge_->shouldSubmit());

    bridge_->updateNowPlaying("Café", "Tom & Jerry");
    const auto before = std::chrono::system_clock::now();
    // The scrobble is called on a worker thread that is joined at once; its request still
    // completes through the main loop pumped below.
    std::thread engineThread([this] { bridge_->scrobble("Naïve = 1?", "A+B"); });
    engineThread.join();
    const auto after = std::chrono::system_clock::now();

    auto &lastFm = station_.lastFm();
    ASSERT_TRUE(
        runMainUntil([&] { return !lastFm.nowPlaying().empty() && !lastFm.scrobbles().empty(); }));
    ASSERT_EQ(lastFm.nowPlaying().size(), 1u);
    EXPECT_EQ(lastFm.nowPlaying()[0].track, "Café");
    EXPECT_EQ(lastFm.nowPlaying()[0].artist, "Tom & Jerry");
    EXPECT_EQ(lastFm.nowPlaying()[0].sessionKey, key);
    ASSERT_EQ(lastFm.scrobbles().size(), 1u);
    EXPECT_EQ(lastFm.scrobbles()[0].track, "Naïve = 1?");
    EXPECT_EQ(lastFm.scrobbles()[0].artist, "A+B");
    EXPECT_EQ(lastFm.scrobbles()[0].sessionKey, key);
    // The scrobble timestamp is in Unix seconds and must lie between the clock readings taken
    // around the call.
    const long long timestamp = std::stoll(lastFm.scrobbles()[0].timestamp);
    using std::chrono::seconds;
    EXPECT_GE(timestamp, std::chrono::duration_cast<seconds>(before.time_since_epoch()).count());
    EXPECT_LE(timestamp, std::chrono::duration_cast<seconds>(after.time_since_epoch()).count());

    for (const auto &request : requestsTo("/2.0/")) {
        // Every POST to the API must carry the engine's API key and no format parameter.
        if (request.method == "POST") {
            const auto form = station::parseForm(request.body).value();
            EXPECT_EQ(form.count("format"), 0u);
            EXPECT_EQ(form.at("api_key"), CoreLastFMEngine::kAPIKey);
        }
    }
}

TEST_F(LastFMBridgeTest, TextThatIsNotUtf8IsNotSent) {
    makeBridge();
    ASSERT_FALSE(signInBridge().empty());
    // Neither byte string is valid UTF-8, so the bridge drops each call that contains one.
    bridge_->updateNowPlaying(XString("\xff\xfe"), "Singer");
    bridge_->scrobble("Song", XString("\xc3("));
    // A valid update after them gives the wait something to end on.
    bridge_->updateNowPlaying("Song", "Singer");
    ASSERT_TRUE(runMainUntil([&] { return !station_.lastFm().nowPlaying().empty(); }));
    // Another 200 ms gives any dropped call time to show up if it had been sent.
    runMainFor(std::chrono::milliseconds(200));
    EXPECT_EQ(station_.lastFm().nowPlaying().size(), 1u);
    EXPECT_TRUE(station_.lastFm().scrobbles().empty());
    // The session request and the one valid update.
    EXPECT_EQ(requestsTo("/2.0/").size(), 2u);
}

}  // namespace
}  // namespace lastfmtest
