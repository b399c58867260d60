/*
 * Looks up a recorded request's headers by name regardless of letter case, and keeps the station's
 * request log, a vector that worker threads append to under mutex_. Readers get copies, so toJson
 * works on a snapshot and never holds the lock while it builds JSON.
 */
#include "RequestLog.h"

#include <strings.h>

#include "JsonText.h"

namespace station {

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto &[key, value] : headers) {
        // The length check comes first so strncasecmp compares whole names over exactly
        // name.size() bytes, which a string_view need not end with a terminator; "Content-Type"
        // matches "content-type", but "Content" does not.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    // An absent header and one sent with an empty value both give ""; hasHeader tells the two
    // apart.
    return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
    for (const auto &[key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return true;
        }
    }
    return false;
}

void RequestLog::record(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestLog::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::string RequestLog::toJson() const {
    auto list = XJSONMutableArray::make();
    // Iterates the copy that requests() returns, so requests recorded while the JSON is built are
    // not included.
    for (const RecordedRequest &request : requests()) {
        auto headers = XJSONMutableDictionary::make();
        for (const auto &[name, value] : request.headers) {
            // A repeated header keeps every value, comma-separated as HTTP allows.
            std::string joined = value;
            // Two Accept headers "a" then "b" end as "a, b", in the order sent.
            if (auto *earlier = headers->objectForKey(name)) {
                joined = std::string(earlier->asString()->view()) + ", " + value;
            }
            headers->setObject(name, json::string(joined));
        }
        auto entry = XJSONMutableDictionary::make();
        entry->setObject("method", json::string(request.method));
        entry->setObject("path", json::string(request.path));
        entry->setObject("query", json::string(request.query));
        entry->setObject("headers", headers);
        entry->setObject("body", json::string(request.body));
        list->addObject(entry);
    }
    return json::text(*list);
}

}  // namespace station
