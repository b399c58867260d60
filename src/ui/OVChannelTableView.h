#pragma once

#include "douban/DoubanClient.h"
#include "ui/OVTableView.h"

namespace ui {

// The browser's third level: the channels of one sub-category.
class OVChannelTableView final : public OVTableView {
public:
    using OVTableView::OVTableView;

    // The sub-category shown, owned by the client's catalog; null until one is set.
    const DoubanClient::ChannelList *channelList() const { return channelList_; }
    void setChannelList(const DoubanClient::ChannelList *list);

    int numberOfItems() const override;
    QString itemAtIndex(int index) const override;
    bool shouldDisplayMultipleIndicatorForItem(int index) const override;
    bool shouldDisplayNowPlayingIndicatorForItem(int index) const override;
    void didClickItem(int index) override;

private:
    const DoubanClient::ChannelList *channelList_ = nullptr;
};

}  // namespace ui
