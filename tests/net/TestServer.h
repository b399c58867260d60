#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nettest {

// The text in a gzip wrapper, compressed by zlib directly so the engine's own code is not used
// to check itself.
std::string gzipped(const std::string &text);

// What reached the server.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::multimap<std::string, std::string> params;   // decoded query
    std::multimap<std::string, std::string> headers;  // names as httplib keeps them
    // Decoded when the request was gzip-encoded; a multipart body as "[name|file|type]content"
    // for each part, as httplib parsed it.
    std::string body;

    std::string header(const std::string &name) const;
};

// A cpp-httplib server on 127.0.0.1 for the engine's tests:
//   /echo            any method; records the request, answers "ok"
// Text answers are gzipped by httplib itself when the request accepts gzip.
//   /gzip            a gzip body with "Content-Encoding: GZip"
//   /cookies         two Set-Cookie fields
//   /redirect        302 to /echo; /loop redirects to itself
//   /status/404      404 with a body
//   /not-utf8        a body that is not UTF-8; /json a JSON document
//   /slow-header     the header after 300 ms, then a chunked body (no Content-Length)
//   /bytes/N         N bytes with Content-Length
//   /slow            "ok" after 700 ms
//   /trickle         a chunked body of one byte every 100 ms, 25 bytes in all
//   /drip            a chunked body of one byte every 50 ms, for 30 s
class TestServer {
public:
    enum class Scheme { Http, HttpsSelfSigned };

    explicit TestServer(Scheme scheme = Scheme::Http);
    ~TestServer();

    std::string url(const std::string &path) const;
    std::vector<RecordedRequest> requests() const;
    // Waits (bounded) until at least one request was recorded and answers the last one.
    RecordedRequest lastRequest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nettest
