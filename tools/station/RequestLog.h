#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace station {

// A request as it reached the station: the path is decoded, the query is the raw text after the
// first '?', headers keep the order and spelling the client sent.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First value of the header, looked up without regard to letter case; empty when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

// Every request the station served, in arrival order. Filled by the server's worker threads and
// read by tests on their own thread, so every member is guarded by mutex_.
class RequestLog {
public:
    void record(RecordedRequest request);
    std::vector<RecordedRequest> requests() const;
    void clear();
    // The log as a JSON array of {"method", "path", "query", "headers", "body"}.
    std::string toJson() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;  // guarded by mutex_
};

}  // namespace station
