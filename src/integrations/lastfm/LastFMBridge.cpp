/*
 * Keeps one bridge per process, which owns the engine and filters what reaches it. create builds
 * the bridge only the first time, so later arguments are ignored until destroy deletes it, and
 * shared returns it or null. Titles and artists that are not valid UTF-8 are dropped without a
 * word. shouldSubmit combines authorization with the scrobbling switch; updateNowPlaying and
 * scrobble leave that check to their callers.
 */
#include "integrations/lastfm/LastFMBridge.h"

#include "json/XJSONString.h"

namespace {

LastFMBridge *sharedBridge = nullptr;

bool isText(const XString &string) {
    return xjsonIsUTF8(string.view());
}

}  // namespace

LastFMBridge *LastFMBridge::create(platform::Preferences &domain, platform::Keychain &keychain,
                                   URLEventDispatcher &dispatcher, std::string scrobbleQueuePath) {
    if (!sharedBridge) {
        sharedBridge = new LastFMBridge(domain, keychain, dispatcher, std::move(scrobbleQueuePath));
    }
    return sharedBridge;
}

void LastFMBridge::destroy() {
    delete sharedBridge;
    sharedBridge = nullptr;
}

LastFMBridge *LastFMBridge::shared() {
    return sharedBridge;
}

LastFMBridge::LastFMBridge(platform::Preferences &domain, platform::Keychain &keychain,
                           URLEventDispatcher &dispatcher, std::string scrobbleQueuePath)
    : preferences_(domain),
      engine_(std::make_unique<CoreLastFMEngine>(domain, keychain, dispatcher,
                                                 std::move(scrobbleQueuePath))) {}

LastFMBridge::~LastFMBridge() = default;

bool LastFMBridge::shouldSubmit() {
    return engine_->isAuthorized() && preferences_.hasLastFMScrobblingEnabled();
}

void LastFMBridge::updateNowPlaying(const XString &title, const XString &artist) {
    if (isText(title) && isText(artist)) {
        engine_->updateNowPlayingTrack(title.view(), artist.view());
    }
}

void LastFMBridge::scrobble(const XString &title, const XString &artist) {
    if (isText(title) && isText(artist)) {
        engine_->scrobbleTrack(title.view(), artist.view());
    }
}
