/*
 * Fixture support shared by the account, catalog and playlist tests. Each fixture owns a temporary
 * folder for its preferences and file keychain, and a local station whose base URL it writes into
 * every endpoint preference. The helpers build the client, filter the station's recorded requests
 * by path, and turn asynchronous client calls into blocking ones by pumping the main run loop
 * until their callbacks fire.
 */
#include "DoubanTestSupport.h"

#include "Form.h"
#include "douban/ServiceEndpoints.h"
#include "platform/FileKeychain.h"
#include "platform/RunLoop.h"

namespace doubantest {

// A query that cannot be parsed gives an empty map, so a lookup of a missing field yields ""
// rather than failing.
std::map<std::string, std::string> queryOf(const station::RecordedRequest &request) {
    return station::parseForm(request.query).value_or(station::FormFields{});
}

DoubanTest::DoubanTest()
    : preferences_(folder_ / "preferences.json"),
      keychain_(std::make_unique<platform::FileKeychain>(folder_ / "keychain.json")) {
    // An empty string from start means the station is listening. The endpoint preferences below
    // need its base URL.
    EXPECT_EQ(station_.start(), "");
    for (auto endpoint : {Douban::Endpoint::RadioService, Douban::Endpoint::MusicSite,
                          Douban::Endpoint::ProductWeb}) {
        preferences_.setString(Douban::endpointPreferenceKey(endpoint), station_.baseUrl());
    }
}

DoubanTest::~DoubanTest() {
    // The client is destroyed while the station is still running, because the client saves its
    // state and may still hold requests to the station.
    client_.reset();
    station_.stop();
}

DoubanClient &DoubanTest::makeClient() {
    // Resetting first makes the old client save its state before the new one reads the same
    // preferences. The relaunch tests depend on this order.
    client_.reset();
    client_ = std::make_unique<DoubanClient>(preferences_, keychain_, catalogPath());
    return *client_;
}

std::vector<station::RecordedRequest> DoubanTest::requestsTo(const std::string &path) {
    std::vector<station::RecordedRequest> matching;
    for (auto &request : station_.requests()) {
        if (request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

Playlist *DoubanTest::nextPlaylist() {
    bool done = false;
    Playlist *result = nullptr;
    // The outcome is ignored. A null result tells the caller that no playlist came back.
    client_->nextPlaylist([&](DoubanClient::PlaylistOutcome, Playlist *playlist) {
        done = true;
        result = playlist;
    });
    EXPECT_TRUE(runMainUntil([&] { return done; }));
    return result;
}

bool DoubanTest::signIn() {
    bool captchaDone = false;
    client_->fetchCaptcha([&](bool, const std::string *) { captchaDone = true; });
    if (!runMainUntil([&] { return captchaDone; })) {
        return false;
    }
    // The newest image request carries the id of the captcha just fetched. Its solution comes from
    // the station, so this sign-in cannot fail on the captcha.
    auto captchas = requestsTo("/misc/captcha");
    if (captchas.empty()) {
        return false;
    }
    const std::string id = queryOf(captchas.back())["id"];
    const station::Account &account = station_.radio().accounts().front();
    bool done = false;
    bool ok = false;
    client_->signIn(account.email, account.password, station_.radio().captchaSolution(id),
                    [&](bool failed) {
                        done = true;
                        ok = !failed;
                    });
    // Returns true only if the callback ran within the wait and reported success.
    return runMainUntil([&] { return done; }) && ok;
}

}  // namespace doubantest
