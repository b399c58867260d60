#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QUrl>

#include <functional>

#include "toolkit/UITextRenderer.h"
#include "toolkit/UIView.h"

namespace ui {

// The artwork of the playing track, with its album link and rating shown while the pointer is
// over artwork that has a link. Main thread.
class OVPanelNowPlayingView : public UIView {
public:
    static constexpr double kHeight = 193.0;
    static constexpr std::uint64_t kBlurRadius = 16;

    explicit OVPanelNowPlayingView(const QRectF &frame);
    ~OVPanelNowPlayingView() override;

    // A null artwork shows the start picture; an empty link shows no album pill.
    void setArtworkImage(const QImage &artwork, const QUrl &infoURL, float ratingAverage);
    const QImage &artworkImage() const { return artwork_; }
    const QImage &blurredArtworkImage() const { return artworkBlur_; }
    const QUrl &artworkInfoURL() const { return infoURL_; }

    // A double-click likes or unlikes the current track.
    void setLikeToggleHandler(std::function<void()> handler) { likeToggle_ = std::move(handler); }
    // Opens the album page; the default browser unless a test sets its own.
    void setOpenURLHandler(std::function<void(const QUrl &)> handler);

    bool isHovering() const { return hover_; }
    bool isInfoTextHovering() const { return infoTextHover_; }
    QPainterPath infoTextBackgroundPath() const;
    QPainterPath hitPath() const;
    // The width of the filled stars' clip for an average rating of the service's 0 ... 5 scale.
    static double ratingClipWidth(float ratingAverage);

    void drawRect(QPainter &painter, const QRectF &dirtyRect) override;
    bool pointInside(const QPointF &point, const UIEvent *event) const override;
    // A panel summoned from the tray answers the pointer before it is focused.
    bool acceptsFirstMouse(const UIEvent &) const override { return true; }
    // The panel's menu, wherever the right click lands.
    QMenu *menuForEvent(const UIEvent &event) override {
        return superview() ? superview()->menuForEvent(event) : nullptr;
    }
    void mouseEntered(const UIEvent &event) override;
    void mouseMoved(const UIEvent &event) override;
    void mouseExited(const UIEvent &event) override;
    void mouseDown(const UIEvent &event) override;
    void mouseUp(const UIEvent &event) override;

private:
    struct Geometry {
        QSizeF size;
        QRectF infoText;
        QPainterPath pill;
        QPainterPath hit;
    };

    const Geometry &geometry() const;
    void drawArtwork(QPainter &painter, const QRectF &bounds) const;
    void drawAlbumInfo(QPainter &painter, const QRectF &bounds);
    void drawRating(QPainter &painter, const QRectF &bounds) const;
    void hoverAt(const QPointF &point);
    void setPointingCursor(bool pointing);
    // An animated redraw of `duration` seconds, starting after `delay`.
    void fade(double duration = 0.75, double delay = 0.0);

    QImage artwork_;
    QImage artworkBlur_;
    QUrl infoURL_;
    float ratingAverage_ = 0.0f;
    bool hover_ = false;
    bool infoTextHover_ = false;
    bool pointingCursor_ = false;
    QPointF mouseDownPoint_;
    mutable Geometry geometry_;
    UITextRenderer textRendererInfoText_;
    UITextRenderer textRendererInfoTextHover_;
    std::function<void()> likeToggle_;
    std::function<void(const QUrl &)> openURL_;
};

}  // namespace ui
