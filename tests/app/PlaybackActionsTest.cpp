/*
 * Drives app::PlaybackActions over the host and client that StationEngineTest runs against the
 * test station. The fixture collects each play/pause and rate notification and each notice-hook
 * call in one list, tagged with the state readable at that moment. reports() reduces the station's
 * playlist requests to "type sid" strings. Together these lists show that each action changes the
 * state before anyone is told, and which requests it sends.
 */
#include "app/PlaybackActions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Form.h"
#include "Station.h"
#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "douban/ServiceEndpoints.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"
#include "platform/FileKeychain.h"
#include "platform/Keychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "prefs/OVUserPreferences.h"
#include "support/MainLoop.h"
#include "support/StationEngineTest.h"
#include "support/TemporaryFolder.h"

// The actions every front end calls, over the real host and client against the station.
namespace {

using namespace std::chrono_literals;
using testsupport::runMainFor;
using testsupport::runMainUntil;
using Notice = app::PlaybackActions::Notice;

class PlaybackActionsTest : public testsupport::StationEngineTest {
protected:
    PlaybackActionsTest() : StationEngineTest(Catalog::None) {
        // This runs in the constructor body, so host_ and client_ from the base already exist when
        // they are passed in.
        actions_ = std::make_unique<app::PlaybackActions>(*host_, *client_);
    }
    ~PlaybackActionsTest() override {
        // The observer lambdas capture this and a test's local list by reference, so they are
        // detached before the fixture is destroyed.
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        actions_.reset();
    }

    // "type sid" of each playlist request, in the order they reached the station.
    std::vector<std::string> reports() const {
        std::vector<std::string> reports;
        for (const station::RecordedRequest &request : station_->requests()) {
            if (request.path == "/j/mine/playlist") {
                // A query that fails to parse gives empty fields, so the report reads " ". A
                // type-n request without a sid reports as "n ".
                auto fields = station::parseForm(request.query).value_or(station::FormFields{});
                reports.push_back(fields["type"] + " " + fields["sid"]);
            }
        }
        return reports;
    }
    // Records each name posted, with what its observers can read then.
    void observe(std::vector<std::string> &events) {
        platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
        center.addObserver(
            this, app::kPlayPauseDidTrigger, [&](const platform::NotificationCenter::Object &) {
                // Reading the state at posting time means a post sent before the change would
                // record the old value.
                events.push_back(host_->isPlaying() ? "play/pause: playing" : "play/pause: paused");
            });
        center.addObserver(
            this, app::kRateUnrateDidTrigger, [&](const platform::NotificationCenter::Object &) {
                events.push_back(host_->currentTrack()->like ? "rate: liked" : "rate: unliked");
            });
        actions_->setNoticeHook([&](Notice notice, Douban::Track &track) {
            events.push_back(std::string(notice == Notice::Banned ? "notice banned " : "notice ") +
                             (track.like ? "liked" : "unliked"));
        });
    }

    std::unique_ptr<app::PlaybackActions> actions_;
};

TEST_F(PlaybackActionsTest, TrackActionsWithoutACurrentTrackDoNothingAndPostNothing) {
    OVUserPreferences::sharedPreferences().setHasUserNotificationEnabled(true);
    std::vector<std::string> events;
    observe(events);
    EXPECT_EQ(actions_->next(), nullptr);
    EXPECT_EQ(actions_->likeToggle(), nullptr);
    EXPECT_EQ(actions_->trash(), nullptr);
    EXPECT_FALSE(actions_->openAlbumPage());
    // This gives any queued posts or requests time to arrive before the test checks that none did.
    runMainFor(300ms);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(host_->state(), engine::PlaybackHost::State::Stopped);
}

TEST_F(PlaybackActionsTest, EachActionChangesTheStateBeforeItTellsTheFrontEnds) {
    OVUserPreferences::sharedPreferences().setHasUserNotificationEnabled(true);
    std::vector<std::string> events;
    observe(events);
    int toggled = 0;
    actions_->toggleWindow();  // no window yet: nothing
    actions_->setWindowHook([&] { ++toggled; });

    EXPECT_TRUE(actions_->playPause());
    ASSERT_TRUE(runMainUntil([&] { return host_->currentTrack() != nullptr; }));
    Douban::Track *shown = host_->currentTrack();
    const std::string sid(shown->sid.view());
    EXPECT_EQ(actions_->likeToggle(), shown);
    EXPECT_TRUE(shown->like);
    EXPECT_EQ(actions_->likeToggle(), shown);
    EXPECT_FALSE(shown->like);
    EXPECT_EQ(actions_->trash(), shown);
    EXPECT_FALSE(actions_->playPause());
    actions_->toggleWindow();
    EXPECT_EQ(toggled, 1);
    // Each like toggle calls the notice hook before posting the rate notification. Trash gives
    // only a banned notice and no rate post.
    EXPECT_EQ(events, (std::vector<std::string>{"play/pause: playing", "notice liked",
                                                "rate: liked", "notice unliked", "rate: unliked",
                                                "notice banned unliked", "play/pause: paused"}));
    ASSERT_TRUE(runMainUntil([&] { return reports().size() == 5; })) << reports().size();
    // The engine thread sends the skip, which may overtake the ban on its way.
    std::vector<std::string> reported = reports();
    // The reports are sorted because the ban and the skip arrive in no fixed order. The five are
    // the first fetch ("n " with no sid), then r, u, b and s for the shown track.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported,
              (std::vector<std::string>{"b " + sid, "n ", "r " + sid, "s " + sid, "u " + sid}));

    // With desktop notices off the actions still report and post, without the notice.
    OVUserPreferences::sharedPreferences().setHasUserNotificationEnabled(false);
    events.clear();
    EXPECT_EQ(actions_->likeToggle(), shown);
    // The notice hook is skipped, but the rate post still arrives with the like already set.
    EXPECT_EQ(events, std::vector<std::string>{"rate: liked"});
}

}  // namespace
