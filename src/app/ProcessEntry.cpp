#include "app/ProcessEntry.h"

#include <cstdio>

#include "douban/CatalogBootstrap.h"
#include "douban/DoubanClient.h"
#include "engine/PlaybackHost.h"
#include "engine/TrackDownloadRegistry.h"
#include "platform/Preferences.h"
#include "platform/RunLoop.h"

namespace app {

ProcessEntry::ProcessEntry() {
    const std::string catalog = Douban::installedCatalogPath();
    Douban::installBundledCatalog(catalog, Douban::bundledCatalogPath());
    // Lasts as long as the process, like the main loop it is on.
    Douban::startCatalogRefreshTimer(platform::RunLoop::main(), platform::Preferences::standard(),
                                     catalog);
    DoubanClient::createShared();
    engine::PlaybackHost::create();
}

ProcessEntry::~ProcessEntry() {
    engine::PlaybackHost::destroy();
    DoubanClient::destroyShared();
}

void ProcessEntry::applicationWillTerminate() {
    engine::PlaybackHost::saveVolume();
    if (DoubanClient *client = DoubanClient::shared()) {
        client->saveState();
    }
    engine::TrackDownloadRegistry::shared().cancelAll();
    if (const platform::Status saved = platform::Preferences::standard().synchronize(); !saved) {
        std::fprintf(stderr, "orvella: the preferences were not saved: %s\n",
                     saved.error().c_str());
    }
}

}  // namespace app
