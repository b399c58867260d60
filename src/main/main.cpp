/*
 * Startup for the player. Arguments are sorted into callback URLs and requests, and the quit
 * signals are blocked and read through a signalfd. The launch then tries to hand everything to an
 * instance already running. If it stays, it runs either the desktop front end or the terminal
 * player. handleRequest and quit start empty; the front end fills them for its run, and both the
 * hand-over callback and the signal source reach it through them.
 */
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/PlaybackActions.h"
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
#ifdef ORVELLA_DESKTOP
#include "ui/DesktopApplication.h"
#endif

namespace {

// An argument with this prefix is kept whole as a callback URL. On the hand-over channel the same
// prefix tells a URL from a request name.
constexpr std::string_view kCallbackScheme = "ovauthcb:";

// Options that ask the running Orvella (or this one, when none runs) to do something, and the
// request each hands over.
struct RequestOption {
    std::string_view option;
    const char *request;
};
// Matched exactly against each argument; any argument matching nothing ends the run with usage and
// status 2.
constexpr RequestOption kRequestOptions[] = {
    {"--play-pause", "play-pause"},
    {"--next", "next"},
    {"--like", "like"},
    {"--toggle-window", "toggle-window"},
};
// What a plain second launch asks of the running Orvella: to show itself.
constexpr const char *kReopenRequest = "reopen";

void usage(FILE *to) {
    std::fputs(
        "usage: orvella [--headless] [--play-pause | --next | --like | --toggle-window]\n"
        "               [ovauthcb:URL]\n"
        "With a display, Orvella plays from the system tray; with --headless or without a\n"
        "display it plays in the terminal: space play/pause, n next, l like, t trash,\n"
        "c channels, + and - volume, a Last.fm, q quit. Without a terminal, the same commands\n"
        "one per line. Requests and callback URLs go to the Orvella already running, or to\n"
        "this one.\n",
        to);
}

#ifdef ORVELLA_DESKTOP
constexpr bool kDesktopBuilt = true;
#else
constexpr bool kDesktopBuilt = false;
#endif

// An empty DISPLAY or WAYLAND_DISPLAY counts as absent.
bool displayAvailable() {
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(variable);
        if (value && *value) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    std::vector<std::string> urls;
    std::vector<std::string> requests;
    bool headless = false;
    // --help and --version exit at once wherever they appear. A repeated request is kept each time
    // and handled that many times.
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
        if (argument.starts_with(kCallbackScheme)) {
            urls.emplace_back(argument);
            continue;
        }
        if (argument == "--headless") {
            headless = true;
            continue;
        }
        const auto option =
            std::find_if(std::begin(kRequestOptions), std::end(kRequestOptions),
                         [&](const RequestOption &known) { return known.option == argument; });
        if (option == std::end(kRequestOptions)) {
            std::fprintf(stderr, "orvella: unknown argument \"%s\"\n", argv[i]);
            usage(stderr);
            return 2;
        }
        requests.emplace_back(option->request);
    }
    // The desktop front end runs only when it is built, --headless is absent and a display is set;
    // otherwise the terminal player runs.
    const bool desktop = kDesktopBuilt && !headless && displayAvailable();

    // Blocked before any thread starts, so every thread inherits the mask and the signals reach
    // only the main loop, which quits cleanly: state saved, no temporary file left.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    // Non-blocking, so the read loop in the signal source stops once no record is pending.
    const int signals = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    // A write to a closed pipe is an error to handle where it happens, not a reason to die.
    signal(SIGPIPE, SIG_IGN);

