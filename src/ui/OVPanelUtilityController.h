#pragma once

#include <QString>

#include <functional>

class DoubanClient;

namespace engine {
class PlaybackHost;
}

namespace platform {
class NotificationCenter;
}

namespace ui {

// Turns a channel choice from the menus or the channel browser ("MenuChannelSelectionDidTrigger")
// into a channel switch. Main thread.
class OVPanelUtilityController {
public:
    // Opens the preferences window on the named tab.
    using ShowPreferences = std::function<void(const QString &tab)>;

    // host and client outlive the controller. Observers on center that registered earlier (the
    // banner, the browser's tables) still see the old current channel.
    OVPanelUtilityController(engine::PlaybackHost &host, DoubanClient &client,
                             platform::NotificationCenter &center);
    ~OVPanelUtilityController();
    OVPanelUtilityController(const OVPanelUtilityController &) = delete;
    OVPanelUtilityController &operator=(const OVPanelUtilityController &) = delete;

    // A personal channel chosen while signed out asks for the account first; the switch goes
    // ahead all the same.
    void setShowPreferences(ShowPreferences show) { showPreferences_ = std::move(show); }

    void selectChannel(int64_t index);

private:
    engine::PlaybackHost &host_;            // outlives the controller
    DoubanClient &client_;                  // outlives the controller
    platform::NotificationCenter &center_;  // outlives the controller
    ShowPreferences showPreferences_;
};

}  // namespace ui
