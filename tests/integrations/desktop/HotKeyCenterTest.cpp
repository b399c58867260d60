/*
 * Checks that the hot key center registers key combinations as X key grabs on an Xvfb server,
 * stores them in the preferences file, and reports their presses and releases to a handler with
 * the action number. Each test builds a center with makeCenter, sets combinations with setHotKey
 * and types keys with xdotool, pumping events until the handler has heard enough. A second X
 * client stands in for another program that holds or wants the same keys. The last test runs with
 * no X connection at all.
 */
#include "integrations/desktop/HotKeyCenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestXClient.h"
#include "XvfbServer.h"
#include "integrations/desktop/XcbConnection.h"
#include "platform/Preferences.h"
#include "support/TemporaryFolder.h"

namespace {

using desktop::HotKeyCenter;

// kControl | kAlt is 4 | 8 = 12 in xcb's modifier masks, the flags value the stored cases below
// use.
constexpr uint32_t kControl = XCB_MOD_MASK_CONTROL;
constexpr uint32_t kAlt = XCB_MOD_MASK_1;
// Keysyms for Latin-1 letters equal their character codes, so 'p' is the keysym of the P key.
constexpr xcb_keysym_t kKeyP = 'p';

struct Heard {
    uint32_t action;
    bool pressed;
    bool operator==(const Heard &) const = default;
};

class HotKeyCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb_.started()) << "Xvfb did not start (scripts/setup installs it)";
        connection_ = desktop::XcbConnection::open();
        ASSERT_TRUE(connection_);
        // keycode() gives nothing when the server's keymap lacks the keysym, and 0 is no valid X
        // keycode, so the check fails then.
        codeP_ = connection_->keycode(kKeyP).value_or(0);
        ASSERT_NE(codeP_, 0);
    }

    // Each center reads its hot keys from preferences_ when it is built, so a later center sees
    // what an earlier one stored.
    std::unique_ptr<HotKeyCenter> makeCenter() {
        auto center = std::make_unique<HotKeyCenter>(connection_.get(), preferences_);
        center->setHandler([this](uint32_t action, bool pressed) {
            heard_.push_back({action, pressed});
        });
        return center;
    }

    // Types keys with xdotool and waits for the handler to have heard count events.
    bool typeAndHear(const std::string &keys, size_t count) {
        if (!runCommand("xdotool key " + keys)) {
            return false;
        }
        // Waits for at least count calls, since later events can only add to heard_.
        return runEventsUntil([&] { return heard_.size() >= count; });
    }

    // Declared first, so the server is up before the connection opens and is torn down after it.
    XvfbServer xvfb_;
    TemporaryFolder folder_;
    // Needs folder_ to be built first, which the declaration order ensures.
    platform::Preferences preferences_{folder_ / "preferences.json"};
    std::unique_ptr<desktop::XcbConnection> connection_;
    int32_t codeP_ = 0;
    std::vector<Heard> heard_;
};

// Whatever the lock keys, the combination is heard, press and release.
TEST_F(HotKeyCenterTest, PressAndReleaseReachTheHandlerWhateverTheLockKeys) {
    struct Case {
        const char *name;
        const char *locks;  // xdotool keys that toggle the locks on
    };
    // X grabs match the exact modifier state, and Caps Lock and Num Lock each add a bit to it, so
    // a grab for Control and Alt alone would miss the combination with a lock on; the test expects
    // the center to be heard in all four states.
    const Case cases[] = {{"none", ""},
                          {"CapsLock", "Caps_Lock"},
                          {"NumLock", "Num_Lock"},
                          {"both", "Caps_Lock Num_Lock"}};
    auto center = makeCenter();
    center->setHotKey(HotKeyCenter::HotKeyToggleWindow, kControl | kAlt, codeP_);
    ASSERT_TRUE(center->isRegistered(HotKeyCenter::HotKeyToggleWindow));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heard_.clear();
        // Pressing a lock key toggles it, so it is pressed once before and once after each case to
        // leave the next case with the locks off.
        if (*c.locks) {
            ASSERT_TRUE(runCommand(std::string("xdotool key ") + c.locks));
        }
        // Two calls: the press and then the release of the same action.
        ASSERT_TRUE(typeAndHear("ctrl+alt+p", 2));
        EXPECT_EQ(heard_, (std::vector<Heard>{{HotKeyCenter::HotKeyToggleWindow, true},
                                              {HotKeyCenter::HotKeyToggleWindow, false}}));
        if (*c.locks) {
            ASSERT_TRUE(runCommand(std::string("xdotool key ") + c.locks));
        }
    }
    // Other modifiers are another combination.
    heard_.clear();
    // Control+P lacks Alt and Shift+Control+Alt+P adds Shift, so neither matches and after 150ms
    // of events the handler has heard nothing.
    ASSERT_TRUE(runCommand("xdotool key ctrl+p shift+ctrl+alt+p"));
    runEventsFor(std::chrono::milliseconds(150));
    EXPECT_TRUE(heard_.empty());
}

