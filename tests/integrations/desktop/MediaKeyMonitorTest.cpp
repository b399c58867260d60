/*
 * Checks that the media key monitor grabs the play, next and previous keys on an Xvfb server while
 * enabled and while this program is the player in front, and reports each press, repeat and
 * release to a handler as codes 0, 1 and 2. A second X client plays a settings daemon or another
 * player: it checks which keys stay free, holds a key before the monitor starts, and puts another
 * player's window in front. grabbedKeyCount shows how many of the three keys the monitor holds at
 * each step.
 */
#include "integrations/desktop/MediaKeyMonitor.h"

#include <gtest/gtest.h>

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

using desktop::MediaKeyMonitor;

// X keysyms of the media keys, used to ask the other client for their keycodes.
constexpr xcb_keysym_t kPlay = 0x1008ff14;
constexpr xcb_keysym_t kNext = 0x1008ff17;
constexpr xcb_keysym_t kPrevious = 0x1008ff16;
constexpr xcb_keysym_t kRaiseVolume = 0x1008ff13;

struct Heard {
    uint32_t code;
    bool pressed;
    bool repeat;
    bool operator==(const Heard &) const = default;
};

class MediaKeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.started()) << "Xvfb did not start (scripts/setup installs it)";
        ASSERT_TRUE(other_.connected());
        connection_ = desktop::XcbConnection::open();
        ASSERT_TRUE(connection_);
        // The tracker needs the connection, so it is made in SetUp once the connection is open.
        tracker_ = std::make_unique<desktop::FrontApplicationTracker>(connection_.get());
    }

    std::unique_ptr<MediaKeyMonitor> makeMonitor() {
        auto monitor = std::make_unique<MediaKeyMonitor>(connection_.get(), *tracker_);
        monitor->setHandler([this](uint32_t code, bool pressed, bool repeat) {
            heard_.push_back({code, pressed, repeat});
        });
        return monitor;
    }

    XvfbServer xvfb_;
    TestXClient other_;  // a settings daemon or another player
    std::unique_ptr<desktop::XcbConnection> connection_;
    std::unique_ptr<desktop::FrontApplicationTracker> tracker_;
    std::vector<Heard> heard_;
};

TEST_F(MediaKeyMonitorTest, TheThreeKeysGiveTheirCodesWhileEnabled) {
    struct Case {
        const char *key;
        uint32_t code;
    };
    auto monitor = makeMonitor();
    monitor->enable();
    // All three keys are free here, so all three are grabbed.
    EXPECT_EQ(monitor->grabbedKeyCount(), 3);
    for (const Case c :
         {Case{"XF86AudioPlay", 0}, Case{"XF86AudioNext", 1}, Case{"XF86AudioPrev", 2}}) {
        SCOPED_TRACE(c.key);
        heard_.clear();
        ASSERT_TRUE(runCommand(std::string("xdotool key ") + c.key));
        ASSERT_TRUE(runEventsUntil([&] { return heard_.size() >= 2; }));
        EXPECT_EQ(heard_, (std::vector<Heard>{{c.code, true, false}, {c.code, false, false}}));
    }
    // Other special keys stay the desktop's.
    EXPECT_TRUE(other_.grabKey(other_.keycode(kRaiseVolume)));
}

TEST_F(MediaKeyMonitorTest, AHeldKeyRepeats) {
    auto monitor = makeMonitor();
    monitor->enable();
    ASSERT_TRUE(runCommand("xdotool keydown XF86AudioNext"));
    // xdotool keydown holds the key and the server's autorepeat adds presses, so three calls mean
    // at least one repeat after the first press.
    ASSERT_TRUE(runEventsUntil([&] { return heard_.size() >= 3; }));
    ASSERT_TRUE(runCommand("xdotool keyup XF86AudioNext"));
    ASSERT_TRUE(runEventsUntil([&] { return !heard_.back().pressed; }));
    EXPECT_EQ(heard_.front(), (Heard{1, true, false}));
    EXPECT_EQ(heard_[1], (Heard{1, true, true}));
    EXPECT_EQ(heard_.back(), (Heard{1, false, false}));
}

TEST_F(MediaKeyMonitorTest, NothingIsTakenUntilEnabledOrAfterDisabled) {
    auto monitor = makeMonitor();
    // Building the monitor grabs nothing, and disable releases everything enable took.
    EXPECT_EQ(monitor->grabbedKeyCount(), 0);
    monitor->enable();
    monitor->disable();
    EXPECT_EQ(monitor->grabbedKeyCount(), 0);
    EXPECT_TRUE(other_.grabKey(other_.keycode(kPlay)));
    ASSERT_TRUE(runCommand("xdotool key XF86AudioPlay"));
    // The other client now gets the press and the release, and the monitor's handler gets none.
    ASSERT_TRUE(runEventsUntil([&] { return other_.keyEvents().size() == 2; }));
    EXPECT_TRUE(heard_.empty());
}

TEST_F(MediaKeyMonitorTest, KeysASettingsDaemonHoldsStayWithIt) {
    // Held with no modifiers before the monitor starts, so the monitor's grab of play fails and it
    // counts two keys.
    ASSERT_TRUE(other_.grabKey(other_.keycode(kPlay), 0));
    auto monitor = makeMonitor();
    monitor->enable();
    EXPECT_EQ(monitor->grabbedKeyCount(), 2);
    ASSERT_TRUE(runCommand("xdotool key XF86AudioPlay XF86AudioNext"));
    // Only next reaches the monitor, as press and release, while play's two events go to the
    // holder.
    ASSERT_TRUE(runEventsUntil([&] { return heard_.size() == 2; }));
    EXPECT_EQ(heard_.front(), (Heard{1, true, false}));
    EXPECT_EQ(other_.keyEvents().size(), 2u);
}

TEST_F(MediaKeyMonitorTest, AnotherPlayerInFrontGetsTheKeysUntilTheMenuOpens) {
    TemporaryFolder folder;
    NamedProcess spotify(folder.path(), "spotify");
    ASSERT_TRUE(runEventsUntil([&] { return spotify.currentName() == "spotify"; }));
    auto monitor = makeMonitor();
    monitor->enable();
    ASSERT_EQ(monitor->grabbedKeyCount(), 3);

    other_.activate(other_.createWindow(static_cast<uint32_t>(spotify.pid())));
    // With that player's window in front the monitor gives up all three grabs.
    ASSERT_TRUE(runEventsUntil([&] { return !monitor->isActive(); }));
    EXPECT_EQ(monitor->grabbedKeyCount(), 0);
    // The other player can take them now.
    for (const xcb_keysym_t key : {kPlay, kNext, kPrevious}) {
        EXPECT_TRUE(other_.grabKey(other_.keycode(key), 0));
        // Each grab is dropped again so the monitor can take the keys back; sync makes the server
        // handle the ungrabs before the claim.
        xcb_ungrab_key(other_.get(), other_.keycode(key), other_.root(), 0);
    }
    other_.sync();

    // claimFront acts at once: the monitor is active and holds all three keys before any event is
    // pumped.
    tracker_->claimFront();
    EXPECT_TRUE(monitor->isActive());
    EXPECT_EQ(monitor->grabbedKeyCount(), 3);
    ASSERT_TRUE(runCommand("xdotool key XF86AudioPlay"));
    EXPECT_TRUE(runEventsUntil([&] { return heard_.size() == 2; }));
}

}  // namespace
