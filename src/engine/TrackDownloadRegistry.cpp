#include "engine/TrackDownloadRegistry.h"

#include <cstdlib>

#include "engine/TemporaryAudioFile.h"
#include "engine/TrackDownload.h"

namespace engine {

TrackDownloadRegistry &TrackDownloadRegistry::shared() {
    static TrackDownloadRegistry registry;
    return registry;
}

TrackDownloadRegistry::TrackDownloadRegistry() {
    TemporaryAudioFile::removeStale(TemporaryAudioFile::directory());
    // At exit the network thread may already be gone, so the downloads are not cancelled there;
    // only their files are deleted, by name.
    std::atexit([] { TemporaryAudioFile::removeOwnAndStale(TemporaryAudioFile::directory()); });
}

void TrackDownloadRegistry::add(TrackDownload *download) {
    XSpinLockGuard guard(&lock_);
    downloads_.insert(download);
}

void TrackDownloadRegistry::remove(TrackDownload *download) {
    XSpinLockGuard guard(&lock_);
    downloads_.erase(download);
}

void TrackDownloadRegistry::cancelAll() {
    XSpinLockGuard guard(&lock_);
    for (TrackDownload *download : downloads_) {
        download->cancel();
    }
}

}  // namespace engine
