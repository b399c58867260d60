// Queues one scrobble in a Last.fm engine of its own and keeps running until it is killed, as a
// player that crashes with scrobbles still waiting would.
//
//   lastfm_scrobble_probe PREFERENCES KEYCHAIN QUEUE TITLE ARTIST
//
// Prints "queued" once the scrobble is in the queue's file.
#include <chrono>
#include <cstdio>
#include <memory>

#include "integrations/lastfm/CoreLastFMEngine.h"
#include "integrations/lastfm/URLEventDispatcher.h"
#include "platform/FileKeychain.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "platform/RunLoop.h"

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: lastfm_scrobble_probe PREFERENCES KEYCHAIN QUEUE TITLE ARTIST\n");
        return 2;
    }
    platform::Preferences preferences(argv[1]);
    platform::Keychain keychain(std::make_unique<platform::FileKeychain>(argv[2]));
    URLEventDispatcher dispatcher;
    CoreLastFMEngine engine(preferences, keychain, dispatcher, argv[3]);
    engine.scrobbleTrack(argv[4], argv[5]);
    while (engine.scrobbleQueue().size() == 0) {
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(10));
    }
    std::printf("queued\n");
    std::fflush(stdout);
    platform::RunLoop::main().run();
    return 0;
}
