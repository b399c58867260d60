/*
 * Tests FrontApplicationTracker on a private X server where the test acts as window manager. It
 * creates windows tagged with the pid of this process or of helper processes named as other
 * players or a browser, then marks one window active. The tracker runs its primary blocks when
 * this program takes the front from another player and its secondary blocks when another player
 * takes it. It also keeps a list of the pids involved, most recent first. When a listed process
 * ends it leaves the list, and a tracker with no X connection can still claim the front.
 */
#include "integrations/desktop/FrontApplicationTracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NamedProcess.h"
#include "TestXClient.h"
#include "XvfbServer.h"
#include "integrations/desktop/XcbConnection.h"
#include "support/TemporaryFolder.h"

namespace {

using desktop::FrontApplicationTracker;

// The desktop of one user: this program's window, two other players' and a browser's, each
// owned by a process of that name; a window manager (the test) names the active one.
class FrontApplicationTrackerTest : public ::testing::Test {
protected:
    // Nothing runs without the X server and the tracker's own connection to it.
    void SetUp() override {
        ASSERT_TRUE(xvfb_.started()) << "Xvfb did not start (scripts/setup installs it)";
        ASSERT_TRUE(desktop_.connected());
        connection_ = desktop::XcbConnection::open();
        ASSERT_TRUE(connection_);
        for (const NamedProcess *process : {&spotify_, &vlc_, &browser_}) {
            ASSERT_GT(process->pid(), 0);
        }
        // Windows are created only after each helper process reports its final name, so the
        // tracker never meets one still starting.
        ASSERT_TRUE(runEventsUntil([&] { return browser_.currentName() == "firefox"; }));
        ASSERT_TRUE(runEventsUntil([&] { return vlc_.currentName() == "vlc"; }));
        ASSERT_TRUE(runEventsUntil([&] { return spotify_.currentName() == "spotify"; }));
        // A window is tied to a process by the pid it carries. ownWindow_ carries this test
        // process's pid, which stands for this program.
        ownWindow_ = desktop_.createWindow(static_cast<uint32_t>(::getpid()));
        spotifyWindow_ = desktop_.createWindow(static_cast<uint32_t>(spotify_.pid()));
        vlcWindow_ = desktop_.createWindow(static_cast<uint32_t>(vlc_.pid()));
        browserWindow_ = desktop_.createWindow(static_cast<uint32_t>(browser_.pid()));

        tracker_ = std::make_unique<FrontApplicationTracker>(connection_.get());
        // Each block appends its kind to calls_, so tests compare the exact order of transitions.
        tracker_->addPrimaryBlock([this] { calls_.push_back("primary"); });
        tracker_->addSecondaryBlock([this] { calls_.push_back("secondary"); });
    }

    // Brings window to the front and lets the tracker see it.
    void activate(xcb_window_t window) {
        desktop_.activate(window);
        // Once the server answered the desktop, it has sent the change to the tracker's
        // connection, ahead of the answer to the tracker's own round trip.
        desktop_.sync();
        // Only the round trip matters here; its reply is freed at once.
        std::free(xcb_get_input_focus_reply(connection_->get(),
                                            xcb_get_input_focus(connection_->get()), nullptr));
        // The short run after dispatchSoon lets the tracker handle the change before the caller
        // asserts.
        connection_->dispatchSoon();
        runEventsFor(std::chrono::milliseconds(30));
    }

    XvfbServer xvfb_;
    TemporaryFolder folder_;
    NamedProcess spotify_{folder_.path(), "spotify"};
    NamedProcess vlc_{folder_.path(), "vlc"};
    NamedProcess browser_{folder_.path(), "firefox"};
    TestXClient desktop_;
    std::unique_ptr<desktop::XcbConnection> connection_;
    std::unique_ptr<FrontApplicationTracker> tracker_;
    xcb_window_t ownWindow_ = 0, spotifyWindow_ = 0, vlcWindow_ = 0, browserWindow_ = 0;
    std::vector<std::string> calls_;
};

TEST_F(FrontApplicationTrackerTest, AnotherPlayerInFrontTakesTheKeysAndTheMenuTakesThemBack) {
    activate(ownWindow_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"primary"}));
    activate(spotifyWindow_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"primary", "secondary"}));
    // The front player comes first: the other player's pid, then this program's.
    EXPECT_EQ(tracker_->recent(), (std::vector<pid_t>{spotify_.pid(), ::getpid()}));
    EXPECT_EQ(tracker_->isPrimary(), false);

    // claimFront makes this program front with no window change. It runs the primary blocks and
    // moves its own pid to the head of the list.
    tracker_->claimFront();
    EXPECT_EQ(calls_, (std::vector<std::string>{"primary", "secondary", "primary"}));
    EXPECT_EQ(tracker_->recent(), (std::vector<pid_t>{::getpid(), spotify_.pid()}));
}

