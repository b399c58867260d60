#include "visualizers/OVVisualizer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/MeterTap.h"
#include "engine/PlaybackHost.h"
#include "platform/NotificationCenter.h"
#include "toolkit/ManualFrameClock.h"

namespace {

using visualizers::MeterRenderer;
using visualizers::OVVisualizer;

// The tap's own clock, moved on by each feed so that every buffer is analysed.
uint64_t tapNow = 0;
uint64_t tapClock() {
    return tapNow;
}

class OVVisualizerTest : public testing::Test {
protected:
    OVVisualizerTest() : tap_(tapClock) {
        tap_.setEnabled(true);
        auto clock = std::make_unique<ManualFrameClock>();
        clock_ = clock.get();
        view_ = std::make_unique<OVVisualizer>(tap_, std::move(clock));
        view_->resize(202, 263);
        view_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        settle();
    }

    // A full-scale tone of bin 13 in both channels.
    void playTone() {
        std::vector<int16_t> samples(1024);
        for (size_t i = 0; i < samples.size() / 2; ++i) {
            const double value = std::sin(2 * std::numbers::pi * 13 * double(i) / 512);
            samples[2 * i] = samples[2 * i + 1] = int16_t(std::lround(value * 32767));
        }
        tapNow += 1'000'000'000;
        tap_.feed(samples.data(), samples.size());
    }

    // Delivers pending paints.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // One frame of the clock, and its paint.
    void frame() {
        clock_->advance(1.0 / 60);
        settle();
    }

    void post(std::string_view name, platform::NotificationCenter::Object object = {}) {
        platform::NotificationCenter::defaultCenter().post(name, object);
    }

    engine::MeterTap tap_;
    ManualFrameClock *clock_ = nullptr;  // owned by view_
    std::unique_ptr<OVVisualizer> view_;
};

}  // namespace

TEST_F(OVVisualizerTest, RestingLevelsCostNoFramesAndMovingOnesRepaintWithinAFrame) {
    EXPECT_FALSE(view_->isAnimating());
    const uint64_t painted = view_->paintCount();
    for (int i = 0; i < 120; ++i) {
        frame();
    }
    // The progress of a silent player does not wake it either.
    post(engine::kPlaybackHostProgressNotification, int64_t{1000});
    frame();
    EXPECT_FALSE(view_->isAnimating());
    EXPECT_EQ(view_->paintCount(), painted);

    playTone();
    post(engine::kPlaybackHostProgressNotification, int64_t{2000});
    ASSERT_TRUE(view_->isAnimating());
    frame();
    EXPECT_EQ(view_->paintCount(), painted + 1);
    // The first frame of the easing still shows where it starts from.
    frame();
    EXPECT_GT(view_->renderer().current()[1], 0.0f);
    for (int i = 0; i < MeterRenderer::kPeriod; ++i) {
        frame();
    }
    EXPECT_GT(view_->renderer().current()[1], view_->renderer().current()[5]);
    EXPECT_TRUE(view_->isAnimating());
}

TEST_F(OVVisualizerTest, FramesStopOnceTheBarsHaveFallenAfterSilence) {
    playTone();
    post(engine::kPlaybackHostProgressNotification, int64_t{1000});
    ASSERT_TRUE(view_->isAnimating());
    // What the output does when playback pauses or stops.
    tap_.reset();
    int frames = 0;
    while (view_->isAnimating() && frames < 10 * (MeterRenderer::kPeriod + 1)) {
        frame();
        ++frames;
    }
    EXPECT_FALSE(view_->isAnimating());
    // The easing up, then down again: at most three periods.
    EXPECT_LE(frames, 3 * (MeterRenderer::kPeriod + 1));
    for (float level : view_->renderer().current()) {
        EXPECT_EQ(level, 0.0f);
    }
    const uint64_t painted = view_->paintCount();
    for (int i = 0; i < 60; ++i) {
        frame();
    }
    EXPECT_EQ(view_->paintCount(), painted);
}

TEST_F(OVVisualizerTest, PlaybackStartingRunsOnePeriodToCatchTheFirstSound) {
    post(engine::kPlaybackHostStateDidChangeNotification,
         int64_t(engine::PlaybackHost::State::Paused));
    EXPECT_FALSE(view_->isAnimating());
    post(engine::kPlaybackHostStateDidChangeNotification,
         int64_t(engine::PlaybackHost::State::Playing));
    ASSERT_TRUE(view_->isAnimating());
    // The sound arrives shortly after: the period's end reads it.
    frame();
    playTone();
    for (int i = 0; i < MeterRenderer::kPeriod; ++i) {
        frame();
    }
    EXPECT_TRUE(view_->isAnimating());
    frame();
    frame();
    EXPECT_GT(view_->renderer().current()[1], 0.0f);

    // Without sound the period ends in rest.
    tap_.reset();
    for (int i = 0; i < 3 * (MeterRenderer::kPeriod + 1); ++i) {
        frame();
    }
    EXPECT_FALSE(view_->isAnimating());
    post(engine::kPlaybackHostStateDidChangeNotification,
         int64_t(engine::PlaybackHost::State::Playing));
    for (int i = 0; i <= MeterRenderer::kPeriod; ++i) {
        EXPECT_TRUE(view_->isAnimating()) << i;
        frame();
    }
    EXPECT_FALSE(view_->isAnimating());
}
