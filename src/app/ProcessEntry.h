#pragma once

// The process's spine around the front end's main loop: before it runs, the channel catalog is
// put in place, its refresh timer armed and the engine started (the DoubanClient, then the
// PlaybackHost with its engine thread); after it returns, the engine is stopped in the opposite
// order. Main thread.
namespace app {

class ProcessEntry {
public:
    ProcessEntry();
    ~ProcessEntry();
    ProcessEntry(const ProcessEntry &) = delete;
    ProcessEntry &operator=(const ProcessEntry &) = delete;

    // What the application does as it terminates, before the engine stops: the volume, the
    // channel and the bit rate are saved, downloads and their files dropped, preferences written.
    static void applicationWillTerminate();
};

}  // namespace app
