/*
 * Serves each accepted connection through a stream that buffers a request's head before
 * cpp-httplib reads it and turns every '?' after the first in the target into "%3F", so the
 * library parses the target, while the target and head bytes are kept as received.
 * process_and_close_socket loops over keep-alive requests. waitForRequest arms the stream, the
 * library's first read triggers the rewrite, and the request callback puts the sent target back
 * and stores the parsed headers in a thread-local that currentHeaders returns. shutDown sets a
 * flag that the wait loop checks every 50 ms, so idle connections end without waiting out the
 * keep-alive timeout.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace station {

namespace {

// Set by the worker thread for the request it is about to answer.
thread_local LoopbackServer::Headers threadRequestHeaders;

// "Name: value" lines after the request line, up to the blank line.
LoopbackServer::Headers parseHeaders(std::string_view head) {
    LoopbackServer::Headers headers;
    // Starts at the first newline, so the request line is skipped. Each pass takes the text up to
    // the next newline, and a line that is empty or has no colon is skipped rather than ending the
    // loop.
    size_t start = head.find('\n');
    while (start != std::string_view::npos && start + 1 < head.size()) {
        size_t end = head.find('\n', start + 1);
        std::string_view line = head.substr(
            start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1);
        start = end;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) {
            continue;
        }
        // Only spaces and tabs around the value are trimmed, and the name keeps whatever precedes
        // the colon. An empty value is kept, so "X-Empty:" gives {"X-Empty", ""}.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        headers.emplace_back(line.substr(0, colon), value);
    }
    return headers;
}

// A socket stream that rewrites each request line so that every '?' after the first in the
// target becomes "%3F", and remembers the target and the header lines as they were sent.
class TargetRewritingStream final : public httplib::Stream {
public:
    TargetRewritingStream(int socket, int readTimeoutMs, int writeTimeoutMs)
        : socket_(socket), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs) {}

    // Waits for the next request; false on timeout, a closed connection or a stop.
    bool waitForRequest(int timeoutMs, const std::atomic<bool> &stopping) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Polls in 50 ms slices so that a stop set by shutDown is seen within about that long.
        // Bytes already buffered from a pipelined request count as ready without polling.
        while (!stopping && std::chrono::steady_clock::now() < deadline) {
            if (position_ < buffer_.size() || waitFor(POLLIN, 50)) {
                lineMode_ = true;
                originalTarget_.clear();
                originalHead_.clear();
                return true;
            }
        }
        return false;
    }

    const std::string &originalTarget() const { return originalTarget_; }
    const std::string &originalHead() const { return originalHead_; }

    bool is_readable() const override {
        return position_ < buffer_.size() || waitFor(POLLIN, readTimeoutMs_);
    }
    bool is_writable() const override { return waitFor(POLLOUT, writeTimeoutMs_); }

    ssize_t read(char *data, size_t size) override {
        if (lineMode_) {
            lineMode_ = false;
            // When no complete head arrived (timeout, a closed socket or over 64 KiB pending),
            // whatever was buffered is passed on unrewritten so the library can answer it. With
            // nothing buffered, -1 ends the request.
            if (!readRequestLine()) {
                return position_ < buffer_.size() ? takeBuffered(data, size) : -1;
            }
        }
        if (position_ < buffer_.size()) {
            return takeBuffered(data, size);
        }
        // Once the buffer is drained, the body is read straight from the socket, still bounded by
        // the read timeout.
        if (!waitFor(POLLIN, readTimeoutMs_)) {
            return -1;
        }
        return recv(socket_, data, size, 0);
    }

    ssize_t write(const char *data, size_t size) override {
        if (!waitFor(POLLOUT, writeTimeoutMs_)) {
            return -1;
        }
        // MSG_NOSIGNAL stops a peer that has closed from raising SIGPIPE, so the send just fails.
        return send(socket_, data, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        address(getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        address(getsockname, ip, port);
    }
    socket_t socket() const override { return socket_; }

private:
    bool waitFor(short events, int timeoutMs) const {
        // poll returns 0 on timeout and -1 on error, and both count as not ready.
        pollfd entry{socket_, events, 0};
        return poll(&entry, 1, timeoutMs) > 0;
    }

    ssize_t takeBuffered(char *data, size_t size) {
        // Copies at most size bytes. When the buffer is drained it is emptied, so later reads go
        // to the socket and the next head starts at index 0.
        size_t n = std::min(size, buffer_.size() - position_);
        memcpy(data, buffer_.data() + position_, n);
        position_ += n;
        if (position_ == buffer_.size()) {
            buffer_.clear();
            position_ = 0;
        }
        return static_cast<ssize_t>(n);
    }

    // Buffers the request line and the headers and rewrites the target; false when no
    // complete head arrived.
    bool readRequestLine() {
        size_t headEnd;
        // Searches from position_ so that bytes already handed over are not rescanned, and gives
        // up once more than 64 KiB are pending without a blank line.
        while ((headEnd = buffer_.find("\r\n\r\n", position_)) == std::string::npos) {
            char chunk[4096];
            if (buffer_.size() - position_ > 65536 || !waitFor(POLLIN, readTimeoutMs_)) {
                return false;
            }
            ssize_t n = recv(socket_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        originalHead_ = buffer_.substr(position_, headEnd + 4 - position_);
        // The target lies between the first and second spaces. If either space falls past the
        // first newline, the request line has fewer than three parts.
        const size_t end = buffer_.find('\n', position_);
        size_t targetStart = buffer_.find(' ', position_);
        size_t targetEnd = targetStart == std::string::npos || targetStart > end
                               ? std::string::npos
                               : buffer_.find(' ', targetStart + 1);
        if (targetEnd == std::string::npos || targetEnd > end) {
            return true;  // not a request line cpp-httplib accepts anyway; let it answer 400
        }
        originalTarget_ = buffer_.substr(targetStart + 1, targetEnd - targetStart - 1);
        std::string target = originalTarget_;
        // The first '?' stays as the split between path and query. The search resumes 3 past each
        // replacement so that the inserted "%3F" is skipped. Example:
        // "/dll/lyricsvr.dll?sh?Artist=x" becomes "/dll/lyricsvr.dll?sh%3FArtist=x".
        if (size_t first = target.find('?'); first != std::string::npos) {
            for (size_t at = target.find('?', first + 1); at != std::string::npos;
                 at = target.find('?', at + 3)) {
                target.replace(at, 1, "%3F");
            }
        }
        // The rewrite happens inside the buffer, and position_ is left unchanged, so the library's
        // next reads take the rewritten line.
        buffer_.replace(targetStart + 1, targetEnd - targetStart - 1, target);
        return true;
    }

    // Sets ip and port only for IPv4 sockets. On failure or for another family they keep what the
    // caller passed in.
    static void address(int (*query)(int, sockaddr *, socklen_t *), std::string &ip, int &port,
                        int socket) {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        if (query(socket, reinterpret_cast<sockaddr *>(&storage), &length) != 0 ||
            storage.ss_family != AF_INET) {
            return;
        }
        auto *inet = reinterpret_cast<sockaddr_in *>(&storage);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &inet->sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(inet->sin_port);
    }
    void address(int (*query)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const {
        address(query, ip, port, socket_);
    }

    const int socket_;
    const int readTimeoutMs_;
    const int writeTimeoutMs_;
    std::string buffer_;  // bytes read ahead of cpp-httplib
    // Index of the first buffered byte not yet handed to cpp-httplib.
    size_t position_ = 0;
    // Set by waitForRequest and cleared by the first read, so each request's head is rewritten
    // once.
    bool lineMode_ = false;
    std::string originalTarget_;
    std::string originalHead_;
};

}  // namespace

// The callback in process_and_close_socket replaces this thread's copy for every request.
const LoopbackServer::Headers &LoopbackServer::currentHeaders() {
    return threadRequestHeaders;
}

void LoopbackServer::shutDown() {
    // The flag is set before stop() so that connection loops waking from their 50 ms poll take no
    // further requests.
    stopping_ = true;
    stop();
}

bool LoopbackServer::process_and_close_socket(socket_t socket) {
    TargetRewritingStream stream(socket, static_cast<int>(read_timeout_sec_ * 1000),
                                 static_cast<int>(write_timeout_sec_ * 1000));
    bool ok = true;
    // Serves at most keep_alive_max_count_ requests per connection. The last one, or any request
    // made while stopping, is passed as closing, so the response ends the connection.
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!stream.waitForRequest(static_cast<int>(keep_alive_timeout_sec_ * 1000), stopping_)) {
            break;
        }
        bool closed = false;
        // Runs on this worker thread once the request is parsed. It restores the target as sent,
        // extra '?' marks included, and records the raw headers for currentHeaders.
        ok = process_request(stream, left == 1 || stopping_, closed,
                             [&stream](httplib::Request &request) {
                                 if (!stream.originalTarget().empty()) {
                                     request.target = stream.originalTarget();
                                 }
                                 threadRequestHeaders = parseHeaders(stream.originalHead());
                             });
        if (!ok || closed) {
            break;
        }
    }
    // shutdown ends both directions before close releases the descriptor.
    shutdown(socket, SHUT_RDWR);
    close(socket);
    return ok;
}

}  // namespace station