TEST_F(HotKeyCenterTest, HotKeysAreStoredAndRegisteredAgainAtTheNextLaunch) {
    // This center is a temporary destroyed at the end of the statement, which frees its grab so
    // the second center can take the same combination.
    makeCenter()->setHotKey(HotKeyCenter::HotKeyBan, kControl | kAlt, codeP_);
    // Stored under the action's name as a dictionary of flags and code, both as 64-bit integers.
    const auto stored = preferences_.dictionaryValue("HotKeyBan");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (platform::PreferenceDictionary{{"flags", int64_t{kControl | kAlt}},
                                                       {"code", int64_t{codeP_}}}));

    auto center = makeCenter();
    EXPECT_TRUE(center->isRegistered(HotKeyCenter::HotKeyBan));
    ASSERT_TRUE(typeAndHear("ctrl+alt+p", 2));
    EXPECT_EQ(heard_.front(), (Heard{HotKeyCenter::HotKeyBan, true}));
}

TEST_F(HotKeyCenterTest, MissingAndDamagedStoredValues) {
    struct Case {
        const char *name;
        std::optional<platform::PreferenceDictionary> stored;
        HotKeyCenter::HotKey loaded;
        bool registered;
    };
    const int64_t p = codeP_;
    // Expected loading: a missing entry gives flags 0 and code -1 and writes that default; a code
    // that is absent, text, beyond the int32 range or a float too large becomes -1 while the flags
    // are kept; a keycode above the 255 any X keycode can be, such as 4000, or flags outside the
    // modifier bits are kept but not registered; a float with a whole value, such as 12.0, is read
    // as 12.
    const Case cases[] = {
        {"missing", std::nullopt, {0, -1}, false},
        {"without code", platform::PreferenceDictionary{{"flags", int64_t{12}}}, {12, -1}, false},
        {"code of text",
         platform::PreferenceDictionary{{"flags", int64_t{12}}, {"code", "p"}},
         {12, -1},
         false},
        {"code out of range",
         platform::PreferenceDictionary{{"flags", int64_t{12}}, {"code", int64_t{1} << 40}},
         {12, -1},
         false},
        {"no such keycode",
         platform::PreferenceDictionary{{"flags", int64_t{12}}, {"code", int64_t{4000}}},
         {12, 4000},
         false},
        {"not a modifier",
         platform::PreferenceDictionary{{"flags", int64_t{0x10000}}, {"code", p}},
         {0x10000, codeP_},
         false},
        {"code of a huge float",
         platform::PreferenceDictionary{{"flags", int64_t{12}}, {"code", 1e300}},
         {12, -1},
         false},
        {"flags as a whole float",
         platform::PreferenceDictionary{{"flags", 12.0}, {"code", p}},
         {12, codeP_},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, so each case starts from what it stores and not from the previous case's
        // value.
        preferences_.remove("HotKeyRateUnrate");
        if (c.stored) {
            preferences_.setDictionary("HotKeyRateUnrate", *c.stored);
        }
        // A new center per case, since the stored value is read when a center is built.
        auto center = makeCenter();
        EXPECT_EQ(center->getHotKey(HotKeyCenter::HotKeyRateUnrate), c.loaded);
        EXPECT_EQ(center->isRegistered(HotKeyCenter::HotKeyRateUnrate), c.registered);
        if (!c.stored) {
            // The default is written for the preferences window to find.
            EXPECT_EQ(
                preferences_.dictionaryValue("HotKeyRateUnrate"),
                (platform::PreferenceDictionary{{"flags", int64_t{0}}, {"code", int64_t{-1}}}));
        }
    }
}

TEST_F(HotKeyCenterTest, NoModifierOrNoKeyIsStoredButNeverRegistered) {
    struct Case {
        uint32_t flags;
        int32_t code;
    };
    auto center = makeCenter();
    // Flags 0 means no modifier and code -1 means no key; either one keeps the combination from
    // being grabbed, though it is still stored.
    for (const Case c : {Case{0, codeP_}, Case{kControl | kAlt, -1}}) {
        SCOPED_TRACE(c.flags);
        center->setHotKey(HotKeyCenter::HotKeyShowInfoPage, c.flags, c.code);
        EXPECT_EQ(center->getHotKey(HotKeyCenter::HotKeyShowInfoPage),
                  (HotKeyCenter::HotKey{c.flags, c.code}));
        EXPECT_FALSE(center->isRegistered(HotKeyCenter::HotKeyShowInfoPage));
        EXPECT_EQ(preferences_.dictionaryValue("HotKeyShowInfoPage"),
                  (platform::PreferenceDictionary{{"flags", int64_t{c.flags}},
                                                  {"code", int64_t{c.code}}}));
    }
    // The bare key is the user's to type.
    TestXClient other;
    // Another client can grab bare P with no modifiers, so the center did not take it.
    EXPECT_TRUE(other.grabKey(static_cast<xcb_keycode_t>(codeP_), 0));
}

TEST_F(HotKeyCenterTest, ACombinationAnotherProgramHoldsFailsQuietly) {
    TestXClient other;
    // The other client holds Control+Alt+P first, so the server refuses the center's grab of the
    // same combination.
    ASSERT_TRUE(other.grabKey(static_cast<xcb_keycode_t>(codeP_), kControl | kAlt));
    auto center = makeCenter();
    center->setHotKey(HotKeyCenter::HotKeyBan, kControl | kAlt, codeP_);
    EXPECT_FALSE(center->isRegistered(HotKeyCenter::HotKeyBan));
    // Kept for the preferences window to show.
    EXPECT_EQ(center->getHotKey(HotKeyCenter::HotKeyBan),
              (HotKeyCenter::HotKey{kControl | kAlt, codeP_}));

    ASSERT_TRUE(runCommand("xdotool key ctrl+alt+p"));
    // The typed combination reaches the holder as a press and a release, and the center's handler
    // hears nothing.
    ASSERT_TRUE(runEventsUntil([&] { return other.keyEvents().size() >= 2; }));
    EXPECT_TRUE(heard_.empty());

    // The failed attempt took nothing from the holder, and a free combination still works.
    center->setHotKey(HotKeyCenter::HotKeyBan, kControl | kAlt | XCB_MOD_MASK_SHIFT, codeP_);
    EXPECT_TRUE(center->isRegistered(HotKeyCenter::HotKeyBan));
    // One call is enough here; the release is not waited for.
    ASSERT_TRUE(typeAndHear("shift+ctrl+alt+p", 1));
    ASSERT_TRUE(runCommand("xdotool key ctrl+alt+p"));
    // Two more events at the holder, four in all, show that its grab is intact.
    EXPECT_TRUE(runEventsUntil([&] { return other.keyEvents().size() >= 4; }));
}

// Registering again would drop the grab for a moment and lose the release of a held key.
TEST_F(HotKeyCenterTest, SettingTheSameCombinationAgainDoesNothing) {
    auto center = makeCenter();
    center->setHotKey(HotKeyCenter::HotKeyBan, kControl | kAlt, codeP_);
    // keydown leaves the keys held, so their release comes only after the second setHotKey call.
    ASSERT_TRUE(runCommand("xdotool keydown ctrl+alt+p"));
    ASSERT_TRUE(runEventsUntil([&] { return heard_.size() == 1; }));
    center->setHotKey(HotKeyCenter::HotKeyBan, kControl | kAlt, codeP_);
    ASSERT_TRUE(runCommand("xdotool keyup ctrl+alt+p"));
    // The release arrives as a call only if the grab was kept through the repeated setHotKey.
    ASSERT_TRUE(runEventsUntil([&] { return heard_.size() == 2; }));
    EXPECT_EQ(heard_.back(), (Heard{HotKeyCenter::HotKeyBan, false}));
}

TEST_F(HotKeyCenterTest, OneCombinationServesOneActionAndPassesOnWhenFreed) {
    auto center = makeCenter();
    center->setHotKey(HotKeyCenter::HotKeyBan, kControl | kAlt, codeP_);
    // The combination already serves Ban, so RateUnrate keeps it stored but unregistered.
    center->setHotKey(HotKeyCenter::HotKeyRateUnrate, kControl | kAlt, codeP_);
    EXPECT_TRUE(center->isRegistered(HotKeyCenter::HotKeyBan));
    EXPECT_FALSE(center->isRegistered(HotKeyCenter::HotKeyRateUnrate));

    // Clearing Ban with flags 0 and code -1 frees the combination, and the center is expected to
    // register it for RateUnrate at once.
    center->setHotKey(HotKeyCenter::HotKeyBan, 0, -1);
    EXPECT_TRUE(center->isRegistered(HotKeyCenter::HotKeyRateUnrate));
    ASSERT_TRUE(typeAndHear("ctrl+alt+p", 2));
    EXPECT_EQ(heard_.front(), (Heard{HotKeyCenter::HotKeyRateUnrate, true}));
}

TEST_F(HotKeyCenterTest, GoingAwayLetsGoOfTheKeys) {
    // The center is destroyed at the end of this statement; another client's grab of the same
    // combination then succeeds.
    makeCenter()->setHotKey(HotKeyCenter::HotKeyBan, kControl | kAlt, codeP_);
    TestXClient other;
    EXPECT_TRUE(other.grabKey(static_cast<xcb_keycode_t>(codeP_), kControl | kAlt));
}

TEST(HotKeyCenterWithoutX, KeepsTheHotKeysAndHearsNothing) {
    TemporaryFolder folder;
    platform::Preferences preferences(folder / "preferences.json");
    // With a null connection the settings are still kept and read back, but nothing is grabbed.
    HotKeyCenter center(nullptr, preferences);
    center.setHotKey(HotKeyCenter::HotKeyBan, kControl, 40);
    // kActionCount is not an action: setting it is ignored and reading it gives a
    // default-constructed HotKey.
    center.setHotKey(HotKeyCenter::kActionCount, kControl, 41);
    EXPECT_EQ(center.getHotKey(HotKeyCenter::HotKeyBan), (HotKeyCenter::HotKey{kControl, 40}));
    EXPECT_FALSE(center.isRegistered(HotKeyCenter::HotKeyBan));
    EXPECT_EQ(center.getHotKey(HotKeyCenter::kActionCount), HotKeyCenter::HotKey{});
}

}  // namespace
