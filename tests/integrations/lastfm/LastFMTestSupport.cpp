/*
 * Builds the fixture for the Last.fm integration tests. A temporary folder holds the preferences,
 * a file-backed keychain, the scrobble queue and an xdg-open shell script found first on PATH, so
 * every page the engine asks to open is appended as a line to the file "opened". The constructor
 * starts the in-process station and points both Last.fm endpoint preferences at it. makeEngine
 * must run before engine(), authorizeAtStation or signIn, since those dereference engine_. signIn
 * waits for a newly opened page, fetches it from the station to read its redirect, then hands that
 * URL to the dispatcher and waits for the engine's authorization block.
 */
#include "LastFMTestSupport.h"

#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "douban/ServiceEndpoints.h"
#include "platform/FileKeychain.h"
#include "support/KeychainCalls.h"

namespace lastfmtest {

// The folder comes first in PATH so the script written below is the xdg-open that gets run, while
// /usr/bin and /bin still supply sh and printf.
LastFMTest::LastFMTest()
    : path_("PATH", (folder_.path() + ":/usr/bin:/bin").c_str()),
      preferences_(folder_ / "preferences.json"),
      keychain_(std::make_unique<platform::FileKeychain>(folder_ / "keychain.json")) {
    const std::string log = folder_ / "opened";
    // The script appends its first argument and a newline to the log, one line per opened page,
    // which openedPages reads back in order.
    TemporaryFolder::write(folder_ / "xdg-open",
                           "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + log + "\n");
    ::chmod((folder_ / "xdg-open").c_str(), 0755);
    // An empty string from start() means the station is up; anything else fails the test but
    // construction continues.
    EXPECT_EQ(station_.start(), "");
    // Pointing both the web and API endpoints at the station keeps the authorization page and the
    // API calls local.
    for (auto endpoint : {Douban::Endpoint::LastFMWeb, Douban::Endpoint::LastFMAPI}) {
        preferences_.setString(Douban::endpointPreferenceKey(endpoint), station_.baseUrl());
    }
}

LastFMTest::~LastFMTest() {
    // The engine is destroyed while the station can still answer, before the station is stopped.
    engine_.reset();
    station_.stop();
}

CoreLastFMEngine &LastFMTest::makeEngine() {
    // Resetting first means the old engine is gone before the new one opens the same preferences,
    // keychain and queue file; otherwise both would exist during construction.
    engine_.reset();
    engine_ = std::make_unique<CoreLastFMEngine>(preferences_, keychain_, dispatcher_,
                                                 folder_ / "scrobbles.json");
    // The recording vectors are not cleared here, so results from earlier engines in the same test
    // stay in them.
    engine_->addAuthorizationDidCompleteBlock(
        [this](bool failed) { authorizations_.push_back(failed); });
    engine_->addDeauthorizationDidCompleteBlock(
        [this](bool failed) { deauthorizations_.push_back(failed); });
    engine_->addAuthorizationRefusedBlock(
        [this](const std::string &reason) { refusals_.push_back(reason); });
    return *engine_;
}

std::string LastFMTest::authorizeAtStation() {
    // Counting first means only a page opened by this authorize() call is followed.
    const size_t before = openedPages().size();
    engine_->authorize();
    return callbackFromPage(before);
}

std::string LastFMTest::callbackFromPage(size_t pagesBefore) {
    // The launcher runs detached, so its record appears a little later.
    if (!runMainUntil([&] { return openedPages().size() > pagesBefore; },
                      std::chrono::seconds(5))) {
        // No new page within five seconds yields an empty URL.
        return {};
    }
    // The newest line is the page just requested.
    const std::string page = openedPages().back();
    if (!page.starts_with(station_.baseUrl())) {
        ADD_FAILURE() << "opened " << page;
        return {};
    }
    // httplib does not follow redirects by default, so the 302 and its Location header stay
    // readable.
    httplib::Client browser(station_.baseUrl());
    // The request path is the page with the station's base URL cut off its front.
    auto answer = browser.Get(page.substr(station_.baseUrl().size()));
    if (!answer || answer->status != 302) {
        ADD_FAILURE() << "the authorization page did not redirect";
        return {};
    }
    return answer->get_header_value("Location");
}

bool LastFMTest::signIn() {
    const std::string callback = authorizeAtStation();
    // Counting before dispatch means only an authorization result produced by this callback is
    // judged.
    const size_t before = authorizations_.size();
    dispatcher_.dispatchURL(callback);
    // Success needs a new result whose failed flag is false.
    return runMainUntil([&] { return authorizations_.size() > before; }) && !authorizations_.back();
}

std::vector<std::string> LastFMTest::openedPages() const {
    std::vector<std::string> pages;
    std::istringstream lines(TemporaryFolder::read(folder_ / "opened"));
    for (std::string line; std::getline(lines, line);) {
        pages.push_back(line);
    }
    return pages;
}

std::vector<station::RecordedRequest> LastFMTest::requestsTo(const std::string &path) const {
    std::vector<station::RecordedRequest> matching;
    for (auto &request : station_.requests()) {
        if (request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

std::optional<std::string> LastFMTest::storedSessionKey() {
    // A failed keychain read fails the test and reads as no key.
    auto item = testsupport::readNow(keychain_, CoreLastFMEngine::kKeychainService,
                                     CoreLastFMEngine::kKeychainAccount);
    EXPECT_TRUE(item.ok());
    return item.ok() ? item.value() : std::nullopt;
}

}  // namespace lastfmtest
