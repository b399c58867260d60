#include "DoubanTestSupport.h"

#include <httplib.h>

#include "douban/ServiceEndpoints.h"
#include "platform/FileKeychain.h"
#include "platform/RunLoop.h"

namespace doubantest {

std::map<std::string, std::string> queryOf(const station::RecordedRequest &request) {
    httplib::Params params;
    httplib::detail::parse_query_text(request.query, params);
    std::map<std::string, std::string> query;
    for (const auto &[name, value] : params) {
        query[name] = value;
    }
    return query;
}

ScriptedService::ScriptedService() : server_(std::make_unique<httplib::Server>()) {
    auto answer = [this](const httplib::Request &request, httplib::Response &response) {
        std::lock_guard lock(mutex_);
        std::map<std::string, std::string> query;
        for (const auto &[name, value] : request.params) {
            query[name] = value;
        }
        queries_.push_back(std::move(query));
        response.status = status_;
        response.set_content(body_, "application/json");
    };
    // One request per connection, so that stop() never waits for an idle keep-alive.
    server_->set_keep_alive_max_count(1);
    server_->Get(".*", answer);
    server_->Post(".*", answer);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

ScriptedService::~ScriptedService() {
    server_->stop();
    thread_.join();
}

std::string ScriptedService::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void ScriptedService::setAnswer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
}

std::vector<std::map<std::string, std::string>> ScriptedService::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

DoubanTest::DoubanTest()
    : preferences_(folder_ / "preferences.json"),
      keychain_(std::make_unique<platform::FileKeychain>(folder_ / "keychain.json")) {
    EXPECT_EQ(station_.start(), "");
    for (auto endpoint : {Douban::Endpoint::RadioService, Douban::Endpoint::MusicSite,
                          Douban::Endpoint::ProductWeb}) {
        preferences_.setString(Douban::endpointPreferenceKey(endpoint), station_.baseUrl());
    }
}

DoubanTest::~DoubanTest() {
    client_.reset();
    station_.stop();
}

DoubanClient &DoubanTest::makeClient() {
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
    client_->nextPlaylist([&](bool failed, Playlist *playlist) {
        done = true;
        result = failed ? nullptr : playlist;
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
    return runMainUntil([&] { return done; }) && ok;
}

}  // namespace doubantest
