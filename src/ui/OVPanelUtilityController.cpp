/*
 * Listens on the given center for channel selections that carry an int64 index, and switches the
 * playback host to that entry of the client's channel list. It stops listening when destroyed.
 */
#include "ui/OVPanelUtilityController.h"

#include <QObject>

#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "engine/PlaybackHost.h"
#include "platform/NotificationCenter.h"

namespace ui {

OVPanelUtilityController::OVPanelUtilityController(engine::PlaybackHost &host, DoubanClient &client,
                                                   platform::NotificationCenter &center)
    : host_(host), client_(client), center_(center) {
    center_.addObserver(this, app::kMenuChannelSelectionDidTrigger,
                        [this](const platform::NotificationCenter::Object &object) {
                            // Payloads of any other type are ignored.
                            if (const int64_t *index = std::get_if<int64_t>(&object)) {
                                selectChannel(*index);
                            }
                        });
}

OVPanelUtilityController::~OVPanelUtilityController() {
    center_.removeObserver(this);
}

void OVPanelUtilityController::selectChannel(int64_t index) {
    const DoubanClient::ChannelList &channels = client_.channels();
    if (index < 0 || index >= channels.count()) {
        return;
    }
    Douban::Channel *channel = channels.at(static_cast<int32_t>(index));
    // Choosing the channel already playing does nothing, not even the preferences prompt.
    if (channel == client_.currentChannel()) {
        return;
    }
    // Picking one of the first two entries while signed out opens the Douban tab, and the switch
    // below still runs.
    if (index <= 1 && !client_.isSignedIn() && showPreferences_) {
        showPreferences_(QObject::tr("Douban"));
    }
    host_.switchChannel(channel);
}

}  // namespace ui
