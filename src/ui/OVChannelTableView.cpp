/*
 * Feeds the browser's third level from one sub-category's channel list. Each row shows a channel's
 * name, the playing channel is marked by a name match, and a click chooses that channel.
 */
#include "ui/OVChannelTableView.h"

namespace ui {

void OVChannelTableView::setChannelList(const DoubanClient::ChannelList *list) {
    // Setting the list already shown skips the reload.
    if (list == channelList_)
        return;
    channelList_ = list;
    reloadFromTop();
}

int OVChannelTableView::numberOfItems() const {
    return channelList_ ? channelList_->count() : 0;
}

QString OVChannelTableView::itemAtIndex(int index) const {
    return QString::fromUtf8(channelList_->at(index)->name.cString());
}

bool OVChannelTableView::shouldDisplayMultipleIndicatorForItem(int) const {
    return false;
}

bool OVChannelTableView::shouldDisplayNowPlayingIndicatorForItem(int index) const {
    const Douban::Channel *current = client_.currentChannel();
    return current && channelList_->at(index)->name == current->name;
}

void OVChannelTableView::didClickItem(int index) {
    chooseChannel(channelList_->at(index));
}

}  // namespace ui
