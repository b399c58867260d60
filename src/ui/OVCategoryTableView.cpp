/*
 * Feeds the channel browser's first level from the client's catalog. Rows 0 and 1 come from the
 * first category's first two sub-categories. Each later row stands for one of the remaining
 * categories that has at least one channel. numberOfItems, category and itemAtIndex all skip the
 * same channel-less categories, so a row number means the same category in each. A click on a
 * personal row chooses its channel; a click on a category row posts a notification carrying the
 * category, for the next level to open.
 */
#include "ui/OVCategoryTableView.h"

#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "platform/NotificationCenter.h"

namespace ui {

namespace {
// Both rows are counted whenever the catalog has any category, even where a personal channel is
// missing; such a row shows an empty name, and a click on it does nothing.
constexpr int kPersonalRows = 2;

// A category is named by the first channel of its first sub-category; null when either is empty.
const Douban::Channel *firstChannel(const DoubanClient::Category &category) {
    return category.count() > 0 && category[0].count() > 0 ? category[0].at(0) : nullptr;
}
}  // namespace

const Douban::Channel *OVCategoryTableView::personalChannel(int index) const {
    const DoubanClient::Categories &categories = client_.categories();
    if (categories.count() == 0 || categories[0].count() <= index ||
        categories[0][index].count() == 0)
        return nullptr;
    return categories[0][index].at(0);
}

// Numbers the categories after the first from row 2, skipping those without a channel. With
// categories P (personal), B (no channel), C and D, row 2 is C and row 3 is D. It walks the list
// again on every call.
const DoubanClient::Category *OVCategoryTableView::category(int index) const {
    int row = kPersonalRows;
    for (const DoubanClient::Category &candidate : client_.categories()) {
        if (&candidate == &client_.categories()[0] || !firstChannel(candidate))
            continue;
        if (row++ == index)
            return &candidate;
    }
    return nullptr;
}

const Douban::Channel *OVCategoryTableView::categoryChannel(int index) const {
    const DoubanClient::Category *shown = category(index);
    return shown ? firstChannel(*shown) : nullptr;
}

int OVCategoryTableView::numberOfItems() const {
    const DoubanClient::Categories &categories = client_.categories();
    // An empty catalog has no rows at all, not even the two personal ones.
    if (categories.count() == 0)
        return 0;
    int rows = kPersonalRows;
    for (int32_t index = 1; index < categories.count(); ++index)
        rows += firstChannel(categories[index]) ? 1 : 0;
    return rows;
}

QString OVCategoryTableView::itemAtIndex(int index) const {
    const Douban::Channel *channel =
        index < kPersonalRows ? personalChannel(index) : categoryChannel(index);
    if (!channel)
        return QString();
    // Personal rows show the channel's own name; category rows show the category field of the
    // first channel.
    return QString::fromUtf8(index < kPersonalRows ? channel->name.cString()
                                                   : channel->category.cString());
}

bool OVCategoryTableView::shouldDisplayMultipleIndicatorForItem(int index) const {
    return index >= kPersonalRows;
}

bool OVCategoryTableView::shouldDisplayNowPlayingIndicatorForItem(int index) const {
    const Douban::Channel *current = client_.currentChannel();
    if (!current)
        return false;
    // Personal rows match the playing channel by name. Category rows match by category field, so a
    // category lights up for any of its channels that is playing.
    if (index < kPersonalRows) {
        const Douban::Channel *channel = personalChannel(index);
        return channel && channel->name == current->name;
    }
    const Douban::Channel *channel = categoryChannel(index);
    return channel && channel->category == current->category;
}

void OVCategoryTableView::didClickItem(int index) {
    // Category rows do not choose a channel; they open the next level, passing the category
    // pointer as the payload.
    if (index >= kPersonalRows) {
        if (const DoubanClient::Category *shown = category(index))
            center_.post(app::kSubMenuToggleToSubCategoryDidTriggerNotification,
                         static_cast<const void *>(shown));
        return;
    }
    if (const Douban::Channel *channel = personalChannel(index))
        chooseChannel(channel);
}

}  // namespace ui
