/*
 * Builds the rounded, clipped player panel from the artwork, controls, volume indicator, channel
 * browser and banner, and handles the input those parts pass up. On a track-will-play notification
 * it holds a reference to the new track, runs the chat-status, notification and Last.fm hooks, and
 * requests album art. The art is applied only if it is still for the shown track. Vertical
 * scrolling sets the volume, and a horizontal swipe or a double-click toggles like or skips. The
 * D, S and F keys trash, skip or toggle like, and dragging moves the window.
 */
#include "ui/OVPanelView.h"

#include <QApplication>
#include <QMenu>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/NotificationNames.h"
#include "app/PlaybackActions.h"
#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"
#include "integrations/lastfm/LastFMBridge.h"
#include "platform/NotificationCenter.h"
#include "prefs/OVUserPreferences.h"
#include "toolkit/UINSView.h"
#include "ui/OVImages.h"
#include "ui/OVPanelBannerView.h"
#include "ui/OVPanelControlView.h"
#include "ui/OVPanelMenuRootView.h"
#include "ui/OVPanelNowPlayingView.h"
#include "ui/OVPanelVolumeIndicator.h"

namespace ui {

namespace {

// The lower part of the artwork lies under the controls; the now-playing view overlaps the banner
// by one point.
constexpr QRectF kControlFrame(0.0, 0.0, 202.0, 87.0);
constexpr QRectF kVolumeIndicatorFrame(0.0, 34.0, 202.0, 18.0);
constexpr double kNowPlayingBannerOverlap = 1.0;
// The browser covers the panel from its bottom to this far below its top, under the banner.
constexpr double kBrowserBannerGap = 35.0;

// Expands to whole points and never shrinks: (0.5, 0, 10, 10) becomes (0, 0, 11, 10).
QRectF integral(const QRectF &rect) {
    return QRectF(rect.toAlignedRect());
}

}  // namespace

OVPanelView::OVPanelView(const QRectF &frame, engine::PlaybackHost &host, DoubanClient &client,
                         app::PlaybackActions &actions)
    : UIView(frame), host_(host), client_(client), actions_(actions) {
    setOpaque(false);
    layer().setCornerRadius(4.0);
    setClipsToBounds(true);
    const double height = frame.height();
    // The banner takes the last OVPanelBannerView::kHeight points of the height, and the artwork
    // ends one point past the banner's y.
    const QRectF bannerFrame = integral(QRectF(0.0, height - OVPanelBannerView::kHeight,
                                               frame.width(), OVPanelBannerView::kHeight));
    nowPlayingView_ = addSubview(std::make_unique<OVPanelNowPlayingView>(integral(
        QRectF(0.0, bannerFrame.y() - OVPanelNowPlayingView::kHeight + kNowPlayingBannerOverlap,
               frame.width(), OVPanelNowPlayingView::kHeight))));
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    controlView_ = addSubview(
        std::make_unique<OVPanelControlView>(integral(kControlFrame), host_, client_, center));
    volumeIndicator_ = addSubview(
        std::make_unique<OVPanelVolumeIndicator>(integral(kVolumeIndicatorFrame), host_, center));
    // The browser spans from 0 to kBrowserBannerGap short of the full height.
    menuRootView_ = addSubview(std::make_unique<OVPanelMenuRootView>(
        integral(QRectF(0.0, 0.0, frame.width(), height - kBrowserBannerGap)), client_, center));
    bannerView_ = addSubview(std::make_unique<OVPanelBannerView>(bannerFrame, client_));
    // The banner's channel texts drive the browser directly.
    bannerView_->setMainChannelAction([this] { menuRootView_->mainChannelAction(); });
    bannerView_->setSubChannelAction([this] { menuRootView_->subChannelAction(); });
    nowPlayingView_->setLikeToggleHandler([this] { likeToggle(); });
    defaultArtworkImage_ = OVImages::named(QStringLiteral("artwork-default")).imageForScale(2.0);
    platform::NotificationCenter::defaultCenter().addObserver(
        this, app::kPlaybackHostTrackWillPlayNotification,
        [this](const platform::NotificationCenter::Object &) { trackWillPlay(); });
}

OVPanelView::~OVPanelView() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (shownTrack_) {
        client_.releaseTrack(shownTrack_);
    }
}

