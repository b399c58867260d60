#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

// A web service that answers every path with the same scripted status and body, for answers the
// station never gives (malformed JSON shapes, odd field kinds, broken XML). The answer may be
// changed while requests run. Records the query of every request.
class ScriptedService {
public:
    ScriptedService();
    ~ScriptedService();
    std::string baseUrl() const;
    void setAnswer(int status, std::string body, std::string contentType = "application/json");
    std::vector<std::map<std::string, std::string>> queries() const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    int status_ = 200;                                         // guarded by mutex_
    std::string body_;                                         // guarded by mutex_
    std::string contentType_ = "application/json";             // guarded by mutex_
    std::vector<std::map<std::string, std::string>> queries_;  // guarded by mutex_
};

}  // namespace testsupport
