/*
 * Checks that SystemKeyPoster posts volume keys that another X client receives, using a private
 * Xvfb server and a client that grabs both keys. It also checks that XcbConnection::open fails
 * when no display can be reached.
 */
#include "integrations/desktop/SystemKeyPoster.h"

#include <gtest/gtest.h>

#include <vector>

#include "TestXClient.h"
#include "XvfbServer.h"
#include "integrations/desktop/XcbConnection.h"
#include "support/TemporaryFolder.h"

namespace {

constexpr xcb_keysym_t kRaiseVolume = 0x1008ff13;
constexpr xcb_keysym_t kLowerVolume = 0x1008ff11;

// The desktop's volume control, played by a client that grabs the volume keys.
TEST(SystemKeyPosterTest, TypesTheVolumeKeysTheDesktopListensTo) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.started()) << "Xvfb did not start (scripts/setup installs it)";
    TestXClient volumeControl;
    const xcb_keycode_t up = volumeControl.keycode(kRaiseVolume);
    const xcb_keycode_t down = volumeControl.keycode(kLowerVolume);
    // The passive grabs on the root window make the key events go to volumeControl whatever has
    // focus.
    ASSERT_TRUE(volumeControl.grabKey(up));
    ASSERT_TRUE(volumeControl.grabKey(down));
    auto connection = desktop::XcbConnection::open();
    ASSERT_TRUE(connection);
    desktop::SystemKeyPoster poster(connection.get());

    poster.postVolumeUp();
    poster.postVolumeDown();
    // Each post is a press followed by a release, so two posts give four events in the order up,
    // up, down, down.
    ASSERT_TRUE(runEventsUntil([&] { return volumeControl.keyEvents().size() >= 4; }));
    const std::vector<TestXClient::KeyEvent> events = volumeControl.keyEvents();
    ASSERT_EQ(events.size(), 4u);
    const bool pressed[] = {true, false, true, false};
    const xcb_keycode_t keys[] = {up, up, down, down};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].pressed, pressed[i]) << i;
        EXPECT_EQ(events[i].keycode, keys[i]) << i;
    }
}

// Without an X server every input source is made without a connection and produces nothing.
TEST(XcbConnectionTest, NoServerGivesNoConnection) {
    {
        ScopedEnvironment noDisplay("DISPLAY", nullptr);
        EXPECT_FALSE(desktop::XcbConnection::open());
    }
    // A display number with no server behind it fails just as an unset DISPLAY does.
    EXPECT_FALSE(desktop::XcbConnection::open(":9999"));
}

}  // namespace
