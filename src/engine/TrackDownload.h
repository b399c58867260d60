#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ArrivingFile.h"

namespace engine {

// Fetches one track's audio file into a temporary file of its own and lets the decoder read it
// while it arrives. The transfer runs from construction; the file lives as long as the download.
// A transfer that breaks after the response header resumes where it stopped with a Range request
// (kResumeTries times, kResumeDelaysMs apart) before the download counts as failed. A body
// without Content-Length is taken as it comes, up to kMaxContentLength, and its length is known
// once the connection ends it.
//
// Threads: made, polled and destroyed on the engine thread; the transfer's callbacks run on the
// network and main threads against shared state that outlives this object while they run.
class TrackDownload : public ArrivingFile {
public:
    static constexpr int64_t kMaxContentLength = int64_t{1} << 30;
    static constexpr int kResumeTries = 3;
    static constexpr int kResumeDelaysMs[kResumeTries] = {500, 1000, 2000};
    static constexpr const char *kUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_8_2) AppleWebKit/536.26.14 (KHTML, like Gecko) "
        "Version/6.0.1 Safari/536.26.14";
    static constexpr float kTimeoutSeconds = 20.0f;

    explicit TrackDownload(std::string url);
    ~TrackDownload() override;
    TrackDownload(const TrackDownload &) = delete;
    TrackDownload &operator=(const TrackDownload &) = delete;

    // Whether a file of contentLength bytes (0 while unknown) of which received have arrived can
    // be opened: half of a small file, else more than 16 KB.
    static bool isReadyToOpen(int64_t received, int64_t contentLength);
    bool isReadyToOpen() const;

    std::string path() const override;
    int64_t receivedBytes() const override;
    int64_t expectedLength() const override;
    bool isComplete() const override;
    // Also true once cancelled before the last byte arrived.
    bool hasFailed() const override;
    // Cancelled before the last byte arrived: the program is going away, nothing failed.
    bool wasCancelled() const;
    // Why the download failed, one sentence; empty while it has not.
    std::string failureReason() const;
    const std::string &url() const { return url_; }

    // Any thread: stops the transfer and deletes the file. Called by destruction and by the
    // application's will-terminate handler (TrackDownloadRegistry::cancelAll).
    void cancel();

    struct State;

private:
    const std::string url_;
    // Shared with the transfer's callbacks, which keep it alive while they run.
    const std::shared_ptr<State> state_;
};

}  // namespace engine
