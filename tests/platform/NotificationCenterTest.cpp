/*
 * Exercises NotificationCenter through its public calls: addObserver ties an owner pointer, a name
 * and a callback together, post hands an optional object to every callback registered under that
 * name, and removeObserver drops an owner. The tests pin down delivery order, the kinds of value
 * an object can carry, and what a post does when observers are added or removed from inside a
 * callback. They also check that defaultCenter gives back one shared instance. Each test builds
 * its own center, so no state carries from one test to the next.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/NotificationNames.h"

using platform::NotificationCenter;

TEST(NotificationCenterTest, ObserversOfTheNameRunInRegistrationOrder) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // The ints serve only as distinct owner addresses; their values are never read.
    int a = 0, b = 0, c = 0;
    center.addObserver(&a, app::kPlayPauseDidTrigger, [&](auto &) { calls.push_back("a"); });
    // b is registered under another name first, so its later play-pause registration must still
    // come after c's, and the "other" callback must stay silent on this post.
    center.addObserver(&b, app::kRateUnrateDidTrigger, [&](auto &) { calls.push_back("other"); });
    center.addObserver(&c, app::kPlayPauseDidTrigger, [&](auto &) { calls.push_back("c"); });
    center.addObserver(&b, app::kPlayPauseDidTrigger, [&](auto &) { calls.push_back("b"); });

    center.post(app::kPlayPauseDidTrigger);
    // The expected order follows registration for the posted name: a, then c, then b, with "other"
    // absent.
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c", "b"}));
}

TEST(NotificationCenterTest, ObjectReachesObserversWithItsType) {
    NotificationCenter center;
    int owner = 0;
    std::vector<NotificationCenter::Object> received;
    for (auto name : {app::kMenuChannelSelectionDidTrigger, app::kNowPlayingViewHoverUpdated,
                      app::kSubMenuToggleToChannelDidTriggerNotification, app::kVolumeDidChange}) {
        center.addObserver(&owner, name, [&](auto &object) { received.push_back(object); });
    }
    int channelList = 0;
    // Each post carries a different alternative of Object: an int64_t, a bool, a const void
    // pointer, and nothing at all, which arrives as std::monostate.
    center.post(app::kMenuChannelSelectionDidTrigger, int64_t{7});
    center.post(app::kNowPlayingViewHoverUpdated, false);
    center.post(app::kSubMenuToggleToChannelDidTriggerNotification,
                static_cast<const void *>(&channelList));
    center.post(app::kVolumeDidChange);

    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(std::get<int64_t>(received[0]), 7);
    EXPECT_EQ(std::get<bool>(received[1]), false);
    EXPECT_EQ(std::get<const void *>(received[2]), &channelList);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(received[3]));
}

TEST(NotificationCenterTest, ObserverRemovedDuringAPostIsNotCalledAfterwards) {
    NotificationCenter center;
    std::vector<std::string> calls;
    int first = 0, second = 0, third = 0;
    center.addObserver(&first, app::kPlaybackHostTrackWillPlayNotification, [&](auto &) {
        calls.push_back("first");
        // first removes second before second's turn in this same post, so second never runs; third
        // still runs, giving first and third on the first post and only third on the second.
        center.removeObserver(&second);
        center.removeObserver(&first);  // removing itself while running is safe
    });
    center.addObserver(&second, app::kPlaybackHostTrackWillPlayNotification,
                       [&](auto &) { calls.push_back("second"); });
    center.addObserver(&third, app::kPlaybackHostTrackWillPlayNotification,
                       [&](auto &) { calls.push_back("third"); });

    center.post(app::kPlaybackHostTrackWillPlayNotification);
    center.post(app::kPlaybackHostTrackWillPlayNotification);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "third"}));
}

TEST(NotificationCenterTest, RemovalTakesEveryNameOfTheOwnerOnly) {
    NotificationCenter center;
    int panel = 0, menu = 0;
    int panelCalls = 0, menuCalls = 0;
    center.addObserver(&panel, app::kPlayPauseDidTrigger, [&](auto &) { ++panelCalls; });
    center.addObserver(&panel, app::kRateUnrateDidTrigger, [&](auto &) { ++panelCalls; });
    center.addObserver(&menu, app::kPlayPauseDidTrigger, [&](auto &) { ++menuCalls; });
    // panel is registered under two names, and one removeObserver must drop both, while menu's
    // observer of the same name stays.
    center.removeObserver(&panel);

    center.post(app::kPlayPauseDidTrigger);
    center.post(app::kRateUnrateDidTrigger);
    EXPECT_EQ(panelCalls, 0);
    EXPECT_EQ(menuCalls, 1);
}

TEST(NotificationCenterTest, ObserverAddedDuringAPostHearsOnlyLaterPosts) {
    NotificationCenter center;
    int owner = 0, late = 0;
    int lateCalls = 0;
    bool added = false;
    center.addObserver(&owner, app::kVolumeDidChange, [&](auto &) {
        if (!added) {
            added = true;
            // The observer added mid-post must not be reached by the post already under way, so
            // lateCalls is 0 after the first post and 1 after the second; the added flag keeps a
            // new observer from being added on every post.
            center.addObserver(&late, app::kVolumeDidChange, [&](auto &) { ++lateCalls; });
        }
    });
    center.post(app::kVolumeDidChange);
    EXPECT_EQ(lateCalls, 0);
    center.post(app::kVolumeDidChange);
    EXPECT_EQ(lateCalls, 1);
}

TEST(NotificationCenterTest, DefaultCenterIsOneObject) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
