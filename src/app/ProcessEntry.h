#pragma once

// The process's spine around the front end's main loop: before it runs, the channel catalog is
// put in place, its refresh timer armed, the engine started (the DoubanClient, then the
// PlaybackHost with its engine thread) and the integrations made (the URL dispatcher, then
// Last.fm, whose scrobble the engine calls at the end of each song). After it returns, the engine
// stops first, so that its thread cannot reach an integration that is gone, then the
// integrations, then the client. Main thread.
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
