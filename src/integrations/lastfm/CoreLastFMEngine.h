#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrations/lastfm/ScrobbleQueue.h"
#include "integrations/lastfm/URLEventDispatcher.h"
#include "platform/Result.h"
#include "platform/RunLoop.h"
#include "prefs/OVUserPreferences.h"

class XHTTPRequest;

namespace platform {
class Keychain;
class Preferences;
}  // namespace platform

// Last.fm: obtains a session key through the web authorization page and the "ovauthcb" callback,
// keeps it in the keychain, and sends now-playing updates and scrobbles. Now-playing updates are
// fire-and-forget; scrobbles wait in a queue on disk until Last.fm takes them, going out in
// batches as soon as a call succeeds, and otherwise every few minutes with back-off.
//
// Threads: made, destroyed and driven (authorize, deauthorize, callbacks, blocks) on the main
// thread; updateNowPlayingTrack, scrobbleTrack and isAuthorized may be called from any thread.
class CoreLastFMEngine {
public:
    // failed is true when the attempt did not succeed.
    using CompletionBlock = std::function<void(bool failed)>;
    // A callback that was not taken, with the sentence saying why.
    using RefusalBlock = std::function<void(const std::string &reason)>;
    // Name and value pairs, in the order they are sent.
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    static constexpr const char *kAPIKey = "9c4e1b7a2f5d8e03a6b9c2d5f8e1a4b7";
    // Signs calls; never sent.
    static constexpr const char *kSharedSecret = "3f7a0c9e5b2d4f6a8c1e3b5d7f9a2c4e";
    static constexpr const char *kCallbackURL = "ovauthcb://lastfm";
    static constexpr const char *kKeychainService = "Orvella Last.fm Integration";
    static constexpr const char *kKeychainAccount = "SessionKey";
    // When the pending authorization was started, in seconds since 1970: kept in the domain so
    // that a callback reaching a restarted Orvella, or a fresh one, is still taken.
    static constexpr const char *kAuthorizationStartedKey = "LastFMAuthorizationStarted";
    // How long a started authorization waits for its callback.
    static constexpr int64_t kAuthorizationLifetimeSeconds = 60 * 60;

    // Scrobbles sent in one call at most.
    static constexpr size_t kScrobbleBatch = 50;
    // The wait before sending queued scrobbles again after Last.fm could not take them, doubled
    // at each further failure up to the longest.
    static constexpr std::chrono::minutes kFirstRetry{2};
    static constexpr std::chrono::minutes kLongestRetry{32};

    // The domain (switches and the "LastFMWebURL" and "LastFMAPIURL" hosts), the keychain and the
    // dispatcher outlive the engine; the scrobbles waiting for Last.fm are kept in the file at
    // scrobbleQueuePath. When authorized, the session key is asked of the keychain here; tracks
    // submitted before it arrives wait for it.
    CoreLastFMEngine(platform::Preferences &domain, platform::Keychain &keychain,
                     URLEventDispatcher &dispatcher, std::string scrobbleQueuePath);
    // Requests still in flight are cancelled: nothing of this engine runs afterwards.
    ~CoreLastFMEngine();
    CoreLastFMEngine(const CoreLastFMEngine &) = delete;
    CoreLastFMEngine &operator=(const CoreLastFMEngine &) = delete;

    // Without a session key nothing is sent. The callers test the switches first.
    void updateNowPlayingTrack(std::string_view title, std::string_view artist);
    // Queued while authorized, and kept until Last.fm takes or refuses it.
    void scrobbleTrack(std::string_view title, std::string_view artist);
    // Main thread.
    const ScrobbleQueue &scrobbleQueue() const { return scrobbleQueue_; }

