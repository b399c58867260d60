#pragma once

#include <QRectF>

#include "platform/NotificationCenter.h"
#include "toolkit/UIView.h"

class DoubanClient;
class QImage;
class UIImagePair;
namespace engine {
class PlaybackHost;
}

namespace ui {

class OVPanelControlFloatingTextView;

// The lower part of the panel: the like, trash, play/pause and next buttons on their bar, and
// the playing track's title and artist over the artwork, which give way to the album-info pill
// while the pointer is over the artwork.
//
// Main thread.
class OVPanelControlView : public UIView {
public:
    static constexpr QRectF kRectLike{27, 10, 15, 15};
    static constexpr QRectF kRectTrash{71, 10, 15, 15};
    static constexpr QRectF kRectPlayPause{118, 9, 11, 14};
    static constexpr QRectF kRectNext{161, 11, 15, 10};

    // host and client outlive the view; observes center until destroyed.
    OVPanelControlView(const QRectF &frame, engine::PlaybackHost &host, DoubanClient &client,
                       platform::NotificationCenter &center);
    ~OVPanelControlView() override;

    bool like() const { return m_like; }
    bool trash() const { return m_trash; }
    bool showsPlay() const { return m_useImagePlay; }
    const OVPanelControlFloatingTextView &trackNameView() const { return *m_textViewTrackName; }
    const OVPanelControlFloatingTextView &artistNameView() const { return *m_textViewArtistName; }
    const UIView &musicNoteView() const { return *m_musicNoteView; }

    void drawRect(QPainter &painter, const QRectF &dirtyRect) override;
    bool pointInside(const QPointF &point, const UIEvent *event) const override;
    void mouseDown(const UIEvent &event) override;
    // A right click opens the panel's menu.
    QMenu *menuForEvent(const UIEvent &event) override {
        return superview() ? superview()->menuForEvent(event) : nullptr;
    }
    void mouseDragged(const UIEvent &event) override;
    void mouseUp(const UIEvent &event) override;
    bool performKeyAction(const UIEvent &event) override;

private:
    enum class Button { None, Like, Trash, PlayPause, Next };

    Button buttonAt(const QPointF &point) const;
    static QRectF rectOf(Button button);
    void trackWillPlay();
    void animateRedraw();
    void setHover(bool hover);
    void likeAction();
    void trashAction();
    void playPauseAction();
    void nextAction();
    // The picture filled with a dark grey through its own shape: a pressed button.
    static void drawPressed(QPainter &painter, const UIImagePair &image, const QRectF &rect);

    engine::PlaybackHost &m_host;                                    // outlives the view
    DoubanClient &m_client;                                          // outlives the view
    platform::NotificationCenter &m_center;                          // outlives the view
    UIView *m_musicNoteView = nullptr;                               // a subview
    OVPanelControlFloatingTextView *m_textViewTrackName = nullptr;   // in a clipping subview
    OVPanelControlFloatingTextView *m_textViewArtistName = nullptr;  // in a clipping subview
    bool m_like = false;
    bool m_trash = false;
    bool m_useImagePlay = true;
    Button m_tracking = Button::None;
};

}  // namespace ui
