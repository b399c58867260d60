/*
 * Connects the player to Last.fm: it gets a session key through the browser callback, keeps it in
 * the keychain and in memory, and uses it to sign now-playing calls and batches of queued
 * scrobbles. Signed calls go through _submit or _flushScrobbles; both add the session key, sign
 * with buildAPISignature and hand the request to _start, which tracks it until its completion
 * runs. _answerOf sorts each reply into taken, refused or unavailable, and that decides whether
 * queued scrobbles are dropped or retried on a doubling timer. Posted tasks and keychain answers
 * reach the engine only through weak references to lifetime_, so they do nothing once it is
 * destroyed.
 */
#include "integrations/lastfm/CoreLastFMEngine.h"

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "douban/ServiceEndpoints.h"
#include "net/ParameterEncoding.h"
#include "net/XHTTPRequest.h"
#include "platform/Crypto.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "platform/RunLoop.h"
#include "platform/UrlOpener.h"

namespace {

// Wall-clock seconds, the unit of both Last.fm timestamps and the stored authorization start; the
// value goes backwards if the clock is set back.
int64_t secondsSince1970() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The URL block is registered in the initializer list, so _handleURL can be reached as soon as the
// dispatcher delivers a callback. When the switch is on, the stored key is read asynchronously,
// and calls submitted before it arrives wait in waitingForKey_.
CoreLastFMEngine::CoreLastFMEngine(platform::Preferences &domain, platform::Keychain &keychain,
                                   URLEventDispatcher &dispatcher, std::string scrobbleQueuePath)
    : domain_(domain),
      preferences_(domain),
      keychain_(keychain),
      dispatcher_(dispatcher),
      urlBlock_(dispatcher.addBlock([this](const std::string &url) { _handleURL(url); })),
      scrobbleQueue_(std::move(scrobbleQueuePath)) {
    if (_isLastFMEnabled()) {
        _readFromKeychain();
    }
}

// The URL block is removed first so that no callback reaches the engine while it is torn down, and
// the pending retry is cancelled so that it does not stay in the run loop.
CoreLastFMEngine::~CoreLastFMEngine() {
    dispatcher_.removeBlock(urlBlock_);
    if (retryTimer_) {
        platform::RunLoop::main().cancelTimer(*retryTimer_);
    }
    // The set is swapped out under the lock and walked after it, so cancel runs without
    // requestsMutex_ held; each pointer gives up the one reference that _start kept for it.
    std::set<XHTTPRequest *> requests;
    {
        std::lock_guard lock(requestsMutex_);
        requests.swap(requestsInFlight_);
    }
    for (XHTTPRequest *request : requests) {
        request->cancel();
        request->release();
    }
}

// May be called on any thread. The flush in onTaken lets queued scrobbles go out after a call that
// worked, instead of waiting for the retry timer.
void CoreLastFMEngine::updateNowPlayingTrack(std::string_view title, std::string_view artist) {
    // A call that gets through says Last.fm can be reached again.
    _submit({{"method", "track.updateNowPlaying"},
             {"track", std::string(title)},
             {"artist", std::string(artist)},
             {"api_key", kAPIKey}},
            [this] { _flushScrobbles(); });
}

void CoreLastFMEngine::scrobbleTrack(std::string_view title, std::string_view artist) {
    if (!_isLastFMEnabled()) {
        return;
    }
    // Called as the track ends, so this is its end time rather than its start. The file is
    // written on the main thread, away from the engine thread that calls this between songs.
    std::weak_ptr<CoreLastFMEngine *> engine = lifetime_;
    // The timestamp is taken now, on the calling thread, not when the posted task runs: a track
    // ending at 1000 whose task runs at 1002 is still queued as 1000. The weak reference turns the
    // task into a no-op if the engine was destroyed in between.
    platform::RunLoop::main().post([engine, timestamp = secondsSince1970(),
                                    title = std::string(title),
                                    artist = std::string(artist)]() mutable {
        if (const auto alive = engine.lock()) {
            (*alive)->scrobbleQueue_.add(timestamp, std::move(title), std::move(artist));
            (*alive)->_flushScrobbles();
        }
    });
}

// Only one batch is out at a time: a call made while one is in flight returns here, and
// _didSendScrobbles clears the flag and flushes again.
void CoreLastFMEngine::_flushScrobbles() {
    if (scrobblesInFlight_) {
        return;
    }
    // The key is copied under the lock and used after it, so that signing and sending run without
    // sessionKeyMutex_ held; without a key nothing leaves the queue.
    std::string sessionKey;
    {
        std::lock_guard lock(sessionKeyMutex_);
        if (!sessionKey_) {
            return;
        }
        sessionKey = *sessionKey_;
    }
    const std::vector<ScrobbleQueue::Scrobble> batch = scrobbleQueue_.oldest(kScrobbleBatch);
    if (batch.empty()) {
        return;
    }
    // A send starts now, so a pending retry would only duplicate it; the completion schedules a
    // new one if Last.fm is unavailable.
    if (retryTimer_) {
        platform::RunLoop::main().cancelTimer(*retryTimer_);
        retryTimer_.reset();
    }
    // Last.fm's array form, oldest first.
    Parameters parameters{{"method", "track.scrobble"}};
    // With two scrobbles the names are timestamp[0], track[0], artist[0], timestamp[1], track[1],
    // artist[1]. Signing sorts names by bytes, so with more than ten scrobbles "artist[10]" comes
    // before "artist[2]"; only the signed text is ordered that way, not the body.
    for (size_t i = 0; i < batch.size(); ++i) {
        const std::string index = "[" + std::to_string(i) + "]";
        parameters.emplace_back("timestamp" + index, std::to_string(batch[i].timestamp));
        parameters.emplace_back("track" + index, batch[i].track);
        parameters.emplace_back("artist" + index, batch[i].artist);
    }
    parameters.emplace_back("api_key", kAPIKey);
    parameters.emplace_back("sk", sessionKey);
    const std::string signature = buildAPISignature(parameters);
    XHTTPRequest *request = XHTTPRequest::create(_apiURL());
    request->setMethod("POST");
    for (const auto &[name, value] : parameters) {
        request->setBodyParameter(name, value);
    }
    request->setBodyParameter("api_sig", signature);
    scrobblesInFlight_ = true;
    // lastId is the id of the last scrobble in the batch, which holds the oldest first;
    // removeThrough(lastId) later drops the batch, and count only feeds the refusal message.
    _start(request, [this, lastId = batch.back().id, count = batch.size()](XHTTPRequest &finished) {
        _didSendScrobbles(finished, lastId, count);
    });
}

// The flag is cleared first so that the flush calls below can send the next batch.
void CoreLastFMEngine::_didSendScrobbles(XHTTPRequest &request, uint64_t lastId, size_t count) {
    scrobblesInFlight_ = false;
    switch (_answerOf(request)) {
        case Answer::Taken:
            // Scrobbles Last.fm ignored (too old, filtered) were answered for all the same.
            scrobbleQueue_.removeThrough(lastId);
            retryDelay_ = kFirstRetry;
            _flushScrobbles();
            return;
        // A refused batch is dropped, because sending the same data again would get the same
        // answer; retryDelay_ is left as it is.
        case Answer::Refused:
            std::fprintf(stderr, "orvella: Last.fm refused %zu scrobbles as invalid; dropped\n",
                         count);
            scrobbleQueue_.removeThrough(lastId);
            _flushScrobbles();
            return;
        case Answer::Unavailable:
            break;
    }
    // Unavailable: the batch stays queued and a timer is scheduled unless one is already pending.
    // Successive failures wait 2, 4, 8, 16, 32 and then 32 minutes again, and a taken batch resets
    // the wait to 2. The task clears retryTimer_ before flushing so that a further failure can
    // schedule the next retry.
    if (!retryTimer_) {
        std::weak_ptr<CoreLastFMEngine *> engine = lifetime_;
        retryTimer_ = platform::RunLoop::main().addTimer(retryDelay_,
                                                         platform::RunLoop::Duration{0}, [engine] {
                                                             if (const auto alive = engine.lock()) {
                                                                 (*alive)->retryTimer_.reset();
                                                                 (*alive)->_flushScrobbles();
                                                             }
                                                         });
        // The delay doubles after scheduling, so the timer just set uses the old value;
        // kLongestRetry caps the growth.
        retryDelay_ = std::min(retryDelay_ * 2, kLongestRetry);
    }
}

// Only Last.fm's own XML can make an answer taken or refused. Anything that cannot be traced to
// Last.fm counts as unavailable, so the data is kept for a later try.
CoreLastFMEngine::Answer CoreLastFMEngine::_answerOf(XHTTPRequest &request) {
    // No answer at all (no network, a time-out) and server errors pass.
    if (request.statusCode() == 0 || request.statusCode() >= 500) {
        return Answer::Unavailable;
    }
    const std::string *text = request.responseText();
    pugi::xml_document document;
    const bool parsed = text && document.load_buffer(text->data(), text->size());
    const pugi::xml_node root = document.document_element();
    if (!parsed || std::string_view(root.name()) != "lfm") {
        // Not Last.fm speaking: a portal or a proxy in the way.
        return Answer::Unavailable;
    }
    if (std::string_view(root.attribute("status").value()) == "ok") {
        return Answer::Taken;
    }
    // A failed reply with no error code reads as 0 here and counts as refused, as does every code
    // not listed.
    switch (root.child("error").attribute("code").as_int()) {
        case 8:   // operation failed: a back-end error
        case 9:   // invalid session key: kept until the user signs in again or disconnects
        case 11:  // service offline
        case 16:  // temporarily unavailable
        case 29:  // rate limit exceeded
            return Answer::Unavailable;
        default:
            return Answer::Refused;
    }
}

// While the stored key is still being read, the parameters wait without a key and
// _didReadFromKeychain submits them again. When no key is held and none is being read, the call is
// dropped without a word.
void CoreLastFMEngine::_submit(Parameters parameters, std::function<void()> onTaken) {
    {
        std::lock_guard lock(sessionKeyMutex_);
        if (readingKey_) {
            waitingForKey_.push_back(std::move(parameters));
            return;
        }
        if (!sessionKey_) {
            return;
        }
        // The key is added under the lock, so a deauthorize on the main thread cannot reset it
        // mid-read; after that it is signed like any other parameter.
        parameters.emplace_back("sk", *sessionKey_);
    }
    const std::string signature = buildAPISignature(parameters);
    XHTTPRequest *request = XHTTPRequest::create(_apiURL());
    request->setMethod("POST");
    for (const auto &[name, value] : parameters) {
        request->setBodyParameter(name, value);
    }
    request->setBodyParameter("api_sig", signature);
    // Nothing is shown or retried for the call itself.
    _start(request, [onTaken = std::move(onTaken)](XHTTPRequest &finished) {
        if (onTaken && _answerOf(finished) == Answer::Taken) {
            onTaken();
        }
    });
}

// The start time is stored before the browser opens, so a callback that arrives quickly still
// finds the authorization pending; if no browser opens, it stays pending as well.
void CoreLastFMEngine::authorize() {
    if (isAuthorized()) {
        return;
    }
    const std::string page = Douban::endpointURL(domain_, Douban::Endpoint::LastFMWeb) +
                             "/api/auth/?api_key=" + kAPIKey + "&cb=" + kCallbackURL;
    // Pending also without a browser: the user may open the page on another device, and its
    // callback still reaches this run, or a later one within the hour.
    domain_.setInt64(kAuthorizationStartedKey, secondsSince1970());
    if (auto opened = platform::openUrl(page); !opened.ok()) {
        std::fprintf(stderr,
                     "orvella: no browser could be opened (%s); to connect Last.fm, open %s\n",
                     opened.error().c_str(), page.c_str());
    }
}

// With no session, the deauthorization blocks hear failed as true and nothing is changed.
void CoreLastFMEngine::deauthorize() {
    if (!isAuthorized()) {
        _callBlocks(deauthorizationDidCompleteBlocks_, true);
        return;
    }
    // The queue is cleared and the retry cancelled, so no scrobble of the old account goes out
    // later.
    _removeFromKeychain();
    _setLastFMEnabled(false);
    scrobbleQueue_.clear();
    if (retryTimer_) {
        platform::RunLoop::main().cancelTimer(*retryTimer_);
        retryTimer_.reset();
    }
    {
        // Nothing may go out for the account the user just disconnected.
        std::lock_guard lock(sessionKeyMutex_);
        sessionKey_.reset();
    }
    _callBlocks(deauthorizationDidCompleteBlocks_, false);
}

bool CoreLastFMEngine::isAuthorized() {
    return _isLastFMEnabled();
}

void CoreLastFMEngine::addAuthorizationDidCompleteBlock(CompletionBlock block) {
    authorizationDidCompleteBlocks_.push_back(std::move(block));
}

void CoreLastFMEngine::addDeauthorizationDidCompleteBlock(CompletionBlock block) {
    deauthorizationDidCompleteBlocks_.push_back(std::move(block));
}

void CoreLastFMEngine::addAuthorizationRefusedBlock(RefusalBlock block) {
    authorizationRefusedBlocks_.push_back(std::move(block));
}

// Example: {method=track.scrobble, api_key=K, sk=S} sorts to api_key, method, sk and gives
// "api_keyKmethodtrack.scrobbleskS", followed by the shared secret, before hashing. api_sig itself
// is never among the signed names.
std::string CoreLastFMEngine::buildAPISignature(const Parameters &parameters) {
    std::vector<const std::pair<std::string, std::string> *> sorted;
    for (const auto &parameter : parameters) {
        sorted.push_back(&parameter);
    }
    // Sorting pointers avoids copying values; stable_sort keeps repeated names in the order they
    // were given.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto *a, const auto *b) { return a->first < b->first; });
    std::string text;
    for (const auto *parameter : sorted) {
        text += parameter->first;
        text += parameter->second;
    }
    text += kSharedSecret;
    return _hashMD5(text);
}

void CoreLastFMEngine::_handleURL(const std::string &url) {
    const std::string_view prefix = kCallbackURL;
    if (!url.starts_with(prefix)) {
        return;
    }
    std::string_view rest = std::string_view(url).substr(prefix.size());
    if (!rest.starts_with('?')) {
        return;
    }
    rest.remove_prefix(1);
    // Pieces that are not exactly "name=value" are skipped; a later name wins; nothing is
    // percent-decoded.
    std::map<std::string_view, std::string_view> query;
    // Example: "token=abc&x=1=2&token=def" yields token=def, because the later name wins and
    // "x=1=2", with two '=', is skipped. The views point into url, which lives through this call.
    while (true) {
        const size_t ampersand = rest.find('&');
        const std::string_view piece = rest.substr(0, ampersand);
        const size_t equals = piece.find('=');
        if (equals != std::string_view::npos &&
            piece.find('=', equals + 1) == std::string_view::npos) {
            query[piece.substr(0, equals)] = piece.substr(equals + 1);
        }
        if (ampersand == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(ampersand + 1);
    }
    auto token = query.find("token");
    if (token == query.end()) {
        return;
    }
    // Only a token the user asked for in this hour is taken, so that no page the user did not
    // ask for can slip another account's token in.
    if (platform::Status pending = _takePendingAuthorization(); !pending) {
        // Posted: a callback handed over at launch arrives before the front end listens.
        std::weak_ptr<CoreLastFMEngine *> engine = lifetime_;
        // The reason is copied into the task. Blocks are copied and called by index, so a block
        // that adds another does not break the loop.
        platform::RunLoop::main().post([engine, reason = pending.error()] {
            if (const auto alive = engine.lock()) {
                const auto &blocks = (*alive)->authorizationRefusedBlocks_;
                for (size_t i = 0; i < blocks.size(); ++i) {
                    RefusalBlock block = blocks[i];
                    block(reason);
                }
            }
        });
        return;
    }
    // The token is a view into url, so it is copied into a string before the request is built.
    _getSession(std::string(token->second));
}

platform::Status CoreLastFMEngine::_takePendingAuthorization() {
    const std::optional<int64_t> started = domain_.int64Value(kAuthorizationStartedKey);
    if (!started) {
        return platform::Error{"no connection to Last.fm was asked for"};
    }
    // The start time is removed before the age is checked, so the first callback uses up a pending
    // authorization, whether that callback is taken or refused.
    domain_.remove(kAuthorizationStartedKey);
    const int64_t age = secondsSince1970() - *started;
    if (age < 0) {
        return platform::Error{
            "the clock was turned back since the connection to Last.fm was "
            "asked for"};
    }
    // Example: for a start at 1000, a callback at 4600 has age 3600 and is taken; one at 4601 is
    // refused.
    if (age > kAuthorizationLifetimeSeconds) {
        return platform::Error{"the connection to Last.fm was asked for more than an hour ago"};
    }
    return platform::success();
}

void CoreLastFMEngine::_getSession(const std::string &token) {
    const Parameters parameters{
        {"method", "auth.getSession"}, {"api_key", kAPIKey}, {"token", token}};
    // auth.getSession goes out as a signed GET without a session key; the token comes from the
    // callback without percent-decoding and is escaped here.
    XHTTPRequest *request = XHTTPRequest::create(_apiURL() + "?" + _buildGetParameters(parameters));
    request->setMethod("GET");
    _start(request, [this](XHTTPRequest &finished) { _didGetSession(finished); });
}

void CoreLastFMEngine::_didGetSession(XHTTPRequest &request) {
    std::string key;
    // Only a 200 reply is parsed. Any other status, a parse failure or a status other than "ok"
    // leaves key empty.
    const std::string *text = request.statusCode() == 200 ? request.responseText() : nullptr;
    pugi::xml_document document;
    if (text && document.load_buffer(text->data(), text->size())) {
        const pugi::xml_node root = document.document_element();
        const pugi::xml_attribute status = root.attribute("status");
        if (status && std::string_view(status.value()) == "ok") {
            key = root.child("session").child("key").text().get();
        }
    }
    // An empty key would leave the engine authorized with nothing to sign in with.
    if (key.empty()) {
        _callBlocks(authorizationDidCompleteBlocks_, true);
        return;
    }
    {
        std::lock_guard lock(sessionKeyMutex_);
        sessionKey_ = key;
    }
    // The key goes into memory first, so a track submitted right after can use it; then comes the
    // keychain, then the flag, and finally any scrobbles already in the queue are sent.
    _saveToKeychain(key);
    _setLastFMEnabled(true);
    _callBlocks(authorizationDidCompleteBlocks_, false);
    _flushScrobbles();
}

bool CoreLastFMEngine::_isLastFMEnabled() {
    return preferences_.hasLastFMEnabled();
}

void CoreLastFMEngine::_setLastFMEnabled(bool enabled) {
    preferences_.setHasLastFMEnabled(enabled);
}

std::string CoreLastFMEngine::_encodeURLParameter(std::string_view text) {
    return net::percentEscape(text, "~");  // all of RFC 3986's unreserved characters stay
}

std::string CoreLastFMEngine::_hashMD5(std::string_view text) {
    return platform::md5Hex(text);
}

// Example: {method=auth.getSession, api_key=K, token=T} gives
// "method=auth.getSession&api_key=K&token=T&api_sig=H". Values are escaped here but signed
// unescaped, and names are not escaped.
std::string CoreLastFMEngine::_buildGetParameters(const Parameters &parameters) {
    std::string query;
    for (const auto &[name, value] : parameters) {
        query += name + "=" + _encodeURLParameter(value) + "&";
    }
    return query + "api_sig=" + _encodeURLParameter(buildAPISignature(parameters));
}

void CoreLastFMEngine::_saveToKeychain(const std::string &sessionKey) {
    keychain_.save(kKeychainService, kKeychainAccount, sessionKey, [](platform::Status saved) {
        if (!saved.ok()) {
            // The key stays in memory for this run; the next launch asks for a new authorization.
            std::fprintf(stderr, "orvella: cannot store the Last.fm session key: %s\n",
                         saved.error().c_str());
        }
    });
}

void CoreLastFMEngine::_removeFromKeychain() {
    keychain_.remove(kKeychainService, kKeychainAccount, [](platform::Status removed) {
        if (!removed.ok()) {
            // The flag alone says authorized, so clearing it still signed the user out.
            std::fprintf(stderr, "orvella: cannot remove the Last.fm session key: %s\n",
                         removed.error().c_str());
        }
    });
}

// readingKey_ is set before the read begins, so a submit on another thread either waits for the
// answer or sees the key.
void CoreLastFMEngine::_readFromKeychain() {
    {
        std::lock_guard lock(sessionKeyMutex_);
        readingKey_ = true;
    }
    std::weak_ptr<CoreLastFMEngine *> engine = lifetime_;
    keychain_.read(kKeychainService, kKeychainAccount,
                   [engine](platform::Result<std::optional<std::string>> key) {
                       if (const auto alive = engine.lock()) {
                           (*alive)->_didReadFromKeychain(std::move(key));
                       }
                   });
}

// The waiting calls are taken out under the lock and submitted after it, because _submit locks the
// same non-recursive mutex.
void CoreLastFMEngine::_didReadFromKeychain(platform::Result<std::optional<std::string>> key) {
    std::vector<Parameters> waiting;
    bool missing = false;
    {
        std::lock_guard lock(sessionKeyMutex_);
        readingKey_ = false;
        waiting.swap(waitingForKey_);
        // A session obtained or forgotten while the keychain answered is newer than its answer.
        if (!sessionKey_ && _isLastFMEnabled() && key.ok()) {
            // While authorized, an answer with no key or an empty one marks the key missing; the
            // flag is cleared after the lock is released.
            if (key.value() && !key.value()->empty()) {
                sessionKey_ = *key.value();
            } else {
                missing = true;
            }
        }
    }
    if (!key.ok()) {
        // The keyring may only be locked for now: stay authorized, send nothing this run.
        std::fprintf(stderr, "orvella: cannot read the Last.fm session key: %s\n",
                     key.error().c_str());
    }
    if (missing) {
        // Authorized without a key would drop every scrobble unseen; let the user sign in again.
        _setLastFMEnabled(false);
    }
    for (Parameters &parameters : waiting) {
        _submit(std::move(parameters));
    }
    // Without a key this returns at once, so calling it when the read failed sends nothing.
    _flushScrobbles();
}

void CoreLastFMEngine::_start(XHTTPRequest *request,
                              std::function<void(XHTTPRequest &)> onCompletion) {
    // The completion removes the request from the set before onCompletion runs, so the destructor
    // no longer cancels or releases it; release comes last because onCompletion still reads the
    // request.
    request->setCompletionBlock([this, request, onCompletion = std::move(onCompletion)] {
        {
            std::lock_guard lock(requestsMutex_);
            requestsInFlight_.erase(request);
        }
        onCompletion(*request);
        request->release();
    });
    {
        // The request is inserted before start, so a completion that runs right away finds it to
        // erase.
        std::lock_guard lock(requestsMutex_);
        requestsInFlight_.insert(request);
    }
    request->start();
}

std::string CoreLastFMEngine::_apiURL() const {
    // Whatever scheme the preference names, https by default: the session key travels in every
    // call.
    return Douban::endpointURL(domain_, Douban::Endpoint::LastFMAPI) + "/2.0/";
}

void CoreLastFMEngine::_callBlocks(const std::vector<CompletionBlock> &blocks, bool failed) {
    // By index: a block may add another.
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Each block is copied, so the one running stays valid if it adds a block and the vector
        // grows.
        CompletionBlock block = blocks[i];
        block(failed);
    }
}