    // Opens the authorization page in the browser, unless already authorized; without a browser
    // its address goes to the error stream. The authorization stays pending for an hour, also
    // for later runs; the authorization blocks hear the outcome once the callback's session
    // request ends. A callback outside a pending authorization is refused: the refusal blocks
    // hear why, on the main loop.
    void authorize();
    // Forgets the session and the scrobbles waiting for it; the deauthorization blocks hear
    // failed when there was none.
    void deauthorize();
    bool isAuthorized();
    // Blocks are kept for the engine's life and called in the order added.
    void addAuthorizationDidCompleteBlock(CompletionBlock block);
    void addDeauthorizationDidCompleteBlock(CompletionBlock block);
    void addAuthorizationRefusedBlock(RefusalBlock block);

    // The api_sig of a call: MD5, as lowercase hex, of the names sorted by byte order each
    // followed by its raw value, then the shared secret.
    static std::string buildAPISignature(const Parameters &parameters);

private:
    void _handleURL(const std::string &url);
    // Takes the pending authorization out of the domain; an error saying why when none is
    // pending or it has expired.
    platform::Status _takePendingAuthorization();
    void _getSession(const std::string &token);
    void _didGetSession(XHTTPRequest &request);
    bool _isLastFMEnabled();
    void _setLastFMEnabled(bool enabled);
    static std::string _encodeURLParameter(std::string_view text);
    static std::string _hashMD5(std::string_view text);
    static std::string _buildGetParameters(const Parameters &parameters);
    void _saveToKeychain(const std::string &sessionKey);
    void _removeFromKeychain();
    void _readFromKeychain();
    // Main thread: the stored key arrived (or did not).
    void _didReadFromKeychain(platform::Result<std::optional<std::string>> key);

    // What Last.fm's answer to a call means for what it carried.
    enum class Answer { Taken, Refused, Unavailable };
    static Answer _answerOf(XHTTPRequest &request);

    // onTaken runs on the main thread when Last.fm took the call.
    void _submit(Parameters parameters, std::function<void()> onTaken = {});
    // Main thread: sends the oldest queued scrobbles unless a batch is on its way.
    void _flushScrobbles();
    void _didSendScrobbles(XHTTPRequest &request, uint64_t lastId, size_t count);
    // Starts the request; onCompletion (main thread) runs unless the engine is gone first.
    void _start(XHTTPRequest *request, std::function<void(XHTTPRequest &)> onCompletion);
    std::string _apiURL() const;
    static void _callBlocks(const std::vector<CompletionBlock> &blocks, bool failed);

    platform::Preferences &domain_;         // outlives the engine; any thread
    OVUserPreferences preferences_;         // over domain_, which makes it safe on any thread
    platform::Keychain &keychain_;          // outlives the engine; any thread
    URLEventDispatcher &dispatcher_;        // outlives the engine; main thread
    URLEventDispatcher::BlockId urlBlock_;  // immutable after construction

    std::vector<CompletionBlock> authorizationDidCompleteBlocks_;    // main thread
    std::vector<CompletionBlock> deauthorizationDidCompleteBlocks_;  // main thread
    std::vector<RefusalBlock> authorizationRefusedBlocks_;           // main thread

    // Replaced on the main thread, read on whichever thread submits a track.
    std::mutex sessionKeyMutex_;
    std::optional<std::string> sessionKey_;  // guarded by sessionKeyMutex_
    // While the stored key is being read: tracks submitted meanwhile, sent once it arrives.
    bool readingKey_ = false;                // guarded by sessionKeyMutex_
    std::vector<Parameters> waitingForKey_;  // guarded by sessionKeyMutex_

    ScrobbleQueue scrobbleQueue_;                           // thread-safe
    bool scrobblesInFlight_ = false;                        // main thread
    std::chrono::minutes retryDelay_ = kFirstRetry;         // main thread
    std::optional<platform::RunLoop::TimerId> retryTimer_;  // main thread

    // Started and not yet completed, one reference each; completions run on the main thread.
    std::mutex requestsMutex_;
    std::set<XHTTPRequest *> requestsInFlight_;  // guarded by requestsMutex_
    // Lets keychain answers and posted refusals, which run on the main loop, see that the engine
    // is gone.
    std::shared_ptr<CoreLastFMEngine *> lifetime_ = std::make_shared<CoreLastFMEngine *>(this);
};