TEST_F(FrontApplicationTrackerTest, OnlyAChangeBetweenThisProgramAndAnotherRunsBlocks) {
    activate(spotifyWindow_);
    activate(vlcWindow_);
    activate(spotifyWindow_);
    // Changes between two other players run no block. Only the first change ran secondary, because
    // nothing had been front before it.
    EXPECT_EQ(calls_, (std::vector<std::string>{"secondary"}));
    EXPECT_EQ(tracker_->recent(), (std::vector<pid_t>{spotify_.pid(), vlc_.pid()}));
}

TEST_F(FrontApplicationTrackerTest, OtherApplicationsChangeNothing) {
    activate(browserWindow_);
    activate(desktop_.createWindowWithoutProcess());
    activate(XCB_WINDOW_NONE);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(tracker_->recent().empty());
    // A browser, a window with no process and no window at all leave no state behind, so isPrimary
    // is empty rather than false.
    EXPECT_FALSE(tracker_->isPrimary().has_value());

    activate(ownWindow_);
    activate(browserWindow_);
    // Once this program is front, a browser coming forward runs nothing, and calls_ keeps its
    // single primary.
    EXPECT_EQ(calls_, (std::vector<std::string>{"primary"}));
}

TEST_F(FrontApplicationTrackerTest, APlayerThatQuitsLeavesTheList) {
    activate(ownWindow_);
    activate(vlcWindow_);
    activate(spotifyWindow_);
    EXPECT_EQ(calls_, (std::vector<std::string>{"primary", "secondary"}));

    // The player in front quits. Its pid drops out, and no block runs while another player is
    // still listed.
    spotify_.end();
    ASSERT_TRUE(runEventsUntil([&] { return tracker_->recent().size() == 2; }));
    EXPECT_EQ(tracker_->recent(), (std::vector<pid_t>{vlc_.pid(), ::getpid()}));
    EXPECT_EQ(calls_, (std::vector<std::string>{"primary", "secondary"}));

    vlc_.end();
    // When the last other player goes, only this program's pid remains and the primary block runs
    // again.
    ASSERT_TRUE(runEventsUntil([&] { return tracker_->recent().size() == 1; }));
    EXPECT_EQ(calls_, (std::vector<std::string>{"primary", "secondary", "primary"}));
}

// Nobody else wants the keys once the only other player has quit.
TEST_F(FrontApplicationTrackerTest, TheLastOtherPlayerQuittingGivesTheKeysBack) {
    // Here this program was never front, yet the front passes back to it once the list empties.
    activate(spotifyWindow_);
    spotify_.end();
    ASSERT_TRUE(runEventsUntil([&] { return tracker_->recent().empty(); }));
    EXPECT_EQ(calls_, (std::vector<std::string>{"secondary", "primary"}));
    EXPECT_EQ(tracker_->isPrimary(), true);
}

TEST_F(FrontApplicationTrackerTest, APlayerRunByAnInterpreterIsKnownByItsScript) {
    NamedProcess lollypop(folder_.path(), "lollypop", NamedProcess::Kind::Script);
    // A player run through the shell reports "sh" as its current name, yet the tracker still lists
    // its pid as a player's.
    ASSERT_TRUE(runEventsUntil([&] { return lollypop.currentName() == "sh"; }));
    activate(desktop_.createWindow(static_cast<uint32_t>(lollypop.pid())));
    EXPECT_EQ(tracker_->recent(), std::vector<pid_t>{lollypop.pid()});
    EXPECT_EQ(calls_, std::vector<std::string>{"secondary"});
}

TEST(FrontApplicationTrackerWithoutX, TheMenuStillClaimsTheFront) {
    FrontApplicationTracker tracker(nullptr);
    int primary = 0;
    tracker.addPrimaryBlock([&] { ++primary; });
    // Without X, the first claim runs the primary block and records this pid. The second claim is
    // already front and runs nothing.
    tracker.claimFront();
    tracker.claimFront();
    EXPECT_EQ(primary, 1);
    EXPECT_EQ(tracker.recent(), std::vector<pid_t>{::getpid()});
}

}  // namespace
