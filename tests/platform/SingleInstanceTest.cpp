/*
 * Tests SingleInstance, which lets one process own a Unix socket as primary and lets later
 * processes hand their lines to it as secondaries. The probe is spawned as a process of its own so
 * its exit code shows which role it took, while raw socket clients send bytes a real secondary
 * never would. The fixture starts a primary at a socket in a private temporary folder and collects
 * the lines it receives. It pumps the main loop with runMainUntil and runMainFor so the primary's
 * socket callbacks run. Also covered: taking over a socket left by a killed process, the per-line
 * length limit, a silent peer, and the default socket path.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MainLoop.h"
#include "support/TemporaryFolder.h"

extern char **environ;

namespace {

using platform::SingleInstance;
using Role = SingleInstance::Role;
using testsupport::runMainFor;
using testsupport::runMainUntil;

constexpr int kSecondary = 10;
constexpr int kPrimary = 11;

// Runs the probe to its end; its exit status, or -signal when a signal ended it.
int runProbe(const std::string &socket, const std::string &mode,
             const std::vector<std::string> &lines = {}) {
    // The probe's path comes from a build-time macro; the socket, the mode and the lines follow as
    // its arguments.
    std::vector<std::string> arguments = {ORVELLA_SINGLE_INSTANCE_PROBE, socket, mode};
    arguments.insert(arguments.end(), lines.begin(), lines.end());
    std::vector<char *> argv;
    for (auto &argument : arguments) {
        // argv points into the strings of arguments, which outlive posix_spawn, and the list ends
        // in nullptr as execve requires.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        // -1000 lies outside both exit codes and negated signal numbers, so a failed spawn cannot
        // pass for a result.
        return -1000;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by SIGKILL gives -9, which the crash test compares with -SIGKILL.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A raw client of the socket, for peers no Orvella would be.
int connectTo(const std::string &path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path's last byte keeps the zero from value-initialisation, so an over-long path is cut
    // but still terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool closedByPeer(int fd) {
    char byte;
    // recv returning 0 means the peer closed; MSG_DONTWAIT makes an open but quiet connection
    // return -1 at once instead of blocking.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // Becomes the primary at socketPath_, collecting lines.
    std::unique_ptr<SingleInstance> startPrimary() {
        auto instance = std::make_unique<SingleInstance>(socketPath_);
        auto role =
            instance->start({}, [this](const std::string &line) { lines_.push_back(line); });
        EXPECT_TRUE(role.ok()) << (role.ok() ? "" : role.error());
        EXPECT_TRUE(role.ok() && role.value() == Role::Primary);
        return instance;
    }

    bool waitForLines(size_t count) {
        // The primary handles connections only while the main loop runs, so waiting has to pump
        // it; five seconds bounds a stuck test.
        return runMainUntil([&] { return lines_.size() >= count; }, std::chrono::seconds(5));
    }

    TemporaryFolder folder_;
    const std::string socketPath_ = folder_ / "orvella.socket";
    std::vector<std::string> lines_;
};

TEST_F(SingleInstanceTest, SecondProcessHandsItsLinesToThePrimaryAndExits) {
    auto primary = startPrimary();
    // The socket must be accessible to its owner only.
    EXPECT_EQ(TemporaryFolder::mode(socketPath_), 0600u);

    EXPECT_EQ(runProbe(socketPath_, "send", {"ovauthcb://lastfm?token=abc", "play-pause"}),
              kSecondary);
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(lines_, (std::vector<std::string>{"ovauthcb://lastfm?token=abc", "play-pause"}));

    // A process that has nothing to hand over still finds the primary.
    EXPECT_EQ(runProbe(socketPath_, "send"), kSecondary);

    // Once the primary is gone, the next process takes its place.
    primary.reset();
    // Destroying the primary removes its socket file, so the next process binds fresh and becomes
    // primary.
    EXPECT_FALSE(std::filesystem::exists(socketPath_));
    EXPECT_EQ(runProbe(socketPath_, "send", {"x"}), kPrimary);
}

TEST_F(SingleInstanceTest, SocketOfACrashedRunIsTakenOver) {
    // The probe kills itself as primary with SIGKILL, so it runs no cleanup and its socket file
    // stays behind.
    EXPECT_EQ(runProbe(socketPath_, "crash"), -SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(socketPath_));

    auto primary = startPrimary();
    EXPECT_EQ(runProbe(socketPath_, "send", {"after the crash"}), kSecondary);
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lines_, std::vector<std::string>{"after the crash"});
}

TEST_F(SingleInstanceTest, OverLongLineClosesItsConnectionAndThePrimaryKeepsServing) {
    auto primary = startPrimary();
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;  // what arrives
        bool closed;
    };
    // longest is exactly kMaxLineBytes long: a line of that length passes, one byte more closes
    // the connection, and data past the limit with no newline closes it too.
    const std::string longest(SingleInstance::kMaxLineBytes, 'a');
    const Case cases[] = {
        {longest + "\n", {longest}, false},
        {"first\n" + longest + "a\nnever\n", {"first"}, true},  // the line before it counts
        {longest + "aaaa", {}, true},                           // no newline in sight
    };
    for (const Case &c : cases) {
        lines_.clear();
        int fd = connectTo(socketPath_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        if (c.closed) {
            EXPECT_TRUE(runMainUntil([&] { return closedByPeer(fd); }, std::chrono::seconds(5)));
        } else {
            ASSERT_TRUE(waitForLines(c.lines.size()));
            // After the line arrives the loop runs 50 ms more, so a late close would still be
            // noticed.
            runMainFor(std::chrono::milliseconds(50));
            EXPECT_FALSE(closedByPeer(fd));
        }
        EXPECT_EQ(lines_, c.lines);
        ::close(fd);
    }
    lines_.clear();
    // After three raw connections, two of them closed by the primary, an ordinary secondary must
    // still be served.
    EXPECT_EQ(runProbe(socketPath_, "send", {"still served"}), kSecondary);
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lines_, std::vector<std::string>{"still served"});
}

TEST_F(SingleInstanceTest, PeerThatNeverWritesHoldsUpNobody) {
    auto primary = startPrimary();
    int silent = connectTo(socketPath_);
    ASSERT_GE(silent, 0);
    // Half a line, then silence.
    ASSERT_EQ(::send(silent, "ovauthcb://", 11, MSG_NOSIGNAL), 11);
    runMainFor(std::chrono::milliseconds(50));

    EXPECT_EQ(runProbe(socketPath_, "send", {"ovauthcb://lastfm?token=t"}), kSecondary);
    ASSERT_TRUE(waitForLines(1));
    EXPECT_EQ(lines_, std::vector<std::string>{"ovauthcb://lastfm?token=t"});
    // The silent peer's connection stays open, yet it did not hold up the other secondary.
    EXPECT_FALSE(closedByPeer(silent));
    ::close(silent);
}

TEST_F(SingleInstanceTest, SecondaryRefusesLinesItCannotHandOver) {
    auto primary = startPrimary();
    for (const std::string &line :
         {std::string(SingleInstance::kMaxLineBytes + 1, 'a'), std::string("two\nlines")}) {
        SingleInstance secondary(socketPath_);
        // Each start pairs an acceptable line with a bad one; the whole start must fail, and not
        // even "fine" may reach the primary.
        auto role = secondary.start({"fine", line}, [](const std::string &) {});
        EXPECT_FALSE(role.ok());
    }
    // 100 ms of loop time gives any delivered line a chance to arrive before checking that none
    // did.
    runMainFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(lines_.empty());
}

TEST(SingleInstancePath, RuntimeFolderOrAPrivateFolderOfTheUser) {
    TemporaryFolder runtime;
    TemporaryFolder temporary;
    // The fallback is a folder inside TMPDIR named with the effective user id.
    const std::string fallback = temporary / ("orvella-" + std::to_string(::geteuid()));
    ScopedEnvironment tmpdir("TMPDIR", temporary.path().c_str());
    {
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
        EXPECT_EQ(SingleInstance::defaultSocketPath().value(), runtime / "orvella.socket");
    }
    // Unset, empty, relative and non-existent runtime folders all fall back, and the fallback
    // folder must end up with mode 0700.
    for (const char *missing :
         {static_cast<const char *>(nullptr), "", "relative/dir", "/nonexistent/runtime"}) {
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", missing);
        auto path = SingleInstance::defaultSocketPath();
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(path.value(), fallback + "/orvella.socket");
        EXPECT_EQ(TemporaryFolder::mode(fallback), 0700u);
    }

    // Someone made it open to others: refused rather than trusted.
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", nullptr);
    ::chmod(fallback.c_str(), 0777);
    // A fallback folder open to other users must be refused.
    EXPECT_FALSE(SingleInstance::defaultSocketPath().ok());
    ::rmdir(fallback.c_str());
    ASSERT_EQ(::symlink(runtime.path().c_str(), fallback.c_str()), 0);
    // A symlink in place of the fallback folder is refused too, even though it points at a real
    // folder.
    EXPECT_FALSE(SingleInstance::defaultSocketPath().ok());
}

}  // namespace
