/*
 * Runs an httplib server on a loopback port in its own thread. It answers every GET and POST with
 * the current scripted status, body and content type, and records each request's parameters. The
 * answer and the records share mutex_ between handler threads and the test.
 */
#include "support/ScriptedService.h"

#include <httplib.h>

#include <chrono>

namespace testsupport {

ScriptedService::ScriptedService() : server_(std::make_unique<httplib::Server>()) {
    auto answer = [this](const httplib::Request &request, httplib::Response &response) {
        std::lock_guard lock(mutex_);
        std::map<std::string, std::string> query;
        // Parameters are flattened into a map, so for a repeated name later values overwrite
        // earlier ones.
        for (const auto &[name, value] : request.params) {
            query[name] = value;
        }
        queries_.push_back(std::move(query));
        response.status = status_;
        response.set_content(body_, contentType_);
    };
    // One request per connection, so that stop() never waits for an idle keep-alive.
    server_->set_keep_alive_max_count(1);
    server_->Get(".*", answer);
    server_->Post(".*", answer);
    // Binding before listening fixes the port, so baseUrl is usable as soon as the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Spins until the server thread is running, so a request made right after construction finds
    // it listening.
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

void ScriptedService::setAnswer(int status, std::string body, std::string contentType) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    contentType_ = std::move(contentType);
}

std::vector<std::map<std::string, std::string>> ScriptedService::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

}  // namespace testsupport
