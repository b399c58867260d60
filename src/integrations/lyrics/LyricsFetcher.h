#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Preferences.h"

class XHTTPRequest;

namespace lyrics {

// Finds a track's LRC lyrics: first the radio service's song information, then the lyrics
// server's search and download of the first hit. Nothing is cached or retried, and failures stay
// silent: a track without lyrics simply gets none.
//
// Threads: main thread only; completions run on the main thread.
//
// Stale results: every fetch returns an id. A caller whose track changes either cancels the old
// fetch (its completion then never runs) or compares the track it captured in the completion
// with the one now playing and drops the result.
class LyricsFetcher {
public:
    using FetchId = uint64_t;
    // The lyrics text, or nothing when no source had any.
    using Completion = std::function<void(std::optional<std::string> lyrics)>;

    // Hosts come from "SongInfoURL", "LyricsServerURL" and, for the Referer, "RadioServiceURL",
    // read at each fetch. `preferences` must outlive the fetcher.
    explicit LyricsFetcher(const platform::Preferences &preferences);
    // Cancels the fetches in flight; their completions never run.
    ~LyricsFetcher();
    LyricsFetcher(const LyricsFetcher &) = delete;
    LyricsFetcher &operator=(const LyricsFetcher &) = delete;

    // `completion` runs exactly once, later (never inside this call), unless the fetch is
    // cancelled first.
    FetchId fetchLyrics(std::string_view title, std::string_view artist, std::string_view sid,
                        Completion completion);
    // The two sources on their own, with the same contract.
    FetchId fetchSongInfoLyric(std::string_view sid, Completion completion);
    FetchId searchLyricsServer(std::string_view title, std::string_view artist,
                               Completion completion);

    // Drops a fetch: its request is cancelled and its completion never runs. An id that has
    // finished or is unknown is ignored.
    void cancel(FetchId id);

    static constexpr float kLyricsServerTimeoutSeconds = 20.0f;

private:
    void startSongInfoRequest(FetchId id, std::string_view sid, Completion completion);
    void startSearchRequest(FetchId id, std::string_view title, std::string_view artist,
                            Completion completion);
    void startDownloadRequest(FetchId id, std::string_view query, Completion completion);
    // Sends `request` as the current step of fetch `id`; `done` runs in its completion, after the
    // request has left the fetch and before it is released.
    void send(FetchId id, XHTTPRequest *request, std::function<void(XHTTPRequest &)> done);
    // Ends fetch `id` with `lyrics`.
    void finish(FetchId id, const Completion &completion, std::optional<std::string> lyrics);
    FetchId newFetch();

    const platform::Preferences &preferences_;  // outlives the fetcher
    FetchId nextId_ = 1;
    // The fetches in flight, each with the request of its current step: the steps run one after
    // another. The requests are created and released by this fetcher; null while a step ends.
    std::map<FetchId, XHTTPRequest *> fetches_;
};

}  // namespace lyrics
