#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// A misbehaviour the station applies to requests whose path begins with `path`.
struct FaultRule {
    std::string path;              // path prefix; "" matches every path
    int status = 0;                // non-zero: answer with this status and a short text body
    int delayMs = 0;               // wait before answering
    int64_t bytesPerSecond = 0;    // non-zero: send the body no faster than this
    int64_t cutAfter = -1;         // >= 0: close the connection after this many body bytes
    bool noContentLength = false;  // end the body by closing the connection instead
    bool garbage = false;          // replace the body with text that is not JSON
    std::string body = {};         // non-empty: replace the body with this text
    int64_t id3Padding = 0;        // > 0: an MP3's ID3v2 tag grows by this many bytes, as art does
    int times = 0;                 // > 0: the rule retires after this many requests; 0: never
};

// The active rules, set by tests (directly or through POST /__station/faults) and consulted by
// the server's worker threads; every member is guarded by mutex_.
class FaultRules {
public:
    // Replaces every rule; an empty list clears them.
    void set(std::vector<FaultRule> rules);
    // The first rule matching the path, counting one use of it.
    std::optional<FaultRule> take(std::string_view path);

    // A JSON array of rule objects with the keys "path", "status", "delay_ms",
    // "bytes_per_second", "cut_after", "no_content_length", "garbage", "body", "id3_padding" and
    // "times". On failure gives nothing and says why in `error`.
    static std::optional<std::vector<FaultRule>> parse(std::string_view json, std::string &error);

private:
    std::mutex mutex_;
    std::vector<FaultRule> rules_;  // guarded by mutex_
};

}  // namespace station
