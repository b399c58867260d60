/*
 * Checks that the LIRC remote monitor connects to lircd's Unix socket while enabled and while this
 * program is the player in front, turns the button lines lircd writes into the program's button
 * codes, and reconnects when lircd restarts or first appears. FakeLircd listens on a socket in a
 * temporary folder and writes lines to the first client it accepted. The tests pump events until
 * both sides see the connection. One test runs an Xvfb server and a process named like another
 * player to move the front away and back.
 */
#include "integrations/desktop/LircRemoteMonitor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NamedProcess.h"
#include "TestXClient.h"
#include "XvfbServer.h"
#include "integrations/desktop/FrontApplicationTracker.h"
#include "integrations/desktop/XcbConnection.h"
#include "support/TemporaryFolder.h"

namespace {

using desktop::LircRemoteMonitor;
using namespace std::chrono_literals;

struct Heard {
    uint32_t code;
    bool pressed;
    bool repeat;
    bool operator==(const Heard &) const = default;
};

// lircd as far as its clients see it: a listening Unix socket that writes a line per button.
class FakeLircd {
public:
    // Listening starts in the constructor, so a monitor built afterwards can connect at once.
    explicit FakeLircd(std::string path) : path_(std::move(path)) { listen(); }
    ~FakeLircd() {
        hangUp();
        if (listener_ >= 0) {
            ::close(listener_);
            ::unlink(path_.c_str());
        }
    }

    void listen() {
        // Non-blocking, so accept4 in accepted() returns -1 at once when no client waits, which
        // lets the tests poll it.
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ::unlink(path_.c_str());
        // bind fails on an existing path, hence the unlink of any leftover socket first; on
        // failure listener_ is -1 and accepted() never succeeds.
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 4) != 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }
    // Whether a client has connected (taking it as the one to write to).
    bool accepted() {
        // The first accepted client is kept until hangUp, so later calls only report it.
        if (client_ < 0) {
            client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return client_ >= 0;
    }
    // Whether the client has gone (its end read as closed).
    bool clientGone() {
        char byte;
        // recv returns 0 only when the peer has closed its end; with MSG_DONTWAIT an open, quiet
        // socket gives -1 instead.
        return client_ >= 0 && ::recv(client_, &byte, 1, MSG_DONTWAIT) == 0;
    }
    bool send(const std::string &text) {
        // MSG_NOSIGNAL turns a write to a departed client into an error return instead of SIGPIPE.
        return client_ >= 0 && ::send(client_, text.data(), text.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(text.size());
    }
    // Closing the client end is how lircd going away looks to the monitor; the listener stays
    // open, so the monitor can connect again.
    void hangUp() {
        if (client_ >= 0) {
            ::close(client_);
            client_ = -1;
        }
    }

private:
    std::string path_;
    int listener_ = -1;
    int client_ = -1;
};

class LircRemoteMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        monitor_.setKeyActionCallback([this](uint32_t code, bool pressed, bool repeat) {
            heard_.push_back({code, pressed, repeat});
        });
    }

    bool connect() {
        return runEventsUntil([&] { return lircd_.accepted() && monitor_.isConnected(); }, 2s);
    }

    TemporaryFolder folder_;
    const std::string socketPath_ = folder_ / "lircd";
    // Built after socketPath_ and before monitor_, so the socket listens before the monitor
    // exists.
    FakeLircd lircd_{socketPath_};
    desktop::FrontApplicationTracker tracker_{nullptr};
    LircRemoteMonitor monitor_{tracker_, socketPath_, 20ms};
    std::vector<Heard> heard_;
};

TEST_F(LircRemoteMonitorTest, ButtonLinesBecomeCodes) {
    struct Case {
        const char *name;
        std::vector<std::string> writes;
        std::vector<Heard> heard;
    };
    // 600 characters after a valid start make a line longer than the monitor keeps.
    const std::string overlong = "0000000000000001 00 KEY_PLAY " + std::string(600, 'r') + "\n";
    // A line holds a code, a repeat count in hex, a button and a remote name. Expected: PLAY 0,
    // NEXT 1, PREVIOUS 2, VOLUMEUP 3, VOLUMEDOWN 4, MENU 5; a nonzero count such as 0a is a
    // repeat; a trailing _UP is a release, and KEY_UP_UP, stripped to KEY_UP, shares code 3 with
    // VOLUMEUP. Reply blocks, unknown buttons, a count that is not hex, a line without its remote
    // name and an empty line give nothing.
    const Case cases[] = {
        {"play", {"0000000000000001 00 KEY_PLAY apple\n"}, {{0, true, false}}},
        {"held next",
         {"0000000000000002 00 KEY_NEXT apple\n0000000000000002 0a KEY_NEXT apple\n"},
         {{1, true, false}, {1, true, true}}},
        {"previous, volume and menu",
         {"1 0 KEY_PREVIOUS a\n1 0 KEY_VOLUMEUP a\n1 0 KEY_VOLUMEDOWN a\n1 0 KEY_MENU a\n"},
         {{2, true, false}, {3, true, false}, {4, true, false}, {5, true, false}}},
        {"releases from lircd --release",
         {"1 0 KEY_UP_UP a\n1 0 KEY_VOLUMEUP_UP a\n"},
         {{3, false, false}, {3, false, false}}},
        {"a line in pieces", {"00000000000000", "01 00 KEY_PL", "AY apple\n"}, {{0, true, false}}},
        {"not buttons",
         {"BEGIN\nSIGHUP\nEND\n", "1 00 KEY_POWER apple\n", "1 zz KEY_PLAY apple\n",
          "1 00 KEY_PLAY\n", "\n"},
         {}},
        {"an overlong line is dropped whole", {overlong, "1 0 KEY_NEXT a\n"}, {{1, true, false}}},
    };
    monitor_.enable();
    ASSERT_TRUE(connect());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heard_.clear();
        for (const std::string &write : c.writes) {
            ASSERT_TRUE(lircd_.send(write));
            // The pause between writes lets each piece be read on its own, so a line split over
            // reads must be joined.
            runEventsFor(5ms);
        }
        // A held menu button after each case, which no case ends with, shows that everything
        // before it was read.
        const Heard marker{5, true, true};
        // Count 7f is nonzero, so the marker is a held MENU, which no case expects as its last
        // call.
        ASSERT_TRUE(lircd_.send("1 7f KEY_MENU end\n"));
        ASSERT_TRUE(runEventsUntil([&] { return !heard_.empty() && heard_.back() == marker; }));
        heard_.pop_back();
        EXPECT_EQ(heard_, c.heard);
    }
}

