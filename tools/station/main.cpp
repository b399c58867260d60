// orvella-station: the local radio station as a program, for the demo and for tools that run the
// player against it from outside.

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "Station.h"

namespace {

// Printed by --help, and after the error message for any bad argument.
constexpr const char *kUsage =
    "usage: orvella-station [--demo] [--port N] [--song-seconds S] [--cache DIR]\n"
    "Serves the radio, catalog, lyrics and Last.fm endpoints on 127.0.0.1, prints the base URL\n"
    "on the first line of standard output and runs until interrupted.\n";

// True only when the whole text parses into T. A trailing "x" in "8080x" fails because end stops
// short, and "70000" fails for a uint16_t port with result_out_of_range.
template <typename T>
bool number(std::string_view text, T &value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char **argv) {
    station::StationOptions options;
    // An option consumes its value only when that value is valid; otherwise it falls through to
    // the error branch and the program exits with 2.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--port" && hasValue && number(argv[i + 1], options.port)) {
            ++i;
        } else if (arg == "--song-seconds" && hasValue &&
                   number(argv[i + 1], options.songSeconds) && options.songSeconds > 0) {
            ++i;
        } else if (arg == "--cache" && hasValue) {
            options.cacheDir = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "orvella-station: bad argument \"" << arg << "\"\n" << kUsage;
            return 2;
        }
    }

    // Blocked before any thread starts, so that every thread inherits the mask and the signals
    // arrive only at sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocking SIGINT and SIGTERM before any thread starts means every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    station::Station station(options);
    if (std::string error = station.start(); !error.empty()) {
        std::cerr << "orvella-station: " << error << "\n";
        return 1;
    }
    // std::endl flushes, so a parent process reading standard output gets the URL at once; all the
    // other messages go to standard error.
    std::cout << station.baseUrl() << std::endl;
    for (const station::Account &account : station.radio().accounts()) {
        std::cerr << "orvella-station: account " << account.email << " password "
                  << account.password << "\n";
    }
    std::cerr << "orvella-station: captcha solutions at " << station.baseUrl()
              << "/__station/state\n";

    int received = 0;
    // Returns once SIGINT or SIGTERM is pending; since every thread blocks them, none is delivered
    // elsewhere.
    sigwait(&signals, &received);
    // Stop explicitly so that pauses end and the server thread is joined before the Station is
    // destroyed.
    station.stop();
    return 0;
}
