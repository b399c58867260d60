#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "toolkit/UITableView.h"
#include "toolkit/UITableViewDataSource.h"
#include "toolkit/UITableViewDelegate.h"

class DoubanClient;
namespace Douban {
class Channel;
}
namespace platform {
class NotificationCenter;
}

namespace ui {

// One level of the channel browser: a list of items of 27-point rows that fills its height with
// empty filler rows when the items are too few to scroll. Hovering selects a row; a click, the
// right arrow or Return opens it; the left arrow or a swipe goes back; a click on a filler row
// dismisses the browser. Subclasses say what the items are and what opening one does.
// Main thread only.
class OVTableView : public UITableView, private UITableViewDataSource, private UITableViewDelegate {
public:
    // A horizontal swipe counts once it has moved this far.
    static constexpr double kSwipeDistance = 10.0;

    // The client and the center must outlive the table.
    OVTableView(const QRectF &frame, DoubanClient &client, platform::NotificationCenter &center);
    ~OVTableView() override;

    // The table's own queries, not hidden by the data source's of the same names.
    using UITableView::cellForRowAtIndexPath;
    using UITableView::numberOfRowsInSection;

    virtual int numberOfItems() const = 0;
    virtual QString itemAtIndex(int index) const = 0;
    // Whether the item leads to a further level.
    virtual bool shouldDisplayMultipleIndicatorForItem(int index) const = 0;
    // Whether the item holds the playing channel.
    virtual bool shouldDisplayNowPlayingIndicatorForItem(int index) const = 0;
    virtual void didClickItem(int index) = 0;

    // What going back asks of the browser (the left arrow, a swipe to the right).
    void setCancelHandler(std::function<void()> handler) { cancelHandler_ = std::move(handler); }
    // Whether the table is the level on show of a shown browser: its wave runs only then.
    void setShowing(bool showing);
    bool isShowing() const { return showing_; }

    // The panel is a transient tray window: its rows answer the pointer before it is focused.
    bool acceptsFirstMouse(const UIEvent &) const override { return true; }
    bool performKeyAction(const UIEvent &event) override;
    void mouseDown(const UIEvent &event) override;
    void mouseUp(const UIEvent &event) override;
    void mouseMoved(const UIEvent &event) override;
    void beginGesture(const UIEvent &event) override;
    void scrollWheel(const UIEvent &event) override;
    void endGesture(const UIEvent &event) override;

protected:
    // Posts the choice of the channel (its catalog index, −1 when absent) and the dismissal.
    void chooseChannel(const Douban::Channel *channel);
    // For a new item list: reloads, clears the selection and shows the top.
    void reloadFromTop();

    DoubanClient &client_;
    platform::NotificationCenter &center_;

private:
    int numberOfRowsInSection(UITableView &tableView, int section) override;
    std::unique_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView &tableView,
                                                           UIIndexPath indexPath) override;
    double heightForRowAtIndexPath(UITableView &tableView, UIIndexPath indexPath) override;
    bool shouldSelectRowAtIndexPath(UITableView &tableView, UIIndexPath indexPath,
                                    const UIEvent &event) override;
    void tableViewWillReloadData(UITableView &tableView) override;

    // The item row under the event's location, if any; filler rows are none.
    std::optional<int> itemAt(const UIEvent &event) const;
    void clearSelection(bool animated);
    void openSelectedItem();
    void channelSelectionDidTrigger(int64_t index);

    std::function<void()> cancelHandler_;
    bool showing_ = false;
    // The playing channel when the rows' marks were last made.
    const Douban::Channel *markedChannel_ = nullptr;
    bool swipeTracking_ = false;
    double swipeAmount_ = 0.0;
    // Lets a reload queued for the next run-loop turn find the table gone.
    std::shared_ptr<OVTableView *> alive_ = std::make_shared<OVTableView *>(this);
};

}  // namespace ui
