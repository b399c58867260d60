#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace station {

// cpp-httplib's server, reading requests through a stream that accepts a request target with
// more than one '?' (the lyrics server's "/dll/lyricsvr.dll?sh?Artist=..."). The library itself
// refuses those with 400 before any handler sees them. Handlers get the target exactly as sent.
class LoopbackServer : public httplib::Server {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Ends idle keep-alive connections at once and stops serving.
    void shutDown();

    // The headers of the request the calling worker thread is answering, in the order sent and
    // with empty values kept (cpp-httplib drops those). Only valid inside a handler.
    static const Headers &currentHeaders();

private:
    bool process_and_close_socket(socket_t socket) override;

    std::atomic<bool> stopping_{false};
};

}  // namespace station