void OVPanelView::setCloseAction(std::function<void()> action) {
    bannerView_->setCloseAction(std::move(action));
}

void OVPanelView::trackWillPlay() {
    Douban::Track *track = host_.currentTrack();
    // A track the client no longer holds is ignored.
    if (!track || client_.trackRetainCount(track) < 1) {
        return;
    }
    showTrack(track);
    OVUserPreferences &preferences = OVUserPreferences::sharedPreferences();
    if (chatStatusHook_ && preferences.hasAutomaticUpdatingIChatStatusEnabled()) {
        chatStatusHook_(*track);
    }
    if (newTrackNoticeHook_ && preferences.hasUserNotificationEnabled()) {
        newTrackNoticeHook_(*track);
    }
    if (LastFMBridge *lastFM = LastFMBridge::shared(); lastFM && lastFM->shouldSubmit()) {
        lastFM->updateNowPlaying(track->title, track->artist);
    }
    // The completion holds only a weak reference: if lifetime_'s last owner is gone when the art
    // arrives, lock fails and the answer is dropped.
    client_.fetchAlbumArt(track, [lifetime = std::weak_ptr<OVPanelView *>(lifetime_)](
                                     bool, Douban::Track *answered, const std::string *bytes) {
        if (const std::shared_ptr<OVPanelView *> view = lifetime.lock()) {
            (*view)->artworkDidArrive(answered, bytes);
        }
    });
}

void OVPanelView::showTrack(Douban::Track *track) {
    if (track == shownTrack_) {
        return;
    }
    // The host let go of the previous track before telling us; our own reference keeps its slot
    // from being reused while we still point at it.
    client_.retainTrack(track);
    if (shownTrack_) {
        client_.releaseTrack(shownTrack_);
    }
    shownTrack_ = track;
}

void OVPanelView::artworkDidArrive(Douban::Track *track, const std::string *bytes) {
    // Both are registered while this runs (the client keeps the answered track until its
    // completion returns, the panel its shown one), so equal pointers are the same track.
    if (!track || track != shownTrack_) {
        return;
    }
    QImage artwork;
    // The length is capped at INT32_MAX because fromData takes an int. Empty or undecodable bytes
    // fall back to the default artwork.
    if (bytes && !bytes->empty()) {
        artwork = QImage::fromData(reinterpret_cast<const uchar *>(bytes->data()),
                                   static_cast<int>(std::min<size_t>(bytes->size(), INT32_MAX)));
    }
    if (artwork.isNull()) {
        artwork = defaultArtworkImage_;
    }
    const XString address = client_.albumAddress(track);
    const QUrl link(QString::fromUtf8(address.cString()));
    // An invalid album address becomes an empty URL, which the now-playing view treats as no link,
    // so it shows no hover and no pill.
    nowPlayingView_->setArtworkImage(artwork, link.isValid() ? link : QUrl(), track->rating_avg);
}

void OVPanelView::likeToggle() {
    Douban::Track *track = host_.currentTrack();
    if (!track) {
        return;
    }
    // The track's like flag picks rate or unrate, and observers are told either way.
    if (track->like) {
        client_.unrate(track);
    } else {
        client_.rate(track);
    }
    platform::NotificationCenter::defaultCenter().post(app::kRateUnrateDidTrigger);
}

void OVPanelView::beginGesture(const UIEvent &) {
    swiping_ = true;
    swipeDistance_ = 0.0;
}

void OVPanelView::endGesture(const UIEvent &) {
    finishSwipe();
}

