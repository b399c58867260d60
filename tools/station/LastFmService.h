#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Form.h"
#include "Reply.h"
#include "RequestLog.h"

namespace station {

// Last.fm's web authorization page and API: tokens handed out by the page, sessions by
// auth.getSession, now-playing updates and scrobbles, every call signed with the shared secret.
class LastFmService {
public:
    static constexpr const char *kApiKey = "9c4e1b7a2f5d8e03a6b9c2d5f8e1a4b7";
    static constexpr const char *kSharedSecret = "3f7a0c9e5b2d4f6a8c1e3b5d7f9a2c4e";
    static constexpr const char *kUserName = "orvella-listener";

    struct Submission {
        std::string track;
        std::string artist;
        std::string timestamp;  // empty for now-playing updates
        std::string sessionKey;
        // Which scrobble request brought it, counting from 1; 0 for now-playing updates.
        size_t batch;
    };
    // As many scrobbles as one request may carry.
    static constexpr size_t kMaxScrobbleBatch = 50;

    // GET "/api/auth/": redirects to the "cb" address with a new token.
    Reply authorizationPage(const RecordedRequest &request);
    // "/2.0/" by GET (query) or POST (form body).
    Reply api(const RecordedRequest &request);

    // The api_sig of a call: MD5 of the sorted names and values followed by the shared secret.
    static std::string signature(const FormFields &fields);

    std::vector<std::string> sessionKeys() const;
    std::vector<Submission> nowPlaying() const;
    std::vector<Submission> scrobbles() const;

private:
    Reply getSession(const FormFields &fields);
    Reply submit(const FormFields &fields, bool scrobble);

    // Worker threads answer requests while tests read the state, so all below is guarded.
    mutable std::mutex mutex_;
    std::set<std::string> tokens_;  // handed out, not yet exchanged
    size_t scrobbleRequests_ = 0;   // accepted so far
    std::set<std::string> sessionKeys_;
    std::vector<Submission> nowPlaying_;
    std::vector<Submission> scrobbles_;
};

}  // namespace station
