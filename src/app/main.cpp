#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/ProcessEntry.h"
#include "app/TerminalPlayer.h"
#include "douban/DoubanClient.h"
#include "engine/PlaybackHost.h"
#include "platform/BundleInfo.h"
#include "platform/RunLoop.h"

namespace {

void usage(FILE *to) {
    std::fputs(
        "usage: orvella [--headless]\n"
        "Plays the radio in the terminal: space play/pause, n next, l like, t trash,\n"
        "c channels, + and - volume, q quit. Without a terminal, the same commands one per line.\n",
        to);
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            usage(stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("Orvella %.*s\n", static_cast<int>(platform::bundle::kShortVersion.size()),
                        platform::bundle::kShortVersion.data());
            return 0;
        }
        // Until the desktop front end exists, the terminal player is the only one.
        if (argument != "--headless") {
            std::fprintf(stderr, "orvella: unknown argument \"%s\"\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }

    // Blocked before any thread starts, so every thread inherits the mask and the signals reach
    // only the main loop, which quits cleanly: state saved, no temporary file left.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    const int signals = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    // A write to a closed pipe is an error to handle where it happens, not a reason to die.
    signal(SIGPIPE, SIG_IGN);

    app::ProcessEntry entry;
    {
        app::TerminalPlayer player(*engine::PlaybackHost::shared(), *DoubanClient::shared(),
                                   STDIN_FILENO, stdout);
        platform::RunLoop &loop = platform::RunLoop::main();
        if (signals >= 0) {
            auto source = loop.addFdSource(signals, platform::RunLoop::kReadable, [&](uint32_t) {
                signalfd_siginfo info;
                while (::read(signals, &info, sizeof info) == sizeof info) {
                }
                player.quit();
            });
            if (!source) {
                std::fprintf(stderr, "orvella: %s\n", source.error().c_str());
            }
        }
        player.start();
        loop.run();
        app::ProcessEntry::applicationWillTerminate();
    }
    return 0;
}
