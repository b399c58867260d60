#pragma once

#include <set>

#include "foundation/XSpinLock.h"

namespace engine {

class TrackDownload;

// The process's live track downloads. Made on first use, which also deletes the temporary files
// a crashed run left behind and arranges for the files to be deleted at normal exit.
//
// Lock order: a download never holds its own lock while it takes the registry's lock; cancelAll()
// takes each download's lock inside the registry's.
class TrackDownloadRegistry {
public:
    static TrackDownloadRegistry &shared();

    void add(TrackDownload *download);
    // After it returns, cancelAll() no longer reaches the download.
    void remove(TrackDownload *download);
    // Cancels every live download, deleting its file: the application's will-terminate handler.
    void cancelAll();

private:
    TrackDownloadRegistry();

    XSpinLock lock_;
    std::set<TrackDownload *> downloads_;  // guarded by lock_; not owned
};

}  // namespace engine
