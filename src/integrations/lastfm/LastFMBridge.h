#pragma once

#include <memory>
#include <string>

#include "foundation/XString.h"
#include "integrations/lastfm/CoreLastFMEngine.h"
#include "prefs/OVUserPreferences.h"

// The process-wide entry to Last.fm for the engine thread, the panel and the preferences window:
// owns the one CoreLastFMEngine and takes the program's own strings.
//
// Threads: made and destroyed on the main thread, while no other thread calls it; scrobble and
// shouldSubmit may be called from any thread (the engine thread's end-of-track callback),
// everything else on the main thread.
class LastFMBridge {
public:
    // The process-wide bridge, made by the launch sequence right after the URLEventDispatcher and
    // destroyed before it. shared() is null outside that span.
    static LastFMBridge *create(platform::Preferences &domain, platform::Keychain &keychain,
                                URLEventDispatcher &dispatcher, std::string scrobbleQueuePath);
    static void destroy();
    static LastFMBridge *shared();

    // All three outlive the bridge; scrobbles waiting for Last.fm are kept at scrobbleQueuePath.
    LastFMBridge(platform::Preferences &domain, platform::Keychain &keychain,
                 URLEventDispatcher &dispatcher, std::string scrobbleQueuePath);
    ~LastFMBridge();
    LastFMBridge(const LastFMBridge &) = delete;
    LastFMBridge &operator=(const LastFMBridge &) = delete;

    // Whether a track should be submitted at all: authorized and the user's scrobbling switch on.
    // The callers of updateNowPlaying and scrobble test it first.
    bool shouldSubmit();

    // Text that is not valid UTF-8 is not sent.
    void updateNowPlaying(const XString &title, const XString &artist);
    void scrobble(const XString &title, const XString &artist);

    void authorize() { engine_->authorize(); }
    void deauthorize() { engine_->deauthorize(); }
    bool isAuthorized() { return engine_->isAuthorized(); }
    void addAuthorizationDidCompleteBlock(CoreLastFMEngine::CompletionBlock block) {
        engine_->addAuthorizationDidCompleteBlock(std::move(block));
    }
    void addDeauthorizationDidCompleteBlock(CoreLastFMEngine::CompletionBlock block) {
        engine_->addDeauthorizationDidCompleteBlock(std::move(block));
    }
    void addAuthorizationRefusedBlock(CoreLastFMEngine::RefusalBlock block) {
        engine_->addAuthorizationRefusedBlock(std::move(block));
    }

private:
    OVUserPreferences preferences_;                   // over a domain that is safe on any thread
    const std::unique_ptr<CoreLastFMEngine> engine_;  // immutable after construction
};
