#include "engine/TrackDownload.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <optional>

#include "engine/TemporaryAudioFile.h"
#include "engine/TrackDownloadRegistry.h"
#include "foundation/XMutex.h"
#include "net/XHTTPRequest.h"
#include "platform/Preferences.h"
#include "platform/RunLoop.h"

namespace engine {

struct TrackDownload::State {
    explicit State(std::string url) : url(std::move(url)) {}

    const std::string url;
    const std::string referer = platform::Preferences::standard()
                                    .stringValue("RadioServiceURL")
                                    .value_or("https://douban.fm") +
                                "/";

    XMutex lock;
    TemporaryAudioFile file;          // guarded by lock
    XHTTPRequest *request = nullptr;  // guarded by lock; holds our reference
    bool takesBody = false;  // guarded by lock; what the request receives goes into the file
    // Guarded by lock. Without a length the body ends with the connection, and the file grows
    // as it comes, up to kMaxContentLength.
    bool lengthAnnounced = false;
    platform::RunLoop::TimerId resumeTimer = 0;  // guarded by lock
    int resumeTries = 0;                         // guarded by lock
    std::string failureReason;                   // guarded by lock

    // Written by the network thread (lengths) and main thread (flags, the length of a body that
    // came without one), read by any thread.
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> contentLength{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> cancelled{false};
};

namespace {

using State = TrackDownload::State;

// HTTP lengths are decimal; anything else (signs, hex, junk, overflow) is no length.
std::optional<int64_t> parseLength(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() == '-' || error != std::errc() ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The first byte of a "Content-Range: bytes FIRST-LAST/TOTAL" answer.
std::optional<int64_t> parseRangeStart(std::string_view text) {
    constexpr std::string_view kUnit = "bytes ";
    if (!text.starts_with(kUnit)) {
        return std::nullopt;
    }
    text.remove_prefix(kUnit.size());
    return parseLength(text.substr(0, text.find('-')));
}

// Under state.lock.
void failLocked(State &state, std::string reason) {
    if (state.failed.exchange(true)) {
        return;
    }
    state.failureReason = std::move(reason);
    state.file.close();
    if (state.request) {
        state.request->cancel();
    }
}

void startRequest(const std::shared_ptr<State> &state, int64_t from);

// Network thread. The first answer announces the length and creates the file; a resumed answer
// must continue exactly at the byte asked for.
void onResponseHeaders(const std::shared_ptr<State> &state, XHTTPRequest *request, int64_t from) {
    XMutexLocker locker(state->lock);
    if (state->request != request || state->cancelled || state->failed) {
        return;
    }
    const int32_t status = request->statusCode();
    if (from > 0) {
        const auto range = request->responseHeader("Content-Range");
        const int64_t start = range ? parseRangeStart(*range).value_or(-1) : -1;
        // An answer from the first byte (200) or from elsewhere would corrupt the file; an
        // error status is left to the completion block, which tries again.
        if (status == 200 || (status == 206 && start != from)) {
            failLocked(*state, "The server could not resume the download.");
        }
        state->takesBody = status == 206 && start == from;
        return;
    }
    if (status != 200) {
        return;  // the completion block fails it; there is nothing to store
    }
    const auto header = request->responseHeader("Content-Length");
    std::optional<int64_t> length;  // none: the body ends when the connection does
    if (header) {
        length = parseLength(*header);
        if (!length || *length > TrackDownload::kMaxContentLength) {
            failLocked(*state, "The server announced an unusable length (" + std::string(*header) +
                                   " bytes).");
            return;
        }
        if (*length == 0) {
            failLocked(*state, "The server sent an empty file.");
            return;
        }
    }
    const std::string path =
        TemporaryAudioFile::directory() + "/" + TemporaryAudioFile::nameFor(state->url);
    if (platform::Status created = state->file.create(path, length.value_or(0)); !created) {
        failLocked(*state, created.error());
        return;
    }
    state->lengthAnnounced = length.has_value();
    state->contentLength.store(length.value_or(0), std::memory_order_release);
    state->takesBody = true;
}

// Network thread.
void onData(const std::shared_ptr<State> &state, XHTTPRequest *request, std::string_view bytes) {
    XMutexLocker locker(state->lock);
    if (state->request != request || !state->takesBody || !state->file.isOpen() || state->failed) {
        return;
    }
    const int64_t received = state->received.load(std::memory_order_relaxed);
    const int64_t room =
        (state->lengthAnnounced ? state->contentLength.load(std::memory_order_relaxed)
                                : TrackDownload::kMaxContentLength) -
        received;
    if (static_cast<int64_t>(bytes.size()) > room) {
        failLocked(*state, state->lengthAnnounced ? "The server sent more bytes than it announced."
                                                  : "The song is larger than 1 GiB.");
        return;
    }
    if (platform::Status written = state->file.write(received, bytes); !written) {
        failLocked(*state, written.error());
        return;
    }
    // Release: a reader that sees the count also sees the bytes in the file.
    state->received.store(received + static_cast<int64_t>(bytes.size()), std::memory_order_release);
}

// Main thread.
void onCompletion(const std::shared_ptr<State> &state, XHTTPRequest *request, int64_t from) {
    XMutexLocker locker(state->lock);
    if (state->request != request) {
        return;
    }
    const int32_t status = request->statusCode();
    const bool transferFailed = request->hasFailed();  // a cut body, a time-out, no server
    const std::string reason = request->failureReason();
    state->request = nullptr;
    request->release();
    if (state->cancelled || state->failed) {
        return;
    }
    const int64_t length = state->contentLength.load(std::memory_order_relaxed);
    const int64_t received = state->received.load(std::memory_order_relaxed);
    // A body without a length is whole when the connection ended without an error; only then is
    // its length known.
    if (from == 0 && status == 200 && !state->lengthAnnounced) {
        if (transferFailed || received == 0) {
            failLocked(*state, transferFailed ? reason : "The server sent an empty file.");
            return;
        }
        state->file.close();
        state->contentLength.store(received, std::memory_order_release);
        return;
    }
    // Once the first answer has announced the file, any later trouble is worth a resume.
    const bool resumable = length > 0 && (status == 200 || from > 0);
    if (status != 200 && status != 206 && !resumable) {
        failLocked(*state,
                   transferFailed ? reason : "The server answered " + std::to_string(status) + ".");
        return;
    }
    if (length == 0 || received >= length) {
        state->file.close();
        return;
    }
    if (state->resumeTries == TrackDownload::kResumeTries) {
        failLocked(*state, "The download broke off after " + std::to_string(received) + " of " +
                               std::to_string(length) + " bytes.");
        return;
    }
    const int delayMs = TrackDownload::kResumeDelaysMs[state->resumeTries++];
    std::weak_ptr<State> weak = state;
    state->resumeTimer =
        platform::RunLoop::main().addTimer(std::chrono::milliseconds(delayMs), {}, [weak] {
            std::shared_ptr<State> state = weak.lock();
            if (!state) {
                return;
            }
            XMutexLocker locker(state->lock);
            state->resumeTimer = 0;
            if (!state->cancelled && !state->failed) {
                startRequest(state, state->received.load(std::memory_order_relaxed));
            }
        });
}

// Under state->lock.
void startRequest(const std::shared_ptr<State> &state, int64_t from) {
    XHTTPRequest *request = XHTTPRequest::create(state->url);
    request->setMethod("GET");
    request->setUserAgent(TrackDownload::kUserAgent);
    request->setTimeout(TrackDownload::kTimeoutSeconds);
    request->setHeader("Referer", state->referer);
    if (from > 0) {
        request->setHeader("Range", "bytes=" + std::to_string(from) + "-");
    }
    // The blocks live inside the request; they hold the state, which does not hold them back
    // once the request is released.
    request->setResponseHeadersBlock(
        [state, request, from] { onResponseHeaders(state, request, from); });
    request->setDataBlock(
        [state, request](std::string_view bytes) { onData(state, request, bytes); });
    request->setCompletionBlock([state, request, from] { onCompletion(state, request, from); });
    state->request = request;
    state->takesBody = false;
    request->start();
}

}  // namespace

TrackDownload::TrackDownload(std::string url)
    : url_(std::move(url)), state_(std::make_shared<State>(url_)) {
    TrackDownloadRegistry::shared().add(this);
    XMutexLocker locker(state_->lock);
    startRequest(state_, 0);
}

TrackDownload::~TrackDownload() {
    TrackDownloadRegistry::shared().remove(this);
    cancel();
}

bool TrackDownload::isReadyToOpen(int64_t received, int64_t contentLength) {
    constexpr int64_t kOpenBytes = 16384;
    if (contentLength < 0) {
        return false;
    }
    if (contentLength > 0 && contentLength <= kOpenBytes) {
        return received > contentLength / 2;
    }
    return received > kOpenBytes;
}

bool TrackDownload::isReadyToOpen() const {
    return !hasFailed() && isReadyToOpen(receivedBytes(), expectedLength());
}

std::string TrackDownload::path() const {
    XMutexLocker locker(state_->lock);
    return state_->file.path();
}

int64_t TrackDownload::receivedBytes() const {
    return state_->received.load(std::memory_order_acquire);
}

int64_t TrackDownload::expectedLength() const {
    return state_->contentLength.load(std::memory_order_acquire);
}

bool TrackDownload::isComplete() const {
    const int64_t length = expectedLength();
    return length > 0 && receivedBytes() >= length;
}

bool TrackDownload::wasCancelled() const {
    return state_->cancelled.load(std::memory_order_acquire) && !isComplete();
}

bool TrackDownload::hasFailed() const {
    return state_->failed.load(std::memory_order_acquire) || wasCancelled();
}

std::string TrackDownload::failureReason() const {
    XMutexLocker locker(state_->lock);
    return state_->failureReason;
}

void TrackDownload::cancel() {
    XMutexLocker locker(state_->lock);
    state_->cancelled.store(true, std::memory_order_release);
    if (state_->request) {
        state_->request->cancel();
        state_->request->release();
        state_->request = nullptr;
    }
    if (state_->resumeTimer) {
        platform::RunLoop::main().cancelTimer(state_->resumeTimer);
        state_->resumeTimer = 0;
    }
    state_->file.remove();
}

}  // namespace engine
