#pragma once

#include <memory>
#include <vector>

#include "toolkit/UIView.h"

class DoubanClient;
namespace platform {
class NotificationCenter;
}

namespace ui {

class OVCategoryTableView;
class OVChannelTableView;
class OVSubCategoryTableView;
class OVTableView;

// The channel browser over the panel's artwork: a navigation stack of three levels (categories,
// sub-categories, channels) that slide in from the right and back out to the right, faded in and
// out as a whole by the banner's channel texts. Hidden (alpha 0) until first opened; choosing a
// channel posts the selection and closes it. Main thread only.
class OVPanelMenuRootView final : public UIView {
public:
    static constexpr double kPushFadeOutSeconds = 0.5;
    static constexpr double kSlideSeconds = 0.3;
    static constexpr double kToggleSeconds = 0.3;

    // The client and the center must outlive the view.
    OVPanelMenuRootView(const QRectF &frame, DoubanClient &client,
                        platform::NotificationCenter &center);
    ~OVPanelMenuRootView() override;

    // The banner's main channel text: opens the browser at the categories, or goes back to them,
    // or closes it.
    void mainChannelAction();
    // The banner's sub channel text: opens the browser at the playing channel's own level.
    void subChannelAction();
    // Escape: clears a selection on the first level, else goes back a level, else closes.
    void cancelOperation();

    // Exactly while its alpha is 1.
    bool isShown() const { return alpha() >= 1.0; }
    // The navigation stack, bottom first; a level fading out of a pop no longer counts.
    std::vector<OVTableView *> levels() const;
    OVCategoryTableView &categoryTableView() { return *categoryTableView_; }
    OVSubCategoryTableView &subCategoryTableView() { return *subCategoryTableView_; }
    OVChannelTableView &channelTableView() { return *channelTableView_; }

    bool performKeyAction(const UIEvent &event) override;
    void drawRect(QPainter &painter, const QRectF &dirtyRect) override;

private:
    void pushMenu(OVTableView &table);
    bool popMenu();
    void popToRootMenu();
    void toggleRootMenu();
    void animateToOpacity(double opacity);
    void dismissRootMenu();
    void resetToRootMenu();
    void showSubCategories(const void *category);
    void showChannels(const void *channelList);

    bool isLevel(const OVTableView *table) const;
    bool isLeaving(const UIView *view) const;
    // Takes a table out of the tree into the root's keeping, or puts it back on top.
    void detach(OVTableView &table);
    void attachOnTop(OVTableView &table);
    void leavingViewDidStop(OVTableView *table);
    void updateWaves();
    void resignFirstResponderInside();

    DoubanClient &client_;
    platform::NotificationCenter &center_;
    OVCategoryTableView *categoryTableView_;        // subview, always the bottom level
    OVSubCategoryTableView *subCategoryTableView_;  // subview, or held in detachedSubCategory_
    OVChannelTableView *channelTableView_;          // subview, or held in detachedChannel_
    std::unique_ptr<UIView> detachedSubCategory_;
    std::unique_ptr<UIView> detachedChannel_;
    // Subviews fading out of a pop; each leaves the tree when its own fade stops.
    std::vector<const UIView *> leaving_;
    // Lets fades that stop while the view is being destroyed find it gone.
    std::shared_ptr<OVPanelMenuRootView *> alive_ = std::make_shared<OVPanelMenuRootView *>(this);
};

}  // namespace ui
