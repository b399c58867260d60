#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Station.h"
#include "gtest/gtest.h"
#include "integrations/lastfm/CoreLastFMEngine.h"
#include "integrations/lastfm/URLEventDispatcher.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "support/MainLoop.h"
#include "support/TemporaryFolder.h"

namespace lastfmtest {

using testsupport::runMainFor;
using testsupport::runMainUntil;

// A private preference domain and keychain in a temporary folder, both Last.fm hosts pointed at
// the in-process station, a stand-in browser launcher on PATH that records what it is asked to
// open, and a dispatcher for callback URLs.
class LastFMTest : public ::testing::Test {
protected:
    LastFMTest();
    ~LastFMTest() override;

    // A new engine over this test's domain, keychain and dispatcher; its authorization and
    // deauthorization results and refused callbacks are recorded in authorizations_,
    // deauthorizations_ and refusals_.
    CoreLastFMEngine &makeEngine();
    CoreLastFMEngine &engine() { return *engine_; }

    // Calls the engine's authorize() and returns the callback URL the station's page redirects
    // the browser to; empty when no page was opened.
    std::string authorizeAtStation();
    // Waits for the launcher to be asked to open a page beyond the first pagesBefore ones,
    // follows it at the station and returns the callback URL it redirects to; empty on failure.
    std::string callbackFromPage(size_t pagesBefore);
    // The whole round: authorize, the callback, the session; true when it succeeded.
    bool signIn();
    // What the stand-in launcher was asked to open so far.
    std::vector<std::string> openedPages() const;
    std::vector<station::RecordedRequest> requestsTo(const std::string &path) const;
    std::optional<std::string> storedSessionKey();

    TemporaryFolder folder_;
    ScopedEnvironment path_;
    platform::Preferences preferences_;
    platform::Keychain keychain_;
    station::Station station_;
    URLEventDispatcher dispatcher_;
    std::vector<bool> authorizations_;    // failed flags, in arrival order
    std::vector<bool> deauthorizations_;  // failed flags, in arrival order
    std::vector<std::string> refusals_;   // reasons, in arrival order

private:
    std::unique_ptr<CoreLastFMEngine> engine_;
};

}  // namespace lastfmtest
