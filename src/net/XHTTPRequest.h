#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/XJSONRef.h"
#include "json/XJSONValue.h"
#include "net/Gzip.h"
#include "net/ParameterEncoding.h"
#include "net/ResponseHeaderParser.h"
#include "platform/RunLoop.h"

class XNetworkController;

// An asynchronous HTTP request, reference counted and released by its creator (normally at the
// end of its completion block).
//
// Threads: configure on any one thread before start(); the transfer then runs on the network
// thread, which alone touches the transfer state and runs the response-headers and data blocks.
// The completion and progress blocks run on the main run loop, after the network thread has
// finished with the event that caused them, so response accessors are safe there. Completion is
// delivered exactly once per started request that ends, and never after cancel().
class XHTTPRequest {
public:
    using CompletionBlock = std::function<void()>;
    // (upload fraction, download fraction), each 0.0 ... 1.0.
    using ProgressBlock = std::function<void(float upload, float download)>;
    using ResponseHeadersBlock = std::function<void()>;
    // A chunk of the body, gzip-decoded when needed; valid only during the call.
    using DataBlock = std::function<void(std::string_view bytes)>;

    using HeaderField = net::HeaderField;
    // A body held in memory (no data block) that grows past this fails the request: far above
    // every answer of the service, the catalog and album art, far below what hurts the machine.
    static constexpr size_t kMaxResponseDataBytes = 16 * 1024 * 1024;

    static XHTTPRequest *create(std::string_view url);

    XHTTPRequest(const XHTTPRequest &) = delete;
    XHTTPRequest &operator=(const XHTTPRequest &) = delete;

    int32_t referenceCount() const { return refCount_.load(std::memory_order_relaxed); }
    void retain() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    // The last release deletes the request.
    void release();

    // An unset method becomes "GET" without body parameters and files, "POST" with them; a "GET"
    // set by the caller also becomes "POST" when there is a body.
    void setMethod(std::string_view method) { method_ = method; }
    // A name set again (in any letter case) replaces the earlier value.
    void setHeader(std::string_view name, std::string_view value);
    void setQueryParameter(std::string_view name, std::string_view value);
    void setBodyParameter(std::string_view name, std::string_view value);
    // Empty content type: "application/octet-stream"; empty file name: "file".
    void addFile(std::string_view key, std::string_view data, std::string_view contentType = {},
                 std::string_view fileName = {});
    // Overrides the default User-Agent; nullopt restores it.
    void setUserAgent(std::optional<std::string_view> userAgent);
    // The request fails after this many seconds without progress, connecting included.
    void setTimeout(float seconds) { timeout_ = seconds; }
    void setSendsJSON(bool sendsJSON) { sendsJSON_ = sendsJSON; }
    void setGzipsRequestBody(bool gzips) { gzipsRequestBody_ = gzips; }
    // Sets "Authorization" to "Basic " and the Base64 of "user:password".
    void setBasicAuthentication(std::string_view user, std::string_view password);

    void setCompletionBlock(CompletionBlock block) { completionBlock_ = std::move(block); }
    void setProgressBlock(ProgressBlock block) { progressBlock_ = std::move(block); }
    void setResponseHeadersBlock(ResponseHeadersBlock block) {
        responseHeadersBlock_ = std::move(block);
    }
    // With a data block the body goes only to the block: responseData() stays null, so a caller
    // that streams to disk never holds the body in memory, and kMaxResponseDataBytes does not
    // apply (the caller keeps its own limit).
    void setDataBlock(DataBlock block) { dataBlock_ = std::move(block); }

    // Any thread; a second call does nothing.
    void start();
    // Any thread, including from inside the data block: no completion, progress or data is
    // delivered after it returns (a data block already running on the network thread finishes).
    void cancel();