void OVPanelView::scrollWheel(const UIEvent &event) {
    // A mostly vertical scroll changes the volume by the delta over the view's height, clamped to
    // 0 to 1. For example, in a 300-point view a delta of 30 raises it by 0.1.
    if (std::abs(event.deltaY) > std::abs(event.deltaX)) {
        const float volume = std::clamp(
            static_cast<float>(host_.volume() + event.deltaY / bounds().height()), 0.0f, 1.0f);
        host_.setVolume(volume);
        volumeIndicator_->setNeedsDisplay();
        platform::NotificationCenter::defaultCenter().post(app::kVolumeDidChange);
        return;
    }
    // Horizontal precise deltas add up only inside a gesture; anything else goes to the default
    // handling.
    if (swiping_ && event.hasPreciseScrollingDeltas) {
        swipeDistance_ += event.deltaX;
        if (event.phase == UIEvent::Phase::Ended) {
            finishSwipe();
        }
        return;
    }
    UIView::scrollWheel(event);
}

void OVPanelView::finishSwipe() {
    // The exchange makes a swipe finish once, even when both the Ended phase and endGesture
    // arrive. A positive distance toggles like, and a negative one skips, but only while a track
    // is playing.
    if (!std::exchange(swiping_, false) || std::abs(swipeDistance_) < kSwipeThreshold) {
        return;
    }
    if (swipeDistance_ > 0.0) {
        likeToggle();
    } else if (host_.currentTrack()) {
        actions_.next();
    }
}

bool OVPanelView::performKeyEquivalent(const UIEvent &event) {
    const int key = event.key;
    if (key != Qt::Key_D && key != Qt::Key_S && key != Qt::Key_F) {
        return UIView::performKeyEquivalent(event);
    }
    // A held key would otherwise trash or skip song after song.
    if (event.isARepeat) {
        return true;
    }
    if (key == Qt::Key_D) {
        actions_.trash();
    } else if (key == Qt::Key_S) {
        actions_.next();
    } else {
        actions_.likeToggle();
    }
    return true;
}

bool OVPanelView::performKeyAction(const UIEvent &event) {
    // Escape closes nothing: the panel is only hidden by its close button and the toggles.
    return event.key == Qt::Key_Escape;
}

void OVPanelView::mouseDown(const UIEvent &event) {
    makeFirstResponder();
    doubleClicked_ = event.clickCount == 2;
    // A double-click is recorded and disarms moving; its like toggle waits for the release.
    moveArmed_ = !doubleClicked_;
    movingByHand_ = false;
    pressGlobal_ = event.globalLocation;
    if (const UINSView *widget = nsView()) {
        windowOriginAtPress_ = widget->window()->pos();
    }
}

void OVPanelView::mouseDragged(const UIEvent &event) {
    UINSView *widget = nsView();
    if (!widget) {
        return;
    }
    QWidget *window = widget->window();
    const QPointF travel = event.globalLocation - pressGlobal_;
    // Once the pointer travels the platform's drag distance, the window system is asked to move
    // the window; if it can't, later drags move it by hand.
    if (moveArmed_ && travel.manhattanLength() >= QApplication::startDragDistance()) {
        moveArmed_ = false;
        // The window manager moves it where it can (and snaps, and knows the screens' edges).
        QWindow *handle = window->windowHandle();
        movingByHand_ = !handle || !handle->startSystemMove();
    }
    if (movingByHand_) {
        // Moving by hand keeps the offset from the press: an origin of (100, 100) plus a travel of
        // (5, −3) puts the window at (105, 97).
        window->move((windowOriginAtPress_ + travel).toPoint());
    }
}

void OVPanelView::mouseUp(const UIEvent &) {
    moveArmed_ = false;
    movingByHand_ = false;
    // Only the release of a double-click toggles like, and the flag is cleared so the next release
    // doesn't.
    if (std::exchange(doubleClicked_, false)) {
        likeToggle();
    }
}

QMenu *OVPanelView::menuForEvent(const UIEvent &event) {
    // Only a right-button press gets the panel menu.
    return event.type == UIEvent::Type::RightMouseDown ? panelMenu_ : nullptr;
}

}  // namespace ui
