#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "Form.h"
#include "Station.h"
#include "integrations/lastfm/CoreLastFMEngine.h"
#include "platform/KeyValueJson.h"
#include "support/StalledSecretService.h"
#include "support/TemporaryFolder.h"

// The orvella program driven through a pipe against the station, as a script would drive it.
namespace {

using namespace std::chrono_literals;

// How the player's input and output are connected.
enum class Connection { Pipes, Terminal };

// The player in a child process with its own configuration, data and cache folders, and the
// given variables set.
class PlayerProcess {
public:
    explicit PlayerProcess(const std::filesystem::path &home,
                           std::vector<std::string> arguments = {"--headless"},
                           const std::map<std::string, std::string> &environment = {},
                           Connection connection = Connection::Pipes) {
        // Everything the child needs is made here: after a fork of this threaded process the
        // child may only exec, or it can hang on a lock another thread held (the allocator's).
        std::map<std::string, std::string> variables;
        for (char **entry = environ; *entry; ++entry) {
            const std::string_view text = *entry;
            const size_t equals = text.find('=');
            if (equals != std::string_view::npos) {
                variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
            }
        }
        variables["XDG_CONFIG_HOME"] = home / "config";
        variables["XDG_DATA_HOME"] = home / "data";
        variables["XDG_CACHE_HOME"] = home / "cache";
        // A runtime folder of its own for the single-instance socket, and the session's sound
        // server, which the library would otherwise look for in that folder.
        if (!variables.count("PULSE_SERVER") && variables.count("XDG_RUNTIME_DIR")) {
            variables["PULSE_SERVER"] = "unix:" + variables["XDG_RUNTIME_DIR"] + "/pulse/native";
        }
        variables["XDG_RUNTIME_DIR"] = home / "runtime";
        // No browser to open: pages are followed by the test.
        variables["PATH"] = home / "bin";
        for (const auto &[name, value] : environment) {
            variables[name] = value;
        }
        std::vector<std::string> entries;
        for (const auto &[name, value] : variables) {
            entries.push_back(name + "=" + value);
        }
        std::vector<char *> envp;
        for (std::string &entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::vector<char *> argv{const_cast<char *>(ORVELLA_PLAYER)};
        for (std::string &argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        int input[2] = {-1, -1}, output[2] = {-1, -1};
        if (connection == Connection::Terminal) {
            // An 80 × 24 terminal, as a user's would be.
            winsize size{24, 80, 0, 0};
            pid_ = forkpty(&input[1], nullptr, nullptr, &size);
            output[0] = dup(input[1]);
        } else if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        } else {
            pid_ = fork();
        }
        if (pid_ == 0) {
            if (connection == Connection::Pipes) {
                dup2(input[0], STDIN_FILENO);
                dup2(output[1], STDOUT_FILENO);
            }
            execve(ORVELLA_PLAYER, argv.data(), envp.data());
            _exit(127);
        }
        if (connection == Connection::Pipes) {
            close(input[0]);
            close(output[1]);
        }
        in_ = input[1];
        out_ = output[0];
    }
    ~PlayerProcess() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(in_);
        close(out_);
    }