    // The response, valid in the completion block and, as far as it has arrived, in the
    // network-thread blocks.
    int32_t statusCode() const { return statusCode_; }
    // Every field in arrival order, repeated fields (Set-Cookie) one by one; null until the
    // response header is complete.
    const std::vector<HeaderField> *responseHeaders() const {
        return headersCaptured_ ? &responseHeaders_ : nullptr;
    }
    // The first value of a field, by name in any letter case.
    std::optional<std::string_view> responseHeader(std::string_view name) const;
    // Every value of a repeated field, in arrival order.
    std::vector<std::string_view> responseHeaderValues(std::string_view name) const;
    // "HTTP/1.1 200 OK"; null until the response header is complete.
    const std::string *statusLine() const { return headersCaptured_ ? &statusLine_ : nullptr; }
    // The (decoded) body; null when no byte arrived.
    const std::string *responseData() const { return hasData_ ? &responseData_ : nullptr; }
    // The body when it is valid UTF-8, else null; checked once the request has ended and kept.
    const std::string *responseText() const;
    // The body parsed as a JSON array or dictionary; null when there is no text, it does not
    // parse, or the request has not ended yet. Parsed once and kept; owned by the request.
    XJSONValue *responseJSON() const;
    // True when the transfer failed (connection, time-out, TLS, corrupt or runaway gzip, a body
    // past kMaxResponseDataBytes, ...); an HTTP error status alone does not set it. A body cut
    // off by a limit or a broken gzip stream is freed: responseData() is then null.
    bool hasFailed() const { return failed_; }
    // Why the transfer failed, one readable sentence; empty when it did not.
    const std::string &failureReason() const { return failureReason_; }

    uint64_t expectedLength() const { return expectedLength_; }
    uint64_t receivedLength() const { return receivedLength_; }

private:
    friend class XNetworkController;

    explicit XHTTPRequest(std::string_view url);
    virtual ~XHTTPRequest();

    void buildTransfer();
    // Network thread: the transfer ended by itself (code from curl, or a time-out).
    void transferDidEnd(CURLcode code);
    void captureResponseHeaders();
    enum class Phase { Running, Ended };
    void reportProgress(Phase phase = Phase::Running);
    void postProgress(float upload, float download);
    // False when the body went past its limit (the request then fails).
    bool deliverBody(std::string_view bytes);
    // Frees the body held so far; responseData() becomes null.
    void dropBody();
    void startUploadTimer(platform::RunLoop &loop);
    void stopUploadTimer();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    std::chrono::steady_clock::duration timeoutDuration() const;

    static size_t headerCallback(char *data, size_t size, size_t count, void *self);
    static size_t writeCallback(char *data, size_t size, size_t count, void *self);
    static int progressCallback(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);

    std::atomic<int32_t> refCount_{1};

    // Configuration: written before start() by the creating thread, read-only afterwards.
    std::string url_;
    std::optional<std::string> method_;
    std::vector<HeaderField> headers_;
    net::Parameters queryParameters_;
    net::Parameters bodyParameters_;
    std::vector<net::FilePart> files_;
    std::optional<std::string> userAgent_;
    float timeout_ = 10.0f;
    bool sendsJSON_ = false;
    bool gzipsRequestBody_ = false;
    CompletionBlock completionBlock_;
    ProgressBlock progressBlock_;
    ResponseHeadersBlock responseHeadersBlock_;
    DataBlock dataBlock_;

    std::atomic<bool> started_{false};
    // Set by cancel() on any thread; checked by the network thread before each callback and by
    // the main thread before running a posted completion or progress block.
    std::atomic<bool> cancelled_{false};

    // Built by start() on the calling thread, then owned by the network thread.
    CURL *easy_ = nullptr;
    curl_slist *headerList_ = nullptr;
    std::string requestBody_;
    uint64_t requestBodyLength_ = 0;
    std::string hostKey_;  // "scheme://host:port", what the controller limits transfers by
    // Our own reason to fail (a body that could not be built, a corrupt gzip body, a time-out);
    // wins over curl's. Written before start() or on the network thread.
    std::string ownFailure_;
    char curlError_[CURL_ERROR_SIZE] = {};

    // Owned by the network thread while the transfer runs; read on the main thread in the
    // completion block, which is posted after the last write.
    bool attached_ = false;  // in the controller's multi handle
    std::chrono::steady_clock::time_point lastProgress_;
    platform::RunLoop::TimerId uploadTimer_ = 0;
    net::ResponseHeaderParser headerParser_;
    std::vector<HeaderField> responseHeaders_;
    std::string statusLine_;
    int32_t statusCode_ = -1;
    bool headersCaptured_ = false;
    bool responseIsGzip_ = false;
    std::unique_ptr<net::GzipDecoder> inflater_;
    uint64_t expectedLength_ = 0;
    uint64_t receivedLength_ = 0;
    uint64_t bytesWritten_ = 0;
    std::string responseData_;
    bool hasData_ = false;
    bool failed_ = false;
    std::string failureReason_;
    bool ended_ = false;  // the body is complete: the text and JSON verdicts may be kept

    // Main thread, computed on first use.
    mutable std::optional<bool> textIsValid_;
    mutable bool jsonParsed_ = false;
    mutable XJSONRef<XJSONValue> responseJSON_;
};
