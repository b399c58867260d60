#pragma once

#include "douban/DoubanClient.h"
#include "ui/OVTableView.h"

namespace ui {

// The browser's first level: the two personal channels, then one row per public category.
class OVCategoryTableView final : public OVTableView {
public:
    using OVTableView::OVTableView;

    int numberOfItems() const override;
    QString itemAtIndex(int index) const override;
    bool shouldDisplayMultipleIndicatorForItem(int index) const override;
    bool shouldDisplayNowPlayingIndicatorForItem(int index) const override;
    void didClickItem(int index) override;

private:
    // Rows 0 and 1 are the personal channels, the only channels of the first category's two
    // sub-categories; null where the catalog lacks one.
    const Douban::Channel *personalChannel(int index) const;
    // The category a row from 2 on stands for. Categories without a channel (a catalog file's
    // category whose channels were all unusable) have no row: they have no name to show.
    const DoubanClient::Category *category(int index) const;
    // Its first channel, which names it.
    const Douban::Channel *categoryChannel(int index) const;
};

}  // namespace ui
