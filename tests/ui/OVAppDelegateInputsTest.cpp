/*
 * Checks what OVAppDelegate does with the codes from media keys, the remote, the headset and hot
 * keys, and that opening either status menu makes the front-application tracker primary. The
 * fixture runs a real host and client against the station catalog, launches a delegate, and counts
 * play/pause and rate notifications through the default notification center. Input cases run in
 * sequence on one delegate, so each case compares counts and window visibility with the values
 * from just before it.
 */
#include <gtest/gtest.h>

#include <QMenu>

#include <memory>
#include <string>

#include "app/NotificationNames.h"
#include "engine/PlaybackHost.h"
#include "integrations/desktop/FrontApplicationTracker.h"
#include "platform/NotificationCenter.h"
#include "support/StationEngineTest.h"
#include "ui/OVAppDelegate.h"
#include "ui/OVMenuController.h"
#include "ui/OVWindow.h"

// What the delegate makes of the global inputs' codes, and the status menus claiming the media
// keys, over the real host and client against the station.
namespace {

class OVAppDelegateInputsTest : public testsupport::StationEngineTest {
protected:
    OVAppDelegateInputsTest() : StationEngineTest(Catalog::Station) {
        delegate_ = std::make_unique<ui::OVAppDelegate>(*host_, *client_);
        delegate_->applicationDidFinishLaunching();
        // The counting lambdas capture `this`, so the destructor removes them before the fixture
        // goes away.
        platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
        center.addObserver(this, app::kPlayPauseDidTrigger,
                           [this](const platform::NotificationCenter::Object &) { ++playPauses_; });
        center.addObserver(this, app::kRateUnrateDidTrigger,
                           [this](const platform::NotificationCenter::Object &) { ++rates_; });
    }
    ~OVAppDelegateInputsTest() override {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        delegate_.reset();
    }

    std::unique_ptr<ui::OVAppDelegate> delegate_;
    int playPauses_ = 0;
    int rates_ = 0;
};

TEST_F(OVAppDelegateInputsTest, EachSourceFollowsItsTable) {
    enum class Source { MediaKeys, Remote, Headset, HotKeys };
    enum class Effect { Nothing, PlayPause, ToggleWindow };
    // `pressed` false is a key release and `repeat` is a held key; in this table, releases, held
    // keys and unknown codes have no effect.
    struct Case {
        const char *name;
        Source source;
        uint32_t code;
        bool pressed;
        bool repeat;
        Effect effect;
    };
    // No track is current yet: like, next and trash do nothing and post nothing.
    const Case cases[] = {
        {"media play", Source::MediaKeys, 0, true, false, Effect::PlayPause},
        {"media play released", Source::MediaKeys, 0, false, false, Effect::Nothing},
        {"media play held", Source::MediaKeys, 0, true, true, Effect::Nothing},
        {"media like without a track", Source::MediaKeys, 2, true, false, Effect::Nothing},
        {"media code 3", Source::MediaKeys, 3, true, false, Effect::Nothing},
        {"remote play", Source::Remote, 0, true, false, Effect::PlayPause},
        {"remote next without a track", Source::Remote, 1, true, false, Effect::Nothing},
        {"remote menu", Source::Remote, 5, true, false, Effect::ToggleWindow},
        {"remote menu held", Source::Remote, 5, true, true, Effect::Nothing},
        {"remote code 6", Source::Remote, 6, true, false, Effect::Nothing},
        {"headset play", Source::Headset, 0, true, false, Effect::PlayPause},
        {"headset code 5", Source::Headset, 5, true, false, Effect::Nothing},
        {"hot key trash without a track", Source::HotKeys, 0, true, false, Effect::Nothing},
        {"hot key like without a track", Source::HotKeys, 1, true, false, Effect::Nothing},
        {"hot key toggle window", Source::HotKeys, 3, true, false, Effect::ToggleWindow},
        {"hot key toggle window released", Source::HotKeys, 3, false, false, Effect::Nothing},
        {"hot key code 4", Source::HotKeys, 4, true, false, Effect::Nothing},
    };
    ui::OVWindow &window = *delegate_->window();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counts are measured relative to this case, because earlier cases have already changed
        // them.
        const int playPauses = playPauses_;
        const bool visible = window.isVisible();
        switch (c.source) {
            case Source::MediaKeys:
                delegate_->mediaKeyAction(c.code, c.pressed, c.repeat);
                break;
            case Source::Remote:
                delegate_->remoteAction(c.code, c.pressed, c.repeat);
                break;
            case Source::Headset:
                delegate_->headsetAction(c.code, c.pressed, c.repeat);
                break;
            case Source::HotKeys:
                // hotKeyAction takes no repeat flag, so `repeat` is not used for hot keys.
                delegate_->hotKeyAction(c.code, c.pressed);
                break;
        }
        EXPECT_EQ(playPauses_ - playPauses, c.effect == Effect::PlayPause ? 1 : 0);
        // A toggle counts as any change in visibility, so the remote and hot-key toggles can
        // alternate the window between shown and hidden.
        EXPECT_EQ(window.isVisible() != visible, c.effect == Effect::ToggleWindow);
        // With no current track, no case posts a rate notification or starts a track.
        EXPECT_EQ(rates_, 0);
        EXPECT_EQ(host_->currentTrack(), nullptr);
    }
}

TEST_F(OVAppDelegateInputsTest, OpeningAStatusMenuClaimsTheMediaKeys) {
    using MenuOf = QMenu *(ui::OVMenuController::*)() const;
    for (const MenuOf menuOf : {&ui::OVMenuController::menu, &ui::OVMenuController::rightMenu}) {
        // A fresh delegate for each menu.
        delegate_.reset();
        delegate_ = std::make_unique<ui::OVAppDelegate>(*host_, *client_);
        delegate_->applicationDidFinishLaunching();
        desktop::FrontApplicationTracker &tracker = *delegate_->frontApplicationTracker();
        EXPECT_NE(tracker.isPrimary(), true);
        // Emitting aboutToShow acts as if the menu were opening, without showing it.
        emit(delegate_->menuController()->*menuOf)()->aboutToShow();
        EXPECT_EQ(tracker.isPrimary(), true);
    }
}

}  // namespace
