/*
 * Starts the program: reads the command line, keeps callback URLs, and exits early for help,
 * version or an unknown argument. It routes SIGINT, SIGTERM and SIGHUP into a signalfd watched by
 * the main run loop, then asks the single-instance socket whether another copy runs, handing URLs
 * to it or carrying on as the primary. The primary dispatches its own URLs, builds the
 * TerminalPlayer on the shared services and runs the loop until quit. It then calls the
 * termination hook before the player is destroyed.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ProcessEntry.h"
#include "app/TerminalPlayer.h"
#include "douban/DoubanClient.h"
#include "engine/PlaybackHost.h"
#include "integrations/lastfm/LastFMBridge.h"
#include "integrations/lastfm/URLEventDispatcher.h"
#include "platform/BundleInfo.h"
#include "platform/Keychain.h"
#include "platform/Preferences.h"
#include "platform/RunLoop.h"
#include "platform/SingleInstance.h"

namespace {

constexpr std::string_view kCallbackScheme = "ovauthcb:";

void usage(FILE *to) {
    std::fputs(
        "usage: orvella [--headless] [ovauthcb:URL]\n"
        "Plays the radio in the terminal: space play/pause, n next, l like, t trash,\n"
        "c channels, + and - volume, a Last.fm, q quit. Without a terminal, the same commands\n"
        "one per line. A callback URL goes to the Orvella already running, or to this one.\n",
        to);
}

}  // namespace

int main(int argc, char **argv) {
    // An empty locale name takes the user's environment, which the terminal text measuring relies
    // on to read multibyte and wide characters.
    std::setlocale(LC_ALL, "");
    std::vector<std::string> urls;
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
        // Any argument beginning with the scheme is kept whole as a URL and is never checked as an
        // option.
        if (argument.starts_with(kCallbackScheme)) {
            urls.emplace_back(argument);
            continue;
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
    // signals is -1 when signalfd fails; the signals stay blocked and the loop source below is
    // skipped, so they then stay pending and unanswered.
    const int signals = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    // A write to a closed pipe is an error to handle where it happens, not a reason to die.
    signal(SIGPIPE, SIG_IGN);

    // A second Orvella hands its callback URLs to the first and leaves.
    std::unique_ptr<platform::SingleInstance> instance;
    if (auto path = platform::SingleInstance::defaultSocketPath(); path) {
        instance = std::make_unique<platform::SingleInstance>(path.value());
        // The callback receives the lines a later instance sends and passes each to the URL
        // dispatcher, if one exists by then.
        auto role = instance->start(urls, [](const std::string &line) {
            if (URLEventDispatcher *dispatcher = URLEventDispatcher::shared()) {
                dispatcher->dispatchURL(line);
            }
        });
        // A secondary with no URLs has nothing to hand over, so it exits with 1; with URLs it
        // exits with 0, start having been given them.
        if (role && role.value() == platform::SingleInstance::Role::Secondary) {
            if (urls.empty()) {
                std::fputs("orvella: Orvella is already playing in this session\n", stderr);
                return 1;
            }
            std::fputs("orvella: handed to the Orvella already running\n", stderr);
            return 0;
        }
        // When the socket cannot be set up, the program keeps going as if it were the only
        // instance.
        if (!role) {
            std::fprintf(stderr, "orvella: %s; running on its own\n", role.error().c_str());
        }
    } else {
        std::fprintf(stderr, "orvella: %s; running on its own\n", path.error().c_str());
    }

    app::ProcessEntry entry;
    // URLs from this command line go to the dispatcher after ProcessEntry is built and before the
    // player exists.
    for (const std::string &url : urls) {
        URLEventDispatcher::shared()->dispatchURL(url);
    }
    {
        app::TerminalPlayer player(*engine::PlaybackHost::shared(), *DoubanClient::shared(),
                                   LastFMBridge::shared(), platform::Keychain::shared(),
                                   platform::Preferences::standard(), STDIN_FILENO, stdout);
        platform::RunLoop &loop = platform::RunLoop::main();
        if (signals >= 0) {
            // The callback drains every queued signal record so the descriptor stops being
            // readable, then asks the player to quit; one quit answers any number of signals that
            // arrived together.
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
        // Runs once the loop returns and while the player still exists; the end of the block
        // destroys the player afterwards.
        app::ProcessEntry::applicationWillTerminate();
    }
    return 0;
}
