/*
 * Checks OVAppDelegate's two visualizer switches over the real host and client. The meter window
 * follows the panel's frame, shows only while the panel does, and keeps the host's meter tap
 * analysing only while the meter exists. The lyrics window is placed by the screen's work area.
 * Each switch is set twice in each direction to show it is idempotent. Top-level widgets are
 * counted by type to show exactly one window appears and none is left behind. The fixture turns
 * both visualizers off after launch, so every test starts with neither.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/MeterTap.h"
#include "engine/PlaybackHost.h"
#include "support/MainLoop.h"
#include "support/StationEngineTest.h"
#include "ui/OVAppDelegate.h"
#include "ui/OVWindow.h"
#include "visualizers/OVLyricsVisualizerWindow.h"
#include "visualizers/OVVisualizerWindow.h"

// The delegate's two visualizer switches over the real host and client.
namespace {

using visualizers::OVLyricsVisualizerWindow;
using visualizers::OVVisualizerWindow;

class OVAppDelegateVisualizersTest : public testsupport::StationEngineTest {
protected:
    OVAppDelegateVisualizersTest() : StationEngineTest(Catalog::Station) {
        delegate_ = std::make_unique<ui::OVAppDelegate>(*host_, *client_);
        delegate_->applicationDidFinishLaunching();
        delegate_->setMeterVisualizerEnabled(false);
        delegate_->setLyricsVisualizerEnabled(false);
    }
    ~OVAppDelegateVisualizersTest() override { delegate_.reset(); }

    template <typename Window>
    static int windowsOf() {
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            count += dynamic_cast<Window *>(widget) != nullptr;
        }
        return count;
    }

    // Whether the host's tap analyses what it is fed: a tone of band 1 when it does.
    bool tapListens() {
        engine::MeterTap &tap = host_->meterTap();
        tap.reset();
        // 1024 samples, read as 512 interleaved stereo frames; both channels of each frame get the
        // same value.
        std::vector<int16_t> samples(1024);
        for (size_t i = 0; i < samples.size() / 2; ++i) {
            // 13 full sine cycles across the 512 frames, at amplitude 32767.
            samples[2 * i] = samples[2 * i + 1] =
                int16_t(std::lround(std::sin(2 * std::numbers::pi * 13 * double(i) / 512) * 32767));
        }
        // The tap analyses at most ten buffers a second.
        testsupport::runMainFor(std::chrono::milliseconds(110));
        tap.feed(samples.data(), samples.size());
        // A positive level in band 1 means the tap analysed the tone; zero means it was not
        // listening.
        return tap.copyLevels()[1] > 0.0f;
    }

    // Three event passes, so that geometry changes queuing further events have been handled before
    // positions are compared.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    }

    std::unique_ptr<ui::OVAppDelegate> delegate_;
};

}  // namespace

TEST_F(OVAppDelegateVisualizersTest, TheMeterHangsUnderThePanelWithTheTapOnWhileItShows) {
    // Off from the fixture, so the tap starts silent.
    EXPECT_FALSE(tapListens());
    delegate_->setMeterVisualizerEnabled(true);
    OVVisualizerWindow *meter = delegate_->meterWindow();
    ASSERT_NE(meter, nullptr);
    // A second enable keeps the same window rather than making another.
    delegate_->setMeterVisualizerEnabled(true);
    EXPECT_EQ(delegate_->meterWindow(), meter);
    EXPECT_EQ(windowsOf<OVVisualizerWindow>(), 1);
    EXPECT_TRUE(tapListens());
    EXPECT_TRUE(meter->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(meter->testAttribute(Qt::WA_TranslucentBackground));

    ui::OVWindow &panel = *delegate_->window();
    // The meter has the panel frame's size, and its top sits 3 below the frame's bottom.
    // QRect::bottom() is top + height − 1, so a frame at y 100 with height 263 has bottom 362, and
    // the meter's top is 365.
    const auto hungUnder = [&] {
        const QRect frame = panel.panelFrame();
        return meter->geometry() ==
               QRect(frame.left(), frame.bottom() + 3, frame.width(), frame.height());
    };
    settle();
    EXPECT_TRUE(hungUnder()) << meter->geometry().y() << " " << panel.panelFrame().bottom();
    EXPECT_TRUE(meter->isVisible());
    // The meter follows an arbitrary move of (37, −21).
    panel.move(panel.pos() + QPoint(37, -21));
    settle();
    EXPECT_TRUE(hungUnder());
    // Hiding and showing the panel hides and shows the meter immediately, with no event pumping in
    // between.
    panel.hide();
    EXPECT_FALSE(meter->isVisible());
    panel.show();
    EXPECT_TRUE(meter->isVisible());

    // Disabling twice is harmless. The window is destroyed and the tap stops analysing.
    delegate_->setMeterVisualizerEnabled(false);
    delegate_->setMeterVisualizerEnabled(false);
    EXPECT_EQ(delegate_->meterWindow(), nullptr);
    EXPECT_EQ(windowsOf<OVVisualizerWindow>(), 0);
    EXPECT_FALSE(tapListens());
}

TEST_F(OVAppDelegateVisualizersTest, TheLyricsWindowFloatsCentredAboveTheBottomOfTheWorkArea) {
    delegate_->setLyricsVisualizerEnabled(true);
    OVLyricsVisualizerWindow *lyrics = delegate_->lyricsWindow();
    ASSERT_NE(lyrics, nullptr);
    delegate_->setLyricsVisualizerEnabled(true);
    EXPECT_EQ(delegate_->lyricsWindow(), lyrics);
    EXPECT_EQ(windowsOf<OVLyricsVisualizerWindow>(), 1);
    EXPECT_TRUE(lyrics->isVisible());
    const Qt::WindowFlags flags = lyrics->windowFlags();
    // Masking with WindowType_Mask separates the window type, Tool, from the hint flags tested
    // below.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));

    // The offscreen screen is 800 wide: a work area narrower than the window gets all of it.
    const QRect area = lyrics->screen()->availableGeometry();
    const QRect frame = lyrics->geometry();
    // Width is min(1000, work-area width) and height is 60. On the 800-wide offscreen work area
    // that gives 800 × 60.
    EXPECT_EQ(frame.size(), QSize(std::min(1000, area.width()), 60));
    // Allowed a pixel of difference, since centring a width on an odd or even centre can round
    // either way.
    EXPECT_NEAR(frame.center().x(), area.center().x(), 1);
    EXPECT_EQ(frame.bottom(), area.bottom() - 20);

    delegate_->setLyricsVisualizerEnabled(false);
    delegate_->setLyricsVisualizerEnabled(false);
    EXPECT_EQ(delegate_->lyricsWindow(), nullptr);
    EXPECT_EQ(windowsOf<OVLyricsVisualizerWindow>(), 0);
}
