#pragma once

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
    // The first channel of the category a row from 2 on stands for; null for an empty category.
    const Douban::Channel *categoryChannel(int index) const;
};

}  // namespace ui
