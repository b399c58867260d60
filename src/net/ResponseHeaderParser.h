#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct HeaderField {
    std::string name;
    std::string value;
};

// Reads a response header line by line, as curl hands the lines over, across the interim
// responses (100 Continue, followed redirects) that come before the final one. Network thread.
class ResponseHeaderParser {
public:
    // Far above any real service's header; stops a hostile server from growing memory without end.
    static constexpr size_t kMaxBytes = 256 * 1024;

    enum class Outcome {
        Taken,
        // The empty line that ends the final response's header: take() it now.
        Final,
        // Over kMaxBytes in all, trailers included; the transfer should stop.
        TooLarge,
    };

    // One line with or without its CR LF. Lines after the final header (trailers) only count
    // towards the size.
    Outcome feed(std::string_view line);

    // The header of the response under way, once its empty line has arrived (complete()).
    bool complete() const { return complete_; }
    struct Header {
        std::string statusLine;
        int32_t status = -1;
        std::vector<HeaderField> fields;  // arrival order, repeated fields one by one
    };
    // Hands over the completed header once; later lines are trailers.
    Header take();

private:
    size_t bytes_ = 0;
    bool taken_ = false;
    bool complete_ = false;  // the empty line of pending_ arrived
    Header pending_;
};

}  // namespace net
