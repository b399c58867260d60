/*
 * Runs the channel browser as a stack of up to three table views (categories, sub-categories and
 * channels) over a tinted background that fades in and out as a whole. The category table is added
 * once; the other two tables are either subviews or are kept in detachedSubCategory_ and
 * detachedChannel_, so they stay alive while off screen. The stack is the subviews in order, minus
 * those in leaving_, which are fading out after a pop and are detached when their fade stops.
 * Notifications and the banner's two actions push levels, popMenu and popToRootMenu go back, and
 * each change ends with updateWaves.
 */
#include "ui/OVPanelMenuRootView.h"

#include <QPainter>
#include <algorithm>
#include <functional>
#include <string_view>

#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "platform/NotificationCenter.h"
#include "toolkit/UIBasicAnimation.h"
#include "toolkit/UINSView.h"
#include "ui/OVCategoryTableView.h"
#include "ui/OVChannelTableView.h"
#include "ui/OVSubCategoryTableView.h"

namespace ui {

namespace {
// The alpha of the black fill behind the tables; kEdgeGrey is the grey level of the inner edge
// line.
constexpr double kTint = 0.75;
constexpr double kEdgeGrey = 0.55;
// The grey edge stops short of the rounded bottom corner.
constexpr double kEdgeBottom = 1.414;

double shownOpacity(const UIView &view) {
    // The presentation value is the opacity now on screen, even mid-fade, so a new fade starts
    // from where the old one is.
    return std::get<double>(view.layer().presentation(UILayerProperty::Opacity));
}

// Sets the end value as the model value first, so nothing jumps back when the animation ends.
void animateOpacity(UIView &view, double from, double to, double duration,
                    UIViewAnimationCurve curve, std::string_view key,
                    std::function<void(bool)> didStop = {}) {
    // Animations are off here so that the model change itself is not animated as well.
    UIViewAnimation::setAnimationsEnabled(false, [&] { view.setAlpha(to); });
    auto fade = std::make_unique<UIBasicAnimation>(UILayerProperty::Opacity);
    fade->fromValue = from;
    fade->toValue = to;
    fade->duration = duration;
    fade->curve = curve;
    fade->didStop = std::move(didStop);
    view.layer().addAnimation(std::move(fade), key);
}

// Places the view at `frame` and slides it there from `frame` moved across by `dx`.
void slideIn(UIView &view, const QRectF &frame, double dx, double duration) {
    // The start centre is found by placing the view at the shifted frame with animations off and
    // then putting it back. Example: with a width of 200 and dx = 200, the view starts 200 points
    // to the right and slides left into place.
    QPointF start;
    UIViewAnimation::setAnimationsEnabled(false, [&] {
        view.setFrame(frame.translated(dx, 0));
        start = view.center();
        view.setFrame(frame);
    });
    auto slide = std::make_unique<UIBasicAnimation>(UILayerProperty::Position);
    slide->fromValue = start;
    slide->toValue = view.center();
    slide->duration = duration;
    view.layer().addAnimation(std::move(slide), kPositionAnimationKey);
}

const Douban::Channel *firstChannel(const DoubanClient::Subcategory &subCategory) {
    // An empty sub-category gives null, and callers then skip it.
    return subCategory.count() > 0 ? subCategory.at(0) : nullptr;
}
}  // namespace

OVPanelMenuRootView::OVPanelMenuRootView(const QRectF &frame, DoubanClient &client,
                                         platform::NotificationCenter &center)
    : UIView(frame), client_(client), center_(center) {
    // The tint is translucent, so the view cannot be opaque.
    setOpaque(false);
    // The browser starts hidden: its alpha is set to 0 without a fade.
    UIViewAnimation::setAnimationsEnabled(false, [this] { setAlpha(0.0); });
    const QRectF tableFrame = bounds();
    categoryTableView_ =
        addSubview(std::make_unique<OVCategoryTableView>(tableFrame, client, center));
    // The catalog never changes, so the first level is filled once.
    categoryTableView_->reloadData();
    // These two tables are created detached: the unique_ptr members own them, and the raw pointers
    // give access to them whether or not they are attached.
    auto subCategory = std::make_unique<OVSubCategoryTableView>(tableFrame, client, center);
    subCategoryTableView_ = subCategory.get();
    detachedSubCategory_ = std::move(subCategory);
    auto channel = std::make_unique<OVChannelTableView>(tableFrame, client, center);
    channelTableView_ = channel.get();
    detachedChannel_ = std::move(channel);
    // Each table's cancel, whichever level it sits at, goes through cancelOperation.
    for (OVTableView *table : {static_cast<OVTableView *>(categoryTableView_),
                               static_cast<OVTableView *>(subCategoryTableView_),
                               static_cast<OVTableView *>(channelTableView_)})
        table->setCancelHandler([this] { cancelOperation(); });

    using Object = platform::NotificationCenter::Object;
    center_.addObserver(this, app::kSubMenuToggleToSubCategoryDidTriggerNotification,
                        [this](const Object &object) {
                            // The notification carries an untyped pointer; any other payload is
                            // ignored, and the cast happens in showSubCategories.
                            if (const auto *category = std::get_if<const void *>(&object))
                                showSubCategories(*category);
                        });
    center_.addObserver(this, app::kSubMenuToggleToChannelDidTriggerNotification,
                        [this](const Object &object) {
                            if (const auto *channels = std::get_if<const void *>(&object))
                                showChannels(*channels);
                        });
    center_.addObserver(this, app::kSubMenuToggleShouldDismissMenuNotification,
                        [this](const Object &) { dismissRootMenu(); });
    setNeedsDisplay();
}

OVPanelMenuRootView::~OVPanelMenuRootView() {
    center_.removeObserver(this);
}

// Bottom to top in subview order, skipping views that are fading out. The cast holds because only
// tables are added as subviews here.
std::vector<OVTableView *> OVPanelMenuRootView::levels() const {
    std::vector<OVTableView *> stack;
    for (UIView *view : subviews())
        if (!isLeaving(view))
            stack.push_back(static_cast<OVTableView *>(view));
    return stack;
}

bool OVPanelMenuRootView::isLevel(const OVTableView *table) const {
    return table->superview() == this && !isLeaving(table);
}

bool OVPanelMenuRootView::isLeaving(const UIView *view) const {
    return std::find(leaving_.begin(), leaving_.end(), view) != leaving_.end();
}

void OVPanelMenuRootView::detach(OVTableView &table) {
    // removeFromSuperview hands ownership back, and it goes into the matching slot, so a detached
    // table stays alive for its next push.
    std::unique_ptr<UIView> owned = table.removeFromSuperview();
    if (&table == subCategoryTableView_)
        detachedSubCategory_ = std::move(owned);
    else if (&table == channelTableView_)
        detachedChannel_ = std::move(owned);
}

void OVPanelMenuRootView::attachOnTop(OVTableView &table) {
    std::unique_ptr<UIView> &kept =
        &table == subCategoryTableView_ ? detachedSubCategory_ : detachedChannel_;
    // An empty slot means the table is already a subview, so nothing is added.
    if (kept)
        addSubview(std::move(kept));
}

void OVPanelMenuRootView::pushMenu(OVTableView &table) {
    // Pushing a table that is already a level does nothing.
    if (isLevel(&table))
        return;
    const std::vector<OVTableView *> stack = levels();
    if (!stack.empty()) {
        OVTableView &shown = *stack.back();
        // The old top fades out from its on-screen opacity but stays a level beneath the new
        // table.
        animateOpacity(shown, shownOpacity(shown), 0.0, kPushFadeOutSeconds,
                       UIViewAnimationCurve::EaseInOut, kOpacityAnimationKey);
    }
    if (isLeaving(&table)) {
        // Back before its pop's fade ended: it stays, so its removal is called off.
        leaving_.erase(std::find(leaving_.begin(), leaving_.end(), &table));
        table.layer().removeAnimation(kViewToBeRemovedAnimationKey);
        bringSubviewToFront(&table);
    } else {
        attachOnTop(table);
    }
    // A push slides the new level in from the right; a pop slides the level below in from the
    // left.
    slideIn(table, bounds(), bounds().width(), kSlideSeconds);
    // The new top takes the keys, so arrows and Escape reach it.
    table.makeFirstResponder();
    animateOpacity(table, 0.0, 1.0, kSlideSeconds, UIViewAnimationCurve::Linear,
                   kOpacityAnimationKey);
    updateWaves();
}

bool OVPanelMenuRootView::popMenu() {
    const std::vector<OVTableView *> stack = levels();
    // Nothing is popped when only one level is left or when the category table is on top; the
    // false return lets cancelOperation dismiss the browser instead.
    if (stack.size() <= 1 || stack.back() == categoryTableView_)
        return false;
    OVTableView &leaving = *stack.back();
    OVTableView &below = *stack[stack.size() - 2];
    // Marked as leaving before updateWaves runs, so the level below already counts as the top.
    leaving_.push_back(&leaving);
    animateOpacity(leaving, shownOpacity(leaving), 0.0, kSlideSeconds, UIViewAnimationCurve::Linear,
                   kViewToBeRemovedAnimationKey,
                   [alive = std::weak_ptr<OVPanelMenuRootView *>(alive_), table = &leaving](bool) {
                       if (const auto root = alive.lock())
                           (*root)->leavingViewDidStop(table);
                   });
    // Brought to front so that it draws over the view that is fading out.
    bringSubviewToFront(&below);
    slideIn(below, bounds(), -bounds().width(), kSlideSeconds);
    below.makeFirstResponder();
    animateOpacity(below, 0.0, 1.0, kSlideSeconds, UIViewAnimationCurve::Linear,
                   kOpacityAnimationKey);
    updateWaves();
    return true;
}

void OVPanelMenuRootView::leavingViewDidStop(OVTableView *table) {
    // A view pushed again while it faded is no longer leaving.
    if (!isLeaving(table))
        return;
    // Off the list, then detached back into its slot.
    leaving_.erase(std::find(leaving_.begin(), leaving_.end(), table));
    detach(*table);
}

void OVPanelMenuRootView::popToRootMenu() {
    const std::vector<OVTableView *> stack = levels();
    if (stack.size() <= 1)
        return;
    // With three levels the middle one is detached at once, without a fade. Example: from
    // [categories, sub-categories, channels], the sub-categories go, and popMenu then fades the
    // channels out and slides the categories in.
    if (stack.size() > 2)
        detach(*stack[stack.size() - 2]);
    popMenu();
}

void OVPanelMenuRootView::resetToRootMenu() {
    // Cleared before the animations are removed, so any fade callback that still fires finds
    // nothing to detach.
    leaving_.clear();
    for (OVTableView *table : {static_cast<OVTableView *>(subCategoryTableView_),
                               static_cast<OVTableView *>(channelTableView_)}) {
        if (table->superview() == this)
            detach(*table);
        table->layer().removeAllAnimations();
    }
    categoryTableView_->layer().removeAllAnimations();
    // The category table is put back in place, full size and opaque, without animation, in case a
    // slide or fade was cut short.
    UIViewAnimation::setAnimationsEnabled(false, [this] {
        categoryTableView_->setFrame(bounds());
        categoryTableView_->setAlpha(1.0);
    });
    updateWaves();
}

void OVPanelMenuRootView::toggleRootMenu() {
    if (isShown()) {
        animateToOpacity(0.0);
        resignFirstResponderInside();
    } else {
        animateToOpacity(1.0);
        // The top level takes the keys when the browser appears.
        levels().back()->makeFirstResponder();
    }
    updateWaves();
}

void OVPanelMenuRootView::animateToOpacity(double opacity) {
    const double from = shownOpacity(*this);
    UIViewAnimation::setAnimationsEnabled(false, [&] { setAlpha(opacity); });
    auto fade = std::make_unique<UIBasicAnimation>(UILayerProperty::Opacity);
    fade->fromValue = from;
    fade->toValue = opacity;
    fade->duration = kToggleSeconds;
    fade->curve = UIViewAnimationCurve::EaseInOut;
    // Forwards keeps the end opacity after the fade, matching the model value set just before it.
    fade->fillMode = UIFillMode::Forwards;
    layer().addAnimation(std::move(fade), kOpacityAnimationKey);
}

void OVPanelMenuRootView::dismissRootMenu() {
    // Dismissing a browser that is already hidden does nothing.
    if (isShown())
        toggleRootMenu();
}

void OVPanelMenuRootView::resignFirstResponderInside() {
    // Keys must not steer a browser nobody sees.
    UINSView *window = nsView();
    if (!window)
        return;
    // Walks up from the first responder; focus moves to the superview only if it was somewhere
    // inside this view.
    for (const UIView *view = window->firstResponder(); view; view = view->superview()) {
        if (view == this) {
            window->makeFirstResponder(superview());
            return;
        }
    }
}

void OVPanelMenuRootView::updateWaves() {
    const std::vector<OVTableView *> stack = levels();
    for (OVTableView *table : {static_cast<OVTableView *>(categoryTableView_),
                               static_cast<OVTableView *>(subCategoryTableView_),
                               static_cast<OVTableView *>(channelTableView_)})
        table->setShowing(isShown() && !stack.empty() && stack.back() == table);
}

void OVPanelMenuRootView::showSubCategories(const void *category) {
    // A null pointer in the notification is ignored.
    if (!category)
        return;
    subCategoryTableView_->setSubCategoryList(
        static_cast<const DoubanClient::Category *>(category));
    pushMenu(*subCategoryTableView_);
}

void OVPanelMenuRootView::showChannels(const void *channelList) {
    if (!channelList)
        return;
    channelTableView_->setChannelList(static_cast<const DoubanClient::ChannelList *>(channelList));
    pushMenu(*channelTableView_);
}

void OVPanelMenuRootView::mainChannelAction() {
    // Hidden: open at the category level. Shown deeper: go back to the categories. Shown at the
    // categories: close.
    if (!isShown()) {
        resetToRootMenu();
        toggleRootMenu();
    } else if (levels().size() > 1) {
        popToRootMenu();
    } else {
        toggleRootMenu();
    }
}

void OVPanelMenuRootView::subChannelAction() {
    const Douban::Channel *current = client_.currentChannel();
    const DoubanClient::ChannelList &channels = client_.channels();
    // With no channel playing, or with the first or second channel of the list playing, no
    // category is searched, so the browser opens at the categories.
    const bool personal = !current || (channels.count() > 0 && channels.at(0) == current) ||
                          (channels.count() > 1 && channels.at(1) == current);
    // The playing channel's category, and its sub-category when that is a level of its own.
    const DoubanClient::Category *category = nullptr;
    const DoubanClient::Subcategory *subCategory = nullptr;
    if (!personal) {
        // A category matches when the first channel of its first sub-category has the playing
        // channel's category.
        for (const DoubanClient::Category &candidate : client_.categories()) {
            const Douban::Channel *first =
                candidate.count() > 0 ? firstChannel(candidate[0]) : nullptr;
            if (first && first->category == current->category) {
                category = &candidate;
                break;
            }
        }
    }
    // When the channel's sub-category equals its own name, no channel level is chosen, and the
    // browser stops at the sub-category list.
    if (category && !(current->subCategory == current->name)) {
        for (const DoubanClient::Subcategory &candidate : *category) {
            const Douban::Channel *first = firstChannel(candidate);
            if (first && first->subCategory == current->subCategory) {
                subCategory = &candidate;
                break;
            }
        }
    }

    // Hidden: the levels for the playing channel are built while the browser is still invisible,
    // and then the browser fades in on top of them.
    if (!isShown()) {
        resetToRootMenu();
        if (category) {
            subCategoryTableView_->setSubCategoryList(category);
            pushMenu(*subCategoryTableView_);
            if (subCategory) {
                channelTableView_->setChannelList(subCategory);
                pushMenu(*channelTableView_);
            }
        }
        toggleRootMenu();
        return;
    }
    // Shown while the playing channel has no category: the button just closes the browser.
    if (!category) {
        toggleRootMenu();
        return;
    }
    const std::size_t depth = levels().size();
    if (subCategory) {
        // A second click while that same channel list is on top closes the browser.
        if (depth >= 3 && channelTableView_->channelList() == subCategory) {
            toggleRootMenu();
            return;
        }
        // The level below shows the channel's own category too, so going back stays in it.
        subCategoryTableView_->setSubCategoryList(category);
        // At depth 2 or 3 the sub-category level already exists, so only its list changes; at
        // depth 3 pushMenu returns early, and the channel list is swapped in place.
        if (depth == 1)
            pushMenu(*subCategoryTableView_);
        channelTableView_->setChannelList(subCategory);
        pushMenu(*channelTableView_);
        return;
    }
    // At depth 2 with the same category already shown, the click closes the browser.
    if (depth == 2 && subCategoryTableView_->subCategoryList() == category) {
        toggleRootMenu();
        return;
    }
    // After the pop the sub-category table is a level again, so the pushMenu below changes only
    // its list. The same happens at depth 2 with another category.
    if (depth >= 3)
        popMenu();
    subCategoryTableView_->setSubCategoryList(category);
    pushMenu(*subCategoryTableView_);
}

void OVPanelMenuRootView::cancelOperation() {
    const std::vector<OVTableView *> stack = levels();
    // At the root, Escape first clears a selected row; only a second Escape dismisses the browser.
    if (stack.size() == 1) {
        if (const std::optional<UIIndexPath> selected = stack[0]->indexPathForSelectedRow()) {
            stack[0]->deselectRowAtIndexPath(*selected, true);
            return;
        }
    }
    if (!popMenu())
        dismissRootMenu();
}

bool OVPanelMenuRootView::performKeyAction(const UIEvent &event) {
    // Only Escape is taken; any other key returns false for other handlers.
    if (event.key != Qt::Key_Escape)
        return false;
    cancelOperation();
    return true;
}

void OVPanelMenuRootView::drawRect(QPainter &painter, const QRectF &) {
    const QRectF area = bounds();
    painter.fillRect(area, QColor::fromRgbF(0, 0, 0, kTint));
    painter.fillRect(QRectF(area.x() + 1, area.y() + kEdgeBottom, 1, area.height() - kEdgeBottom),
                     QColor::fromRgbF(kEdgeGrey, kEdgeGrey, kEdgeGrey));
    // A one-point black border runs down the left and right sides and along the edge at the
    // smallest y.
    painter.fillRect(QRectF(area.x(), area.y(), 1, area.height()), Qt::black);
    painter.fillRect(QRectF(area.right() - 1, area.y(), 1, area.height()), Qt::black);
    painter.fillRect(QRectF(area.x(), area.y(), area.width(), 1), Qt::black);
}

}  // namespace ui
