#include "app/ProcessEntry.h"

#include <chrono>
#include <cstdio>

#include "douban/CatalogBootstrap.h"
#include "douban/DoubanClient.h"
#include "engine/PlaybackHost.h"
#include "engine/TrackDownloadRegistry.h"
#include "integrations/lastfm/LastFMBridge.h"
#include "integrations/lastfm/URLEventDispatcher.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "platform/RunLoop.h"
#include "prefs/AppFolders.h"

namespace app {

ProcessEntry::ProcessEntry() {
    const std::string catalog = Douban::installedCatalogPath();
    Douban::installBundledCatalog(catalog, Douban::bundledCatalogPath());
    // Lasts as long as the process, like the main loop it is on.
    Douban::startCatalogRefreshTimer(platform::RunLoop::main(), platform::Preferences::standard(),
                                     catalog);
    DoubanClient::createShared();
    engine::PlaybackHost::create();

    URLEventDispatcher::create();
    LastFMBridge *lastFM = LastFMBridge::create(
        platform::Preferences::standard(), platform::Keychain::shared(),
        *URLEventDispatcher::shared(), prefs::applicationSupportFolder() + "/scrobbles.json");
    // Engine thread; the bridge outlives the engine (see the destructor).
    engine::PlaybackHost::shared()->setScrobbler([lastFM](const Douban::Track &track) {
        if (lastFM->shouldSubmit()) {
            lastFM->scrobble(track.title, track.artist);
        }
    });
}

ProcessEntry::~ProcessEntry() {
    engine::PlaybackHost::destroy();
    LastFMBridge::destroy();
    URLEventDispatcher::destroy();
    DoubanClient::destroyShared();
}

void ProcessEntry::applicationWillTerminate() {
    engine::PlaybackHost::saveVolume();
    if (DoubanClient *client = DoubanClient::shared()) {
        client->saveState();
    }
    engine::TrackDownloadRegistry::shared().cancelAll();
    // A save made just before quitting (a sign-in, a Last.fm session) would be lost with the
    // process; a keyring that does not answer must not keep the program from quitting either.
    if (!platform::Keychain::shared().waitUntilIdle(std::chrono::seconds(2))) {
        std::fputs("orvella: the keyring did not answer; its last changes may be lost\n", stderr);
    }
    if (const platform::Status saved = platform::Preferences::standard().synchronize(); !saved) {
        std::fprintf(stderr, "orvella: the preferences were not saved: %s\n",
                     saved.error().c_str());
    }
}

}  // namespace app