    // A second Orvella hands its callback URLs and requests to the first and leaves; a plain
    // second launch asks the first to show itself.
    std::vector<std::string> handOver = urls;
    // URLs go first, then requests, in command-line order.
    handOver.insert(handOver.end(), requests.begin(), requests.end());
    if (handOver.empty()) {
        handOver.emplace_back(kReopenRequest);
    }
    // Set by the front end while it runs: what it does with a request.
    std::function<void(const std::string &)> handleRequest;
    std::unique_ptr<platform::SingleInstance> instance;
    // If no socket path is available, the process runs as the only instance.
    if (auto path = platform::SingleInstance::defaultSocketPath(); path) {
        instance = std::make_unique<platform::SingleInstance>(path.value());
        // Lines from later launches arrive here. Those without the prefix go to handleRequest,
        // which is empty until a front end sets it, so a request arriving before then or after the
        // run is dropped.
        auto role = instance->start(handOver, [&handleRequest](const std::string &line) {
            if (line.starts_with(kCallbackScheme)) {
                if (URLEventDispatcher *dispatcher = URLEventDispatcher::shared()) {
                    dispatcher->dispatchURL(line);
                }
            } else if (handleRequest) {
                handleRequest(line);
            }
        });
        // Secondary means another process took the hand-over, so this one exits with status 0.
        if (role && role.value() == platform::SingleInstance::Role::Secondary) {
            std::fputs("orvella: handed to the Orvella already running\n", stderr);
            return 0;
        }
        // After a failed start, the process carries on as if it were the first.
        if (!role) {
            std::fprintf(stderr, "orvella: %s; running on its own\n", role.error().c_str());
        }
    } else {
        std::fprintf(stderr, "orvella: %s; running on its own\n", path.error().c_str());
    }

    app::ProcessEntry entry;
    // This launch's own callback URLs are dispatched here, since no other process took them.
    for (const std::string &url : urls) {
        URLEventDispatcher::shared()->dispatchURL(url);
    }
    platform::RunLoop &loop = platform::RunLoop::main();
    std::function<void()> quit;
    if (signals >= 0) {
        // Several pending signals are drained together and cause one quit call. The call does
        // nothing while quit is empty.
        auto source = loop.addFdSource(signals, platform::RunLoop::kReadable, [&](uint32_t) {
            signalfd_siginfo info;
            while (::read(signals, &info, sizeof info) == sizeof info) {
            }
            if (quit) {
                quit();
            }
        });
        // Failing to watch the signalfd is only reported, and the run goes on.
        if (!source) {
            std::fprintf(stderr, "orvella: %s\n", source.error().c_str());
        }
    }
    if (desktop) {
#ifdef ORVELLA_DESKTOP
        ui::DesktopHooks hooks;
        // Both lambdas hold hooks by reference and check its members, which can be empty, before
        // calling them.
        handleRequest = [&hooks](const std::string &request) {
            if (hooks.requests) {
                hooks.requests(request);
            }
        };
        quit = [&hooks] {
            if (hooks.quit) {
                hooks.quit();
            }
        };
        // This launch's own requests go straight to the desktop application rather than through
        // handleRequest.
        const int status = ui::runDesktopApplication(argv[0], requests, hooks);
        // Cleared before hooks goes out of scope, because the hand-over callback and the signal
        // source still reach these functions.
        handleRequest = nullptr;
        quit = nullptr;
        return status;
#endif
    }
    {
        // The terminal path, also taken whenever desktop is false.
        app::TerminalPlayer player(*engine::PlaybackHost::shared(), *DoubanClient::shared(),
                                   LastFMBridge::shared(), platform::Keychain::shared(),
                                   platform::Preferences::standard(), STDIN_FILENO, stdout);
        // The terminal has no window to show or toggle.
        app::PlaybackActions actions(*engine::PlaybackHost::shared(), *DoubanClient::shared());
        // Only play-pause, next and like act here, so toggle-window and reopen are ignored.
        handleRequest = [&actions](const std::string &request) {
            if (request == "play-pause") {
                actions.playPause();
            } else if (request == "next") {
                actions.next();
            } else if (request == "like") {
                actions.likeToggle();
            }
        };
        quit = [&player] { player.quit(); };
        player.start();
        // This launch's own requests run after the player starts and before the loop does.
        for (const std::string &request : requests) {
            handleRequest(request);
        }
        loop.run();
        // Cleared while player and actions still exist, before the block ends and destroys them.
        handleRequest = nullptr;
        quit = nullptr;
        // Called after the loop returns, while the player is still alive.
        app::ProcessEntry::applicationWillTerminate();
    }
    return 0;
}
