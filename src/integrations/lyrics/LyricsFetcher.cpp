/*
 * Fetches lyrics as a chain of HTTP steps that share one fetch id: song information, then the
 * lyrics server's search, then its download. fetches_ maps each live id to the request of its
 * current step. send registers a step's request and, in that request's completion, clears the slot
 * and runs the step's handler. The handler either starts the next step under the same id or calls
 * finish, which erases the id and runs the caller's completion. cancel and the destructor cancel
 * the current request and erase the id, so the completion never runs.
 */
#include "integrations/lyrics/LyricsFetcher.h"

#include <utility>

#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "integrations/lyrics/LyricsServerProtocol.h"
#include "json/XJSONDictionary.h"
#include "json/XJSONString.h"
#include "net/XHTTPRequest.h"

namespace lyrics {

namespace {

// The "lyric" of a song-information answer; nothing unless it is a non-empty string.
std::optional<std::string> songInfoLyric(const XHTTPRequest &request) {
    // A failed or non-200 answer counts as no lyric, which lets fetchLyrics fall back to the
    // lyrics server.
    if (request.hasFailed() || request.statusCode() != 200) {
        return std::nullopt;
    }
    // Any shape mismatch gives nothing: a root that is not an object, a missing "lyric", or a
    // value that is not a string.
    XJSONValue *root = request.responseJSON();
    XJSONDictionary *answer = root ? root->asDictionary() : nullptr;
    XJSONValue *value = answer ? answer->objectForKey("lyric") : nullptr;
    XJSONString *lyric = value ? value->asString() : nullptr;
    if (!lyric || lyric->view().empty()) {
        return std::nullopt;
    }
    return std::string(lyric->view());
}

// The body of a lyrics-server answer when it is a non-empty UTF-8 text with status 200.
const std::string *lyricsServerText(const XHTTPRequest &request) {
    if (request.hasFailed() || request.statusCode() != 200) {
        return nullptr;
    }
    // The pointer points into the request, so it is only valid until send releases the request
    // after the step's handler returns.
    const std::string *text = request.responseText();
    return text && !text->empty() ? text : nullptr;
}

// Builds a GET to the lyrics-server host, read from preferences at this call, with the given path
// and query appended. The returned request is handed to send, which takes ownership.
XHTTPRequest *lyricsServerRequest(const platform::Preferences &preferences,
                                  std::string_view pathAndQuery) {
    XHTTPRequest *request =
        XHTTPRequest::create(Douban::endpointURL(preferences, Douban::Endpoint::LyricsServer) +
                             std::string(pathAndQuery));
    request->setMethod("GET");
    // The server expects the field present and empty.
    request->setUserAgent("");
    request->setTimeout(LyricsFetcher::kLyricsServerTimeoutSeconds);
    return request;
}

}  // namespace

LyricsFetcher::LyricsFetcher(const platform::Preferences &preferences)
    : preferences_(preferences) {}

LyricsFetcher::~LyricsFetcher() {
    // A null slot belongs to a fetch between steps, which has no request to cancel.
    for (auto &[id, request] : fetches_) {
        if (request) {
            request->cancel();
            request->release();
        }
    }
}

LyricsFetcher::FetchId LyricsFetcher::fetchLyrics(std::string_view title, std::string_view artist,
                                                  std::string_view sid, Completion completion) {
    // The id is registered before the first step starts, so cancel works from the moment it is
    // returned.
    const FetchId id = newFetch();
    startSongInfoRequest(id, sid,
                         [this, id, title = std::string(title), artist = std::string(artist),
                          completion = std::move(completion)](std::optional<std::string> lyric) {
                             // Only a non-empty song-information lyric ends the fetch here.
                             // Anything else moves on to the lyrics-server search under the same
                             // id.
                             if (lyric) {
                                 finish(id, completion, std::move(lyric));
                             } else {
                                 startSearchRequest(id, title, artist, completion);
                             }
                         });
    return id;
}

LyricsFetcher::FetchId LyricsFetcher::fetchSongInfoLyric(std::string_view sid,
                                                         Completion completion) {
    const FetchId id = newFetch();
    startSongInfoRequest(
        id, sid, [this, id, completion = std::move(completion)](std::optional<std::string> lyric) {
            finish(id, completion, std::move(lyric));
        });
    return id;
}

LyricsFetcher::FetchId LyricsFetcher::searchLyricsServer(std::string_view title,
                                                         std::string_view artist,
                                                         Completion completion) {
    const FetchId id = newFetch();
    startSearchRequest(id, title, artist, std::move(completion));
    return id;
}

void LyricsFetcher::cancel(FetchId id) {
    // Unknown or finished ids are ignored. The slot is null while a step's handler runs, so a
    // cancel from inside it only erases the id.
    auto it = fetches_.find(id);
    if (it == fetches_.end()) {
        return;
    }
    if (XHTTPRequest *request = it->second) {
        request->cancel();
        request->release();
    }
    fetches_.erase(it);
}

LyricsFetcher::FetchId LyricsFetcher::newFetch() {
    // Ids start at 1 and only increase, so an old id never names a newer fetch.
    const FetchId id = nextId_++;
    fetches_.emplace(id, nullptr);
    return id;
}

void LyricsFetcher::startSongInfoRequest(FetchId id, std::string_view sid, Completion then) {
    XHTTPRequest *request = XHTTPRequest::create(
        Douban::endpointURL(preferences_, Douban::Endpoint::SongInfo) + "/api/song/info");
    request->setMethod("GET");
    request->setUserAgent(DoubanClient::kBrowserUserAgent);
    // The Referer is the radio-service host with a trailing "/".
    request->setHeader("Referer",
                       Douban::endpointURL(preferences_, Douban::Endpoint::RadioService) + "/");
    request->setQueryParameter("song_id", sid);
    send(id, request,
         [then = std::move(then)](XHTTPRequest &answer) { then(songInfoLyric(answer)); });
}

void LyricsFetcher::startSearchRequest(FetchId id, std::string_view title, std::string_view artist,
                                       Completion completion) {
    // Both terms are hex-encoded by lyricsQueryTerm. For example, artist "A" and title "B" give
    // "Artist=6100&Title=6200&Flags=0".
    const std::string query = "Artist=" + lyricsQueryTerm(artist, QueryField::Artist) +
                              "&Title=" + lyricsQueryTerm(title, QueryField::Title) + "&Flags=0";
    send(id, lyricsServerRequest(preferences_, "/dll/lyricsvr.dll?sh?" + query),
         [this, id, completion = std::move(completion)](XHTTPRequest &answer) {
             const std::string *text = lyricsServerText(answer);
             std::optional<LyricsHit> hit = text ? parseLyricsSearchAnswer(*text) : std::nullopt;
             // A failed request, an empty body and an answer without a usable hit all end the
             // fetch with no lyrics.
             if (!hit) {
                 finish(id, completion, std::nullopt);
                 return;
             }
             // The download reuses the fetch id: send overwrites the slot that its completion
             // cleared just before.
             startDownloadRequest(id, lyricsDownloadQuery(*hit), completion);
         });
}

void LyricsFetcher::startDownloadRequest(FetchId id, std::string_view query,
                                         Completion completion) {
    send(id, lyricsServerRequest(preferences_, "/dll/lyricsvr.dll?dl?" + std::string(query)),
         [this, id, completion = std::move(completion)](XHTTPRequest &answer) {
             const std::string *text = lyricsServerText(answer);
             // The body is copied into the optional because the request, which owns the text, is
             // released right after this handler returns.
             finish(id, completion, text ? std::optional<std::string>(*text) : std::nullopt);
         });
}

void LyricsFetcher::send(FetchId id, XHTTPRequest *request,
                         std::function<void(XHTTPRequest &)> done) {
    // The request is stored before start() so that cancel and the destructor can always reach it.
    fetches_[id] = request;
    request->setCompletionBlock([this, id, request, done = std::move(done)] {
        // A cancelled request never gets here, so the fetch is still in flight.
        fetches_[id] = nullptr;
        done(*request);
        request->release();
    });
    request->start();
}

void LyricsFetcher::finish(FetchId id, const Completion &completion,
                           std::optional<std::string> lyrics) {
    // The id is erased before the completion runs, so a completion that calls cancel on the same
    // id finds nothing to do.
    fetches_.erase(id);
    completion(std::move(lyrics));
}

}  // namespace lyrics
