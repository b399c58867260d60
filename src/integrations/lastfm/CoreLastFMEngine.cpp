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

int64_t secondsSince1970() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CoreLastFMEngine::CoreLastFMEngine(platform::Preferences &domain, platform::Keychain &keychain,
                                   URLEventDispatcher &dispatcher)
    : domain_(domain),
      preferences_(domain),
      keychain_(keychain),
      dispatcher_(dispatcher),
      urlBlock_(dispatcher.addBlock([this](const std::string &url) { _handleURL(url); })) {
    if (_isLastFMEnabled()) {
        _readFromKeychain();
    }
}

CoreLastFMEngine::~CoreLastFMEngine() {
    dispatcher_.removeBlock(urlBlock_);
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

void CoreLastFMEngine::updateNowPlayingTrack(std::string_view title, std::string_view artist) {
    _submit({{"method", "track.updateNowPlaying"},
             {"track", std::string(title)},
             {"artist", std::string(artist)},
             {"api_key", kAPIKey}});
}

void CoreLastFMEngine::scrobbleTrack(std::string_view title, std::string_view artist) {
    // Called as the track ends, so this is its end time rather than its start.
    _submit({{"method", "track.scrobble"},
             {"timestamp", std::to_string(secondsSince1970())},
             {"track", std::string(title)},
             {"artist", std::string(artist)},
             {"api_key", kAPIKey}});
}

void CoreLastFMEngine::_submit(Parameters parameters) {
    {
        std::lock_guard lock(sessionKeyMutex_);
        if (readingKey_) {
            waitingForKey_.push_back(std::move(parameters));
            return;
        }
        if (!sessionKey_) {
            return;
        }
        parameters.emplace_back("sk", *sessionKey_);
    }
    const std::string signature = buildAPISignature(parameters);
    XHTTPRequest *request = XHTTPRequest::create(_apiURL());
    request->setMethod("POST");
    for (const auto &[name, value] : parameters) {
        request->setBodyParameter(name, value);
    }
    request->setBodyParameter("api_sig", signature);
    // Fire-and-forget: neither failures nor Last.fm's answer change anything here.
    _start(request, [](XHTTPRequest &) {});
}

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

void CoreLastFMEngine::deauthorize() {
    if (!isAuthorized()) {
        _callBlocks(deauthorizationDidCompleteBlocks_, true);
        return;
    }
    _removeFromKeychain();
    _setLastFMEnabled(false);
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

std::string CoreLastFMEngine::buildAPISignature(const Parameters &parameters) {
    std::vector<const std::pair<std::string, std::string> *> sorted;
    for (const auto &parameter : parameters) {
        sorted.push_back(&parameter);
    }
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
    _getSession(std::string(token->second));
}

platform::Status CoreLastFMEngine::_takePendingAuthorization() {
    const std::optional<int64_t> started = domain_.int64Value(kAuthorizationStartedKey);
    if (!started) {
        return platform::Error{"no connection to Last.fm was asked for"};
    }
    domain_.remove(kAuthorizationStartedKey);
    const int64_t age = secondsSince1970() - *started;
    if (age < 0) {
        return platform::Error{
            "the clock was turned back since the connection to Last.fm was "
            "asked for"};
    }
    if (age > kAuthorizationLifetimeSeconds) {
        return platform::Error{"the connection to Last.fm was asked for more than an hour ago"};
    }
    return platform::success();
}

void CoreLastFMEngine::_getSession(const std::string &token) {
    const Parameters parameters{
        {"method", "auth.getSession"}, {"api_key", kAPIKey}, {"token", token}};
    XHTTPRequest *request = XHTTPRequest::create(_apiURL() + "?" + _buildGetParameters(parameters));
    request->setMethod("GET");
    _start(request, [this](XHTTPRequest &finished) { _didGetSession(finished); });
}

void CoreLastFMEngine::_didGetSession(XHTTPRequest &request) {
    std::string key;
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
    _saveToKeychain(key);
    _setLastFMEnabled(true);
    _callBlocks(authorizationDidCompleteBlocks_, false);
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

void CoreLastFMEngine::_didReadFromKeychain(platform::Result<std::optional<std::string>> key) {
    std::vector<Parameters> waiting;
    bool missing = false;
    {
        std::lock_guard lock(sessionKeyMutex_);
        readingKey_ = false;
        waiting.swap(waitingForKey_);
        // A session obtained or forgotten while the keychain answered is newer than its answer.
        if (!sessionKey_ && _isLastFMEnabled() && key.ok()) {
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
}

void CoreLastFMEngine::_start(XHTTPRequest *request,
                              std::function<void(XHTTPRequest &)> onCompletion) {
    request->setCompletionBlock([this, request, onCompletion = std::move(onCompletion)] {
        {
            std::lock_guard lock(requestsMutex_);
            requestsInFlight_.erase(request);
        }
        onCompletion(*request);
        request->release();
    });
    {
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
        CompletionBlock block = blocks[i];
        block(failed);
    }
}
