/*
 * Lists one category's sub-categories, each labelled with the subcategory name of its first
 * channel. When a sub-category's first channel has a name other than the subcategory, opening it
 * posts the sub-category for the next level. Otherwise that first channel is chosen directly.
 */
#include "ui/OVSubCategoryTableView.h"

#include "app/NotificationNames.h"
#include "platform/NotificationCenter.h"

namespace ui {

void OVSubCategoryTableView::setSubCategoryList(const DoubanClient::Category *list) {
    // Setting the same pointer again does not reload, so the current selection and scroll position
    // are kept.
    if (list == subCategoryList_)
        return;
    subCategoryList_ = list;
    reloadFromTop();
}

const Douban::Channel *OVSubCategoryTableView::firstChannel(int index) const {
    // Expects a category to be set and the index to be below its count. The base table asks only
    // for rows below numberOfItems, which is 0 while no category is set.
    const DoubanClient::Subcategory &subCategory = (*subCategoryList_)[index];
    return subCategory.count() > 0 ? subCategory.at(0) : nullptr;
}

int OVSubCategoryTableView::numberOfItems() const {
    return subCategoryList_ ? subCategoryList_->count() : 0;
}

QString OVSubCategoryTableView::itemAtIndex(int index) const {
    const Douban::Channel *channel = firstChannel(index);
    return channel ? QString::fromUtf8(channel->subCategory.cString()) : QString();
}

bool OVSubCategoryTableView::shouldDisplayMultipleIndicatorForItem(int index) const {
    const Douban::Channel *channel = firstChannel(index);
    // An empty sub-category has no first channel, so it shows no arrow and clicking it does
    // nothing.
    return channel && !(channel->subCategory == channel->name);
}

bool OVSubCategoryTableView::shouldDisplayNowPlayingIndicatorForItem(int index) const {
    const Douban::Channel *channel = firstChannel(index);
    const Douban::Channel *current = client_.currentChannel();
    return channel && current && channel->subCategory == current->subCategory;
}

void OVSubCategoryTableView::didClickItem(int index) {
    const Douban::Channel *channel = firstChannel(index);
    if (!channel)
        return;
    if (shouldDisplayMultipleIndicatorForItem(index)) {
        // The posted object points into the client's catalog, not to a copy. It stays valid only
        // while the catalog keeps that sub-category.
        center_.post(app::kSubMenuToggleToChannelDidTriggerNotification,
                     static_cast<const void *>(&(*subCategoryList_)[index]));
        return;
    }
    chooseChannel(channel);
}

}  // namespace ui