    void send(const std::string &line) { type(line + "\n"); }
    // Writes text as it stands, in one write.
    void type(const std::string &text) {
        ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Everything the player writes in the next `duration`, as written.
    std::string readFor(std::chrono::milliseconds duration) {
        const size_t from = all_.size() + partial_.size();
        waitForLine([](const std::string &) { return false; }, duration);
        return (all_ + partial_).substr(from);
    }
    // Reads output until a line matches; that line, or "" after the limit or the end.
    std::string waitForLine(const std::function<bool(const std::string &)> &matches,
                            std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (!unread_.empty()) {
                const std::string line = unread_.front();
                unread_.erase(unread_.begin());
                if (matches(line)) {
                    return line;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return "";
            }
            char buffer[4096];
            const ssize_t count = read(out_, buffer, sizeof buffer);
            if (count <= 0) {
                return "";
            }
            partial_.append(buffer, static_cast<size_t>(count));
            for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                unread_.push_back(partial_.substr(0, end));
                all_ += partial_.substr(0, end + 1);
                partial_.erase(0, end + 1);
            }
        }
    }
    // Waits for the process to end; its exit status, or -1 when it did not exit by itself.
    int wait(std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    pid_t pid() const { return pid_; }
    const std::string &output() const { return all_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string partial_;
    std::vector<std::string> unread_;
    std::string all_;
};

class TerminalPlayerTest : public ::testing::Test {
protected:
    // A station whose songs last `seconds`, every service host pointed at it.
    // The radio service itself at radioService when it is given.
    void start(int seconds, const std::string &radioService = "") {
        station::StationOptions options;
        options.songSeconds = seconds;
        station_ = std::make_unique<station::Station>(options);
        ASSERT_EQ(station_->start(), "");
        const std::string url = station_->baseUrl();
        std::filesystem::create_directories(folder_ / "config/orvella");
        std::filesystem::create_directories(folder_ / "data/Orvella");
        std::filesystem::create_directories(folder_ / "runtime");
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
        std::string preferences = "{";
        for (const char *key : {"RadioServiceURL", "MusicSiteURL", "ProductWebURL", "SongInfoURL",
                                "LyricsServerURL", "LastFMWebURL", "LastFMAPIURL"}) {
            const bool own = radioService.empty() || std::string_view(key) != "RadioServiceURL";
            preferences += std::string(preferences.size() > 1 ? ", " : "") + "\"" + key + "\": \"" +
                           (own ? url : radioService) + "\"";
        }
        TemporaryFolder::write(folder_ / "config/orvella/preferences.json", preferences + "}");
        // The station's catalog, so that its two channels are in the menu; stamped newer than the
        // catalog that comes with the program, which would replace it otherwise.
        std::string catalog = station_->radio().channelsFile().body;
        const std::string stamp = std::to_string(station_->library().catalogTimestamp());
        catalog.replace(catalog.find(stamp), stamp.size(), "4000000000");
        TemporaryFolder::write(folder_ / "data/Orvella/channels.json", catalog);
    }
    void TearDown() override {
        if (station_) {
            station_->stop();
        }
    }

    // Reports in the order they reached the station.
    std::vector<station::FormFields> reports() const {
        std::vector<station::FormFields> reports;
        for (const station::RecordedRequest &request : station_->requests()) {
            if (request.path == "/j/mine/playlist") {
                reports.push_back(
                    station::parseForm(request.query).value_or(station::FormFields{}));
            }
        }
        return reports;
    }
    bool waitForReport(const std::string &type, const std::string &sid,
                       std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto &report : reports()) {
                if (report["type"] == type && report["sid"] == sid) {
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    size_t temporaryAudioFiles() const {
        size_t count = 0;
        std::error_code error;
        for (const auto &entry :
             std::filesystem::recursive_directory_iterator(folder_ / "cache", error)) {
            count += entry.path().filename().string().starts_with("orvella-");
        }
        return count;
    }

    // The callback URL the station's authorization page sends the browser to.
    std::string followAuthorizationPage() const {
        httplib::Client browser(station_->baseUrl());
        auto page = browser.Get(std::string("/api/auth/?api_key=") + CoreLastFMEngine::kAPIKey +
                                "&cb=" + CoreLastFMEngine::kCallbackURL);
        return page && page->status == 302 ? page->get_header_value("Location") : "";
    }
    // Sets one number in the preferences file of a player that is not running.
    void setPreference(const std::string &key, int64_t value) {
        const std::filesystem::path path = folder_ / "config/orvella/preferences.json";
        auto values = platform::decodeKeyValueJson(TemporaryFolder::read(path));
        ASSERT_TRUE(values) << values.error();
        platform::PreferenceValues changed = std::move(values).value();
        changed[key] = value;
        auto text = platform::encodeKeyValueJson(changed);
        ASSERT_TRUE(text) << text.error();
        TemporaryFolder::write(path, text.value());
    }

    TemporaryFolder folder_;
    std::unique_ptr<station::Station> station_;
};

// The number of a "Playing: Tone N ..." line; 0 for any other line.
int toneOf(const std::string &line) {
    constexpr std::string_view kPrefix = "Playing: Tone ";
    if (!line.starts_with(kPrefix)) {
        return 0;
    }
    const char *end = line.data() + line.size();
    int tone = 0;
    const auto [next, error] = std::from_chars(line.data() + kPrefix.size(), end, tone);
    return error == std::errc() && next != end && *next == ' ' ? tone : 0;
}

bool isPlaying(const std::string &line) {
    return toneOf(line) != 0;
}

std::function<bool(const std::string &)> startsWith(std::string prefix) {
    return
        [prefix = std::move(prefix)](const std::string &line) { return line.starts_with(prefix); };
}

// A numbered line of the channel list: "  12. name", or "> 12. name" for the current channel.
std::function<bool(const std::string &)> catalogEntry(std::string name) {
    return [entry = ". " + std::move(name)](const std::string &line) {
        const size_t number = line.find_first_not_of("> ");
        const size_t dot = line.find_first_not_of("0123456789", number);
        return number != std::string::npos && dot != number && dot != std::string::npos &&
               line.compare(dot, entry.size(), entry) == 0;
    };
}

TEST_F(TerminalPlayerTest, PipedCommandsReachTheServiceAndQuitLeavesTheStateSaved) {
    start(20);
    PlayerProcess player(folder_.path());
    const int first = toneOf(player.waitForLine(isPlaying));
    ASSERT_EQ(first, 1) << player.output();

    player.send("n");
    ASSERT_EQ(toneOf(player.waitForLine(isPlaying)), 2) << player.output();
    EXPECT_TRUE(waitForReport("s", "1001"));

    player.send("l");
    ASSERT_NE(player.waitForLine(startsWith("Liked")), "");
    EXPECT_TRUE(waitForReport("r", "1002"));

    player.send("t");
    ASSERT_EQ(toneOf(player.waitForLine(isPlaying)), 3) << player.output();
    EXPECT_TRUE(waitForReport("b", "1002"));
    EXPECT_TRUE(waitForReport("s", "1002"));

    player.send("c");
    const std::string entry = player.waitForLine(catalogEntry("Tones B"));
    ASSERT_NE(entry, "") << player.output();
    player.send(entry.substr(0, entry.find('.')));
    const int changed = toneOf(player.waitForLine(isPlaying));
    EXPECT_GE(changed, 7) << player.output();
    EXPECT_EQ(reports().back()["channel"], "102");

    player.send("+");
    player.send("q");
    EXPECT_EQ(player.wait(), 0) << player.output();
    EXPECT_EQ(temporaryAudioFiles(), 0u);

    std::ifstream file(folder_ / "config/orvella/preferences.json");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    auto values = platform::decodeKeyValueJson(text);
    ASSERT_TRUE(values) << text;
    for (const char *key : {"Channel", "BitRate", "Volume"}) {
        EXPECT_TRUE(values.value().count(key)) << key << " missing from " << text;
    }
}

// Without a display a plain orvella is the terminal player; later launches hand their requests
// to it and leave with status 0.
TEST_F(TerminalPlayerTest, WithoutADisplayLaterLaunchesHandTheirRequestsToTheTerminalPlayer) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    start(20);
    PlayerProcess player(folder_.path(), {});
    ASSERT_EQ(toneOf(player.waitForLine(isPlaying)), 1) << player.output();

    PlayerProcess next(folder_.path(), {"--next"});
    EXPECT_EQ(next.wait(), 0);
    ASSERT_EQ(toneOf(player.waitForLine(isPlaying)), 2) << player.output();
    EXPECT_TRUE(waitForReport("s", "1001"));

    // A plain launch asks the running one to show itself, which a terminal cannot.
    PlayerProcess plain(folder_.path(), {});
    EXPECT_EQ(plain.wait(), 0);
    PlayerProcess unknown(folder_.path(), {"--louder"});
    EXPECT_EQ(unknown.wait(), 2);

    player.send("q");
    EXPECT_EQ(player.wait(), 0) << player.output();
}

// The channel of the newest playlist request, once it is `channel`.
bool waitForChannel(const std::function<std::vector<station::FormFields>()> &reports,
                    const std::string &channel) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto all = reports();
        if (!all.empty() && all.back().count("channel") && all.back().at("channel") == channel) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::function<bool(const std::string &)> equals(std::string text) {
    return [text = std::move(text)](const std::string &line) { return line == text; };
}

TEST_F(TerminalPlayerTest, AChannelIsChosenByItsNumberOnTheSameLineOrTheNext) {
    start(20);
    PlayerProcess player(folder_.path());
    ASSERT_NE(player.waitForLine(isPlaying), "") << player.output();
    const auto reports = [this] { return this->reports(); };

    player.send("c 30");
    ASSERT_NE(player.waitForLine(equals("Channel: Tones B")), "") << player.output();
    EXPECT_TRUE(waitForChannel(reports, "102"));
    player.type("c\n29\n");
    ASSERT_NE(player.waitForLine(equals("Channel: Tones A")), "") << player.output();
    EXPECT_TRUE(waitForChannel(reports, "101"));

    // The list: the personal channels first, each category's name over its channels, the
    // current channel marked.
    player.send("c");
    EXPECT_EQ(player.waitForLine([](const std::string &line) { return !isPlaying(line); }),
              "私人兆赫");
    ASSERT_NE(player.waitForLine(equals("Station")), "") << player.output();
    EXPECT_EQ(player.waitForLine([](const std::string &) { return true; }), "> 29. Tones A");
    EXPECT_EQ(player.waitForLine([](const std::string &) { return true; }), "  30. Tones B");
    player.send("none");
    player.send("q");
    EXPECT_EQ(player.wait(), 0) << player.output();
}

TEST_F(TerminalPlayerTest, TwoQuickChannelChangesPlayTheSecondWithoutAFailure) {
    start(20);
    PlayerProcess player(folder_.path());
    ASSERT_NE(player.waitForLine(isPlaying), "") << player.output();
    player.send("c");
    const std::string tonesA = player.waitForLine(catalogEntry("Tones A"));
    const std::string tonesB = player.waitForLine(catalogEntry("Tones B"));
    ASSERT_NE(tonesB, "") << player.output();
    player.send(tonesA.substr(0, tonesA.find('.')));
    ASSERT_NE(player.waitForLine(isPlaying), "") << player.output();
    station_->clearRequests();

    // Both changes in one write: the first one's answer arrives after the second change.
    player.send("c\n" + tonesA.substr(0, tonesA.find('.')) + "\nc\n" +
                tonesB.substr(0, tonesB.find('.')));
    EXPECT_GE(toneOf(player.waitForLine(isPlaying)), 7) << player.output();
    player.waitForLine([](const std::string &) { return false; }, 1s);
    EXPECT_EQ(player.output().find("press p to ask again"), std::string::npos) << player.output();
    // The first change's request may have been cancelled before it left.
    size_t asked = 0;
    for (auto &report : reports()) {
        asked += report["type"] == "n" && report["channel"] == "102";
    }
    EXPECT_EQ(asked, 1u);
    player.send("q");
    EXPECT_EQ(player.wait(), 0) << player.output();
}

// What the status line shows last in a stretch of terminal output.
std::string lastStatus(const std::string &screen) {
    const size_t at = screen.rfind("\r\033[K");
    return at == std::string::npos ? "" : screen.substr(at + 4);
}

TEST_F(TerminalPlayerTest, OnATerminalTheChannelPromptKeepsTheTypedDigitsOverProgressTicks) {
    start(20);
    PlayerProcess player(folder_.path(), {"--headless"}, {}, Connection::Terminal);
    const auto contains = [](std::string text) {
        return [text](const std::string &line) { return line.find(text) != std::string::npos; };
    };
    ASSERT_NE(player.waitForLine(contains("Playing: Tone ")), "") << player.output();
    const std::string prompt = "Channel number, then Enter (Esc cancels): ";

    player.type("c");
    player.type("29");
    // Two progress ticks come and go; the digits stay readable after them.
    EXPECT_EQ(lastStatus(player.readFor(2500ms)), prompt + "29");
    player.type("\x7f");
    EXPECT_EQ(lastStatus(player.readFor(300ms)), prompt + "2");
    player.type("9\r");
    ASSERT_NE(player.waitForLine(contains("Channel: Tones A")), "") << player.output();
    EXPECT_TRUE(waitForChannel([this] { return reports(); }, "101"));

    // Escape closes the prompt; the status line shows the time again.
    player.type("c5\x1b");
    const std::string status = lastStatus(player.readFor(1500ms));
    EXPECT_NE(status.find(" / 0:20"), std::string::npos) << status;
    player.type("q");
    EXPECT_EQ(player.wait(), 0) << player.output();
}

// A port nothing listens on: connections to it are refused.
std::string refusingAddress() {
    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    return "http://127.0.0.1:" + std::to_string(port);
}

TEST_F(TerminalPlayerTest, WithoutMusicItSaysWhy) {
    struct Case {
        const char *name;
        std::string radioService;  // the station's own when empty
        station::FaultRule fault;
        const char *said;
    };
    const Case cases[] = {
        {"refused connection", refusingAddress(), {}, "The radio service could not be reached ("},
        {"HTTP error",
         "",
         {.path = "/j/mine/playlist", .status = 500},
         "The radio service answered with HTTP status 500; press p to ask again"},
        {"error text",
         "",
         {.path = "/j/mine/playlist", .body = R"({"r":1,"err":"too busy"})"},
         "The radio service said: too busy; press p to ask again"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(20, c.radioService);
        station_->setFaults({c.fault});
        PlayerProcess player(folder_.path());
        const std::string line = player.waitForLine(startsWith("The radio service"));
        EXPECT_TRUE(line.starts_with(c.said)) << player.output();
        EXPECT_TRUE(line.ends_with("; press p to ask again")) << line;
        player.send("q");
        EXPECT_EQ(player.wait(), 0) << player.output();
        station_->stop();
    }
}

TEST_F(TerminalPlayerTest, ATerminationSignalQuitsCleanly) {
    start(20);
    PlayerProcess player(folder_.path());
    ASSERT_NE(player.waitForLine(isPlaying), "") << player.output();
    ASSERT_EQ(kill(player.pid(), SIGTERM), 0);
    EXPECT_EQ(player.wait(), 0) << player.output();
    EXPECT_EQ(temporaryAudioFiles(), 0u);
}

TEST_F(TerminalPlayerTest, ConnectedToLastFMItScrobblesASongThatEnds) {
    start(2);
    PlayerProcess player(folder_.path());
    ASSERT_NE(player.waitForLine(isPlaying), "") << player.output();
    player.send("a");
    ASSERT_NE(player.waitForLine(startsWith("Connecting Last.fm")), "") << player.output();

    // The user allows Orvella on the page; the browser hands the callback to a second orvella,
    // which passes it to the running one and leaves.
    httplib::Client browser(station_->baseUrl());
    auto page = browser.Get(std::string("/api/auth/?api_key=") + CoreLastFMEngine::kAPIKey +
                            "&cb=" + CoreLastFMEngine::kCallbackURL);
    ASSERT_TRUE(page && page->status == 302);
    PlayerProcess second(folder_.path(), {page->get_header_value("Location")});
    EXPECT_EQ(second.wait(), 0) << second.output();
    ASSERT_NE(player.waitForLine(startsWith("Last.fm connected")), "") << player.output();

    const std::string scrobbled = toneOf(player.waitForLine(isPlaying)) ? "" : "no next song";
    ASSERT_EQ(scrobbled, "") << player.output();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (station_->lastFm().scrobbles().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const auto scrobbles = station_->lastFm().scrobbles();
    ASSERT_FALSE(scrobbles.empty()) << player.output();
    EXPECT_TRUE(scrobbles.front().track.starts_with("Tone ")) << scrobbles.front().track;
    EXPECT_FALSE(scrobbles.front().sessionKey.empty());
    player.send("q");
    EXPECT_EQ(player.wait(), 0) << player.output();
}

// A keyring that never answers must hold up neither the launch nor the quitting: the songs play
// and the keychain's calls wait on their own thread.
TEST_F(TerminalPlayerTest, AKeyringThatDoesNotAnswerHoldsNothingUp) {
    testsupport::StalledSecretService keyring;
    ASSERT_EQ(keyring.error(), "");
    start(20);
    PlayerProcess player(folder_.path(), {"--headless"},
                         {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
    ASSERT_NE(player.waitForLine(isPlaying, 8s), "") << player.output();
    player.send("q");
    EXPECT_EQ(player.wait(), 0) << player.output();
}

TEST_F(TerminalPlayerTest, PasswordsInAPlainFileAreSaidOnce) {
    start(20);
    PlayerProcess player(folder_.path(), {"--headless"},
                         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    const std::string said = player.waitForLine(startsWith("Passwords are kept unencrypted in "));
    ASSERT_NE(said, "") << player.output();
    EXPECT_NE(said.find(folder_ / "data/Orvella/keychain.json"), std::string::npos) << said;
    ASSERT_NE(player.waitForLine(isPlaying), "") << player.output();
    player.send("q");
    EXPECT_EQ(player.wait(), 0) << player.output();
    const std::string &output = player.output();
    EXPECT_EQ(output.find("Passwords are kept"), output.rfind("Passwords are kept")) << output;
}

// The browser's callback may start a fresh Orvella after the one that asked has quit: within the
// hour it connects, later it is refused and the player says so.
TEST_F(TerminalPlayerTest, LastFMCallbackReachesAFreshProcessWithinTheHour) {
    start(20);
    struct Case {
        const char *what;
        int64_t age;  // seconds between asking and the callback's arrival; 0: as it happened
        const char *said;
    };
    const Case cases[] = {
        {"after more than an hour", CoreLastFMEngine::kAuthorizationLifetimeSeconds + 60,
         "Last.fm was not connected"},
        {"at once", 0, "Last.fm connected"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            PlayerProcess asking(folder_.path());
            ASSERT_NE(asking.waitForLine(isPlaying), "") << asking.output();
            asking.send("a");
            ASSERT_NE(asking.waitForLine(startsWith("Connecting Last.fm")), "") << asking.output();
            asking.send("q");
            ASSERT_EQ(asking.wait(), 0) << asking.output();
        }
        if (c.age > 0) {
            const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
            setPreference(CoreLastFMEngine::kAuthorizationStartedKey, now - c.age);
        }
        const std::string callback = followAuthorizationPage();
        ASSERT_NE(callback, "");
        PlayerProcess fresh(folder_.path(), {callback});
        EXPECT_NE(fresh.waitForLine(startsWith(c.said)), "") << fresh.output();
        fresh.send("q");
        EXPECT_EQ(fresh.wait(), 0) << fresh.output();
    }
}

}  // namespace
