#pragma once

#include <QImage>
#include <QPointF>

#include <functional>
#include <memory>

#include "toolkit/UIView.h"

class DoubanClient;
class QMenu;

namespace Douban {
class Track;
}

namespace app {
class PlaybackActions;
}

namespace engine {
class PlaybackHost;
}

namespace ui {

class OVPanelBannerView;
class OVPanelControlView;
class OVPanelMenuRootView;
class OVPanelNowPlayingView;
class OVPanelVolumeIndicator;

// The panel's root view: the playing track's artwork, channel and controls, and what the panel
// does as a whole: the keys d (trash), s (next) and f (like), a double-click to like, scrolling
// for the volume, touchpad swipes to like or skip, the panel menu, and showing each track as it
// starts. Main thread.
class OVPanelView : public UIView {
public:
    static constexpr double kWidth = 202.0;
    static constexpr double kHeight = 263.0;
    // A horizontal swipe shorter than this does nothing.
    static constexpr double kSwipeThreshold = 10.0;

    using TrackHook = std::function<void(Douban::Track &track)>;

    // host, client and actions outlive the view.
    OVPanelView(const QRectF &frame, engine::PlaybackHost &host, DoubanClient &client,
                app::PlaybackActions &actions);
    ~OVPanelView() override;

    // Seams to the desktop integrations, run as a track starts while their switch is on.
    void setChatStatusHook(TrackHook hook) { chatStatusHook_ = std::move(hook); }
    void setNewTrackNoticeHook(TrackHook hook) { newTrackNoticeHook_ = std::move(hook); }
    // The banner's close button.
    void setCloseAction(std::function<void()> action);
    // The menu a right click opens; not owned, may be null.
    void setPanelMenu(QMenu *menu) { panelMenu_ = menu; }

    OVPanelBannerView *bannerView() const { return bannerView_; }
    OVPanelNowPlayingView *nowPlayingView() const { return nowPlayingView_; }
    OVPanelControlView *controlView() const { return controlView_; }
    OVPanelVolumeIndicator *volumeIndicator() const { return volumeIndicator_; }
    OVPanelMenuRootView *menuRootView() const { return menuRootView_; }
    // The track whose artwork and texts the panel shows; the panel holds a registry reference.
    const Douban::Track *shownTrack() const { return shownTrack_; }

    void scrollWheel(const UIEvent &event) override;
    void beginGesture(const UIEvent &event) override;
    void endGesture(const UIEvent &event) override;
    bool performKeyEquivalent(const UIEvent &event) override;
    bool performKeyAction(const UIEvent &event) override;
    void mouseDown(const UIEvent &event) override;
    void mouseDragged(const UIEvent &event) override;
    void mouseUp(const UIEvent &event) override;
    QMenu *menuForEvent(const UIEvent &event) override;
    bool acceptsFirstMouse(const UIEvent &) const override { return true; }

private:
    void trackWillPlay();
    void showTrack(Douban::Track *track);
    void artworkDidArrive(Douban::Track *track, const std::string *bytes);
    void likeToggle();
    // Ends a touchpad swipe: a long enough one likes (rightwards) or skips (leftwards).
    void finishSwipe();

    engine::PlaybackHost &host_;             // outlives the view
    DoubanClient &client_;                   // outlives the view
    app::PlaybackActions &actions_;          // outlives the view
    OVPanelNowPlayingView *nowPlayingView_;  // owned as subviews, in drawing order
    OVPanelControlView *controlView_;
    OVPanelVolumeIndicator *volumeIndicator_;
    OVPanelMenuRootView *menuRootView_;
    OVPanelBannerView *bannerView_;
    QImage defaultArtworkImage_;
    QMenu *panelMenu_ = nullptr;  // the menu controller's
    TrackHook chatStatusHook_;
    TrackHook newTrackNoticeHook_;
    Douban::Track *shownTrack_ = nullptr;  // holds the panel's registry reference
    // Horizontal distance of the touchpad gesture under way, in points; none between gestures.
    double swipeDistance_ = 0.0;
    bool swiping_ = false;
    // A press on the background moves the window once the pointer travels.
    bool doubleClicked_ = false;
    bool moveArmed_ = false;
    bool movingByHand_ = false;
    QPointF pressGlobal_;
    QPointF windowOriginAtPress_;
    // Lets artwork answers that arrive after the view is gone notice it.
    std::shared_ptr<OVPanelView *> lifetime_ = std::make_shared<OVPanelView *>(this);
};

}  // namespace ui
