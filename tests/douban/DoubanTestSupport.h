#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Station.h"
#include "douban/DoubanClient.h"
#include "gtest/gtest.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "support/MainLoop.h"
#include "support/ScriptedService.h"
#include "support/TemporaryFolder.h"

namespace doubantest {

using testsupport::runMainFor;
using testsupport::runMainUntil;
using testsupport::ScriptedService;

// The decoded query of a recorded request, by parameter name (a repeated name keeps the last).
std::map<std::string, std::string> queryOf(const station::RecordedRequest &request);

// A private preference domain and keychain in a temporary folder, every service address pointed
// at the in-process station, and clients made on demand over them.
class DoubanTest : public ::testing::Test {
protected:
    DoubanTest();
    ~DoubanTest() override;

    // A client over this test's preferences, keychain and catalog file (catalogPath()).
    DoubanClient &makeClient();
    void destroyClient() { client_.reset(); }
    DoubanClient &client() { return *client_; }

    // The station's requests to one path, in order.
    std::vector<station::RecordedRequest> requestsTo(const std::string &path);
    // Waits for the next playlist; null when none was received.
    Playlist *nextPlaylist();
    // Fetches a captcha and signs in with the station's account; true on success.
    bool signIn();

    std::string catalogPath() const { return folder_ / "channels.json"; }

    TemporaryFolder folder_;
    platform::Preferences preferences_;
    platform::Keychain keychain_;
    station::Station station_;

private:
    std::unique_ptr<DoubanClient> client_;
};

}  // namespace doubantest