TEST_F(LircRemoteMonitorTest, ListensOnlyWhileSwitchedOn) {
    // Not yet enabled, so nothing connects even after 50ms.
    runEventsFor(50ms);
    EXPECT_FALSE(lircd_.accepted());

    monitor_.enable();
    ASSERT_TRUE(connect());
    monitor_.disable();
    // disable drops the connection at once, and lircd then reads its end as closed.
    EXPECT_FALSE(monitor_.isConnected());
    EXPECT_TRUE(runEventsUntil([&] { return lircd_.clientGone(); }));
    lircd_.hangUp();
}

// Another player in front takes the remote; the status menu opening takes it back.
TEST(LircRemoteMonitorWithPlayers, FollowsTheMostRecentPlayer) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.started()) << "Xvfb did not start (scripts/setup installs it)";
    TemporaryFolder folder;
    NamedProcess vlc(folder.path(), "vlc");
    // The process gets its name only once it has started its program, so the test waits before
    // putting its window in front.
    ASSERT_TRUE(runEventsUntil([&] { return vlc.currentName() == "vlc"; }));
    TestXClient desktop;
    auto connection = desktop::XcbConnection::open();
    ASSERT_TRUE(connection);
    desktop::FrontApplicationTracker tracker(connection.get());
    LircRemoteMonitor monitor(tracker, folder / "lircd", 20ms);
    FakeLircd lircd(folder / "lircd");
    monitor.enable();
    ASSERT_TRUE(runEventsUntil([&] { return lircd.accepted() && monitor.isConnected(); }));

    // A window owned by that process taking the focus makes the tracker see another player in
    // front, and the monitor lets go of lircd.
    desktop.activate(desktop.createWindow(static_cast<uint32_t>(vlc.pid())));
    ASSERT_TRUE(runEventsUntil([&] { return !monitor.isConnected(); }));
    lircd.hangUp();
    // Switched off and on again while the other player is in front: still the other's.
    monitor.disable();
    monitor.enable();
    // Long enough for a connection to show had the monitor made one.
    runEventsFor(60ms);
    EXPECT_FALSE(lircd.accepted());

    // Taking the front back lets the enabled monitor connect again.
    tracker.claimFront();
    EXPECT_TRUE(runEventsUntil([&] { return lircd.accepted() && monitor.isConnected(); }));
}

TEST_F(LircRemoteMonitorTest, FindsLircdAgainAfterItRestarts) {
    monitor_.enable();
    ASSERT_TRUE(connect());
    // Dropping the client but keeping the listener is what a restart looks like to the monitor,
    // which notices the close and connects again.
    lircd_.hangUp();
    ASSERT_TRUE(runEventsUntil([&] { return !monitor_.isConnected(); }));
    ASSERT_TRUE(connect());
    ASSERT_TRUE(lircd_.send("1 0 KEY_MENU a\n"));
    ASSERT_TRUE(runEventsUntil([&] { return heard_.size() == 1; }));
}

TEST(LircRemoteMonitorWithoutLircd, StaysQuietAndConnectsOnceLircdStarts) {
    TemporaryFolder folder;
    desktop::FrontApplicationTracker tracker(nullptr);
    // Nothing listens on this path yet; enabling does not fail, and the monitor keeps trying.
    LircRemoteMonitor monitor(tracker, folder / "lircd", 20ms);
    monitor.enable();
    runEventsFor(60ms);
    EXPECT_FALSE(monitor.isConnected());
    // Once the socket exists the monitor connects without being enabled again.
    FakeLircd lircd(folder / "lircd");
    EXPECT_TRUE(runEventsUntil([&] { return lircd.accepted() && monitor.isConnected(); }));
}

}  // namespace
