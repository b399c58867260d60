/*
 * Shared base of the browser levels. It acts as its own data source and delegate, asks subclasses
 * for the items, pads short lists with filler rows, and turns pointer, key and swipe input into
 * selecting, opening and going back. A channel choice leaves through the notification center. The
 * table also observes that same notification and compares the chosen channel with the one its
 * marks were drawn for, to decide whether to reload. That reload runs on the next run-loop turn
 * behind a weak pointer to the table. The constructor adds the observer and the destructor removes
 * it before the data source and delegate are cleared.
 */
#include "ui/OVTableView.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "ui/OVTableViewCell.h"

namespace ui {

namespace {
constexpr int kPlainStyle = 0;
constexpr int kScrollToVisible = 4;
constexpr int kIndicatorNever = 0;
constexpr int kIndicatorAlways = 3;
// White knobs over the dark rows.
constexpr int kLightIndicatorStyle = 1;
const std::string kCellIdentifier = "OVTableViewCell";
}  // namespace

OVTableView::OVTableView(const QRectF &frame, DoubanClient &client,
                         platform::NotificationCenter &center)
    : UITableView(frame, kPlainStyle), client_(client), center_(center) {
    setOpaque(false);
    setBounces(false);
    setScrollIndicatorStyle(kLightIndicatorStyle);
    setDataSource(this);
    setTableDelegate(this);
    markedChannel_ = client_.currentChannel();
    center_.addObserver(this, app::kMenuChannelSelectionDidTrigger,
                        [this](const platform::NotificationCenter::Object &object) {
                            // A notification whose object is not an int64_t is ignored.
                            if (const int64_t *index = std::get_if<int64_t>(&object))
                                channelSelectionDidTrigger(*index);
                        });
}

OVTableView::~OVTableView() {
    // The observer is removed first, so no selection notification can reach the table while it is
    // being torn down.
    center_.removeObserver(this);
    setDataSource(nullptr);
    setTableDelegate(nullptr);
}

void OVTableView::setShowing(bool showing) {
    if (showing_ == showing)
        return;
    showing_ = showing;
    for (UITableViewCell *cell : visibleCells())
        static_cast<OVTableViewCell *>(cell)->updateNowPlayingAnimation();
}

int OVTableView::numberOfRowsInSection(UITableView &, int) {
    const int items = numberOfItems();
    // Example: a 100-point-high view fits ceil(100 / 27) = 4 rows. With 3 items it returns 4 rows,
    // the last one a filler, and does not scroll. With 4 or more items it returns exactly the item
    // count and scrolls.
    const int fit = static_cast<int>(std::ceil(bounds().height() / OVTableViewCell::kRowHeight));
    // A list that fills the view scrolls; a shorter one is padded with filler rows and stays put.
    const bool scrolls = fit <= items;
    setScrollEnabled(scrolls);
    setVerticalScrollIndicatorVisibility(scrolls ? kIndicatorAlways : kIndicatorNever);
    return scrolls ? items : fit;
}

std::unique_ptr<UITableViewCell> OVTableView::cellForRowAtIndexPath(UITableView &,
                                                                    UIIndexPath indexPath) {
    auto cell = reusableCellOfClass<OVTableViewCell>(kCellIdentifier);
    const int row = indexPath.row();
    // Rows at or beyond numberOfItems are fillers: empty text and neither mark.
    if (row < numberOfItems())
        cell->setItem(itemAtIndex(row), shouldDisplayMultipleIndicatorForItem(row),
                      shouldDisplayNowPlayingIndicatorForItem(row));
    else
        cell->setItem(QString(), false, false);
    return cell;
}

double OVTableView::heightForRowAtIndexPath(UITableView &, UIIndexPath) {
    return OVTableViewCell::kRowHeight;
}

bool OVTableView::shouldSelectRowAtIndexPath(UITableView &, UIIndexPath indexPath,
                                             const UIEvent &) {
    // Filler rows can never be selected.
    return indexPath.row() < numberOfItems();
}

void OVTableView::tableViewWillReloadData(UITableView &) {
    // Records which channel the marks about to be drawn reflect, so channelSelectionDidTrigger can
    // tell when those marks have gone stale.
    markedChannel_ = client_.currentChannel();
}

std::optional<int> OVTableView::itemAt(const UIEvent &event) const {
    const std::optional<UIIndexPath> path = indexPathForRowAtPoint(event.locationInView(this));
    if (!path || path->row() >= numberOfItems())
        return std::nullopt;
    return path->row();
}

void OVTableView::clearSelection(bool animated) {
    if (const std::optional<UIIndexPath> selected = indexPathForSelectedRow())
        deselectRowAtIndexPath(*selected, animated);
}

void OVTableView::openSelectedItem() {
    if (const std::optional<UIIndexPath> selected = indexPathForSelectedRow())
        didClickItem(selected->row());
}

void OVTableView::reloadFromTop() {
    clearSelection(false);
    reloadData();
    scrollToTopAnimated(false);
}

void OVTableView::chooseChannel(const Douban::Channel *channel) {
    const DoubanClient::ChannelList &channels = client_.channels();
    int64_t index = -1;
    // Channels are matched by pointer identity. A null channel, or one not found in the catalog,
    // is posted as index −1.
    for (int32_t i = 0; i < channels.count(); ++i) {
        if (channels.at(i) == channel) {
            index = i;
            break;
        }
    }
    // This table observes this same name, so its own choice also comes back to
    // channelSelectionDidTrigger.
    center_.post(app::kMenuChannelSelectionDidTrigger, index);
    center_.post(app::kSubMenuToggleShouldDismissMenuNotification);
}

void OVTableView::channelSelectionDidTrigger(int64_t index) {
    const DoubanClient::ChannelList &channels = client_.channels();
    const Douban::Channel *chosen =
        index >= 0 && index < channels.count() ? channels.at(static_cast<int32_t>(index)) : nullptr;
    // Compared with the marks on show rather than the client's channel, so the outcome does not
    // hang on whether the switch itself has run yet; the reload waits for it either way.
    if (chosen == markedChannel_)
        return;
    // The weak pointer expires when alive_ is destroyed along with the table, so a reload queued
    // before destruction does nothing.
    platform::RunLoop::main().post([alive = std::weak_ptr<OVTableView *>(alive_)] {
        if (const auto table = alive.lock())
            (*table)->reloadData();
    });
}

bool OVTableView::performKeyAction(const UIEvent &event) {
    switch (event.key) {
        case Qt::Key_Space:
            // Left to the panel, which plays or pauses.
            return false;
        case Qt::Key_Right:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            openSelectedItem();
            return true;
        case Qt::Key_Left:
            // The left arrow is consumed even when no cancel handler is set.
            if (cancelHandler_)
                cancelHandler_();
            return true;
        default:
            return UITableView::performKeyAction(event);
    }
}

void OVTableView::mouseDown(const UIEvent &event) {
    if (const std::optional<int> item = itemAt(event)) {
        // Pressing only selects the row without scrolling; the item opens on mouseUp. A press on a
        // filler row or on empty space clears the selection and asks the browser to dismiss.
        selectRowAtIndexPath(UIIndexPath::indexPathForRow(*item, 0), false, ScrollPositionNone);
        return;
    }
    clearSelection(false);
    center_.post(app::kSubMenuToggleShouldDismissMenuNotification);
}

void OVTableView::mouseUp(const UIEvent &event) {
    if (const std::optional<int> item = itemAt(event))
        didClickItem(*item);
}

void OVTableView::mouseMoved(const UIEvent &event) {
    if (const std::optional<int> item = itemAt(event))
        selectRowAtIndexPath(UIIndexPath::indexPathForRow(*item, 0), false, kScrollToVisible);
    else
        clearSelection(false);
}

void OVTableView::beginGesture(const UIEvent &event) {
    // Both fields are reset for every gesture, so a swipe from an earlier gesture does not carry
    // over.
    swipeTracking_ = false;
    swipeAmount_ = 0.0;
    UITableView::beginGesture(event);
}

void OVTableView::scrollWheel(const UIEvent &event) {
    // Only a touchpad gesture swipes; a wheel always scrolls.
    if (event.phase == UIEvent::Phase::Changed && event.hasPreciseScrollingDeltas &&
        std::abs(event.deltaX) > std::abs(event.deltaY))
        swipeTracking_ = true;
    // Once tracking starts, every later Changed event adds its horizontal delta. Example: deltas
    // of −4, −3 and −5 sum to −12, which is past kSwipeDistance of 10, so endGesture opens the
    // selected item.
    if (swipeTracking_ && event.phase == UIEvent::Phase::Changed)
        swipeAmount_ += event.deltaX;
    UITableView::scrollWheel(event);
}

void OVTableView::endGesture(const UIEvent &event) {
    UITableView::endGesture(event);
    // std::exchange clears the tracking flag whatever happens next. A total under 10 points in
    // either direction does nothing.
    if (!std::exchange(swipeTracking_, false) || std::abs(swipeAmount_) < kSwipeDistance)
        return;
    // Fingers moving right bring back the level before, as in a browser's history.
    if (swipeAmount_ > 0.0) {
        if (cancelHandler_)
            cancelHandler_();
    } else {
        // A leftward swipe opens the selected item, as the right arrow does. With no selection,
        // nothing happens.
        openSelectedItem();
    }
}

}  // namespace ui
