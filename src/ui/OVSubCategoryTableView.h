#pragma once

#include "douban/DoubanClient.h"
#include "ui/OVTableView.h"

namespace ui {

// The browser's second level: the sub-categories of one category. A sub-category of one channel
// named after itself is that channel; the others lead to the channel level.
class OVSubCategoryTableView final : public OVTableView {
public:
    using OVTableView::OVTableView;

    // The category shown, owned by the client's catalog; null until one is set.
    const DoubanClient::Category *subCategoryList() const { return subCategoryList_; }
    void setSubCategoryList(const DoubanClient::Category *list);

    int numberOfItems() const override;
    QString itemAtIndex(int index) const override;
    bool shouldDisplayMultipleIndicatorForItem(int index) const override;
    bool shouldDisplayNowPlayingIndicatorForItem(int index) const override;
    void didClickItem(int index) override;

private:
    const Douban::Channel *firstChannel(int index) const;

    const DoubanClient::Category *subCategoryList_ = nullptr;
};

}  // namespace ui
