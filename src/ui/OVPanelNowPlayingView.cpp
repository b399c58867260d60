/*
 * Draws the playing track's artwork, cropped to fill the view. While the pointer is over artwork
 * that has an album link, it shows a blurred copy under a light veil, with an album-info pill and
 * a five-star rating. setArtworkImage stores the image, its blur, the link and the rating. The
 * mouse handlers set hover_ and infoTextHover_ and call fade for an animated redraw, and drawRect
 * reads those two flags. The pill and hit shapes come from geometry(), which is cached per bounds
 * size. A release on the pill close to its press opens the link through openURL_, and a
 * double-click calls the like-toggle handler.
 */
#include "ui/OVPanelNowPlayingView.h"

#include <QCursor>
#include <QDesktopServices>
#include <QPainter>
#include <cmath>
#include <cstdio>

#include "app/NotificationNames.h"
#include "platform/NotificationCenter.h"
#include "toolkit/GaussianBlur.h"
#include "toolkit/UINSView.h"
#include "ui/OVImages.h"

namespace ui {

namespace {

constexpr double kCoverOverlayRise = 16.0;
constexpr double kVeilAlpha = 0.15;
constexpr QSizeF kMainTitleSize{131.0, 45.0};
constexpr QSizeF kAlbumInfoBackgroundSize{146.0, 32.0};
constexpr double kPillHeight = 30.0;
constexpr double kCDSquare = 27.0;
constexpr double kCDSize = 25.0;
constexpr double kRatePanelHeight = 35.0;
constexpr double kStarSquare = 15.0;
constexpr double kStarsWidth = 115.0;
constexpr double kStarPitch = 25.0;
// Clicks wobble by a pixel on some pointing devices.
constexpr double kClickSlop = 2.0;

// Both renderers get this same text and differ only in their shadow.
UIAttributedString infoText() {
    UIAttributedString text(QObject::tr("View Album Info"));
    text.setFont(UIFont::fontWithName(QStringLiteral("Arial-Bold"), 12));
    text.setColor(Qt::white);
    text.setAlignment(UITextAlignment::Left, UILineBreakMode::Clip);
    return text;
}

// Half-way values round away from zero, as the layout's whole-point positions expect.
double roundAway(double value) {
    return std::round(value);
}

// Flips the painter about the target's horizontal axis, so the source's first row lands at
// target.y() + height and its last row at target.y().
void drawUpright(QPainter &painter, const QRectF &target, const QImage &image,
                 const QRectF &source) {
    painter.save();
    painter.translate(target.x(), target.y() + target.height());
    painter.scale(1.0, -1.0);
    painter.drawImage(QRectF(QPointF(0, 0), target.size()), image, source);
    painter.restore();
}

// Centres the image at its own size in square without scaling it, so a larger image spills past
// square.
void drawCentred(QPainter &painter, const UIImagePair &image, const QRectF &square) {
    const QSizeF size = image.size();
    image.draw(painter,
               QRectF(square.center().x() - size.width() / 2.0,
                      square.center().y() - size.height() / 2.0, size.width(), size.height()));
}

}  // namespace

OVPanelNowPlayingView::OVPanelNowPlayingView(const QRectF &frame) : UIView(frame) {
    setOpaque(false);
    const UIAttributedString text = infoText();
    textRendererInfoText_.setAttributedString(text);
    // The hovered renderer gets a wider, fully black shadow; drawAlbumInfo picks between the two
    // renderers by infoTextHover_.
    textRendererInfoText_.setShadowOffset({0, -2});
    textRendererInfoText_.setShadowBlur(3.0);
    textRendererInfoText_.setShadowColor(QColor::fromRgbF(0, 0, 0, 0.5));
    textRendererInfoTextHover_.setAttributedString(text);
    textRendererInfoTextHover_.setShadowOffset({0, -2});
    textRendererInfoTextHover_.setShadowBlur(6.0);
    textRendererInfoTextHover_.setShadowColor(Qt::black);
    // A failure to open is only logged to stderr; nothing is shown in the interface.
    openURL_ = [](const QUrl &url) {
        if (!QDesktopServices::openUrl(url)) {
            std::fprintf(stderr, "orvella: could not open %s in the browser\n",
                         url.toString().toUtf8().constData());
        }
    };
    setNeedsDisplay();
}

OVPanelNowPlayingView::~OVPanelNowPlayingView() {
    // Puts the widget's cursor back if the pill was hovered when the view goes away.
    setPointingCursor(false);
}

void OVPanelNowPlayingView::setOpenURLHandler(std::function<void(const QUrl &)> handler) {
    openURL_ = std::move(handler);
}

void OVPanelNowPlayingView::setArtworkImage(const QImage &artwork, const QUrl &infoURL,
                                            float ratingAverage) {
    // The image is converted to premultiplied ARGB32 before blurring. A null image leaves both
    // images null, which drawArtwork turns into the start picture.
    artwork_ =
        artwork.isNull() ? QImage() : artwork.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    artworkBlur_ = artwork_.isNull() ? QImage() : gaussianBlur(artwork_, kBlurRadius);
    infoURL_ = infoURL;
    ratingAverage_ = ratingAverage;
    // Hover is only cleared here, never set: a pointer already inside gets hover back on its next
    // move or entry.
    if (artwork_.isNull() || infoURL_.isEmpty()) {
        // Nothing to hover over any more; the pill must not stay up.
        hover_ = false;
        infoTextHover_ = false;
        setPointingCursor(false);
    }
    // Cross-fades to the new artwork over 0.3 seconds.
    animateWithDuration(0.3, [this] { redraw(); });
}

double OVPanelNowPlayingView::ratingClipWidth(float ratingAverage) {
    // A service answer outside the scale would paint past the stars or clip to a negative width.
    const float rating = std::isfinite(ratingAverage) ? std::clamp(ratingAverage, 0.0f, 5.0f) : 0.f;
    return 40.0 + 75.0 * std::roundf(2.0f * rating) / 10.0;
}

const OVPanelNowPlayingView::Geometry &OVPanelNowPlayingView::geometry() const {
    const QSizeF size = bounds().size();
    // The cache is keyed on size alone, and the text is fixed at construction, so only a resize
    // changes the result.
    if (geometry_.size == size) {
        return geometry_;
    }
    const double width = size.width();
    const double height = size.height();
    const QSizeF text = textRendererInfoText_.sizeConstrainedToWidth(width);
    geometry_.size = size;
    // The centred text is nudged right by 14 − 4 = 10. For example, with a 202 × 193 view and a
    // 100 × 15 text, x = 51 + 14 − 4 = 61 and y = round(89) = 89.
    geometry_.infoText =
        QRectF(roundAway((width - text.width()) * 0.5) + roundAway(13.5) - 4.0,
               roundAway((height - text.height()) * 0.5), text.width(), text.height());
    // The pill is the text rectangle grown by 6 and 4 per side, plus 37. A 100-wide text gives a
    // 149-wide pill at x = round(26.5) = 27, and with a height of 193 it sits at y = round(81.5) =
    // 82.
    const double pillWidth = geometry_.infoText.adjusted(-6, -4, 6, 4).width() + 37.0;
    const QRectF pill(roundAway((width - pillWidth) * 0.5), roundAway((height - kPillHeight) * 0.5),
                      pillWidth, kPillHeight);
    geometry_.pill = QPainterPath();
    geometry_.pill.addRoundedRect(pill, kPillHeight / 2.0, kPillHeight / 2.0);
    geometry_.hit = QPainterPath();
    // The hit area leaves out the first kCoverOverlayRise points of y, the same offset the album
    // overlay is drawn at when not hovering; pointInside tests against it.
    geometry_.hit.addRect(QRectF(0, kCoverOverlayRise, width, height - kCoverOverlayRise));
    return geometry_;
}

QPainterPath OVPanelNowPlayingView::infoTextBackgroundPath() const {
    return geometry().pill;
}

QPainterPath OVPanelNowPlayingView::hitPath() const {
    return geometry().hit;
}

void OVPanelNowPlayingView::drawRect(QPainter &painter, const QRectF &) {
    const QRectF area = bounds();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    drawArtwork(painter, area);
    OVImages::named(QStringLiteral("cover-stroke")).draw(painter, area);
    if (hover_) {
        drawAlbumInfo(painter, area);
        drawRating(painter, area);
    }
}

void OVPanelNowPlayingView::drawArtwork(QPainter &painter, const QRectF &area) const {
    if (artwork_.isNull()) {
        OVImages::named(QStringLiteral("start-cover")).draw(painter, area);
        OVImages::named(QStringLiteral("maintitle"))
            .draw(painter, QRectF(area.center().x() - kMainTitleSize.width() / 2.0,
                                  area.center().y() - kMainTitleSize.height() / 2.0,
                                  kMainTitleSize.width(), kMainTitleSize.height()));
    } else {
        // The blur is shown only while hovering, and only if one was made.
        const QImage &image = hover_ && !artworkBlur_.isNull() ? artworkBlur_ : artwork_;
        // Fill the view, keeping the aspect ratio: crop the longer side around the centre.
        const double scale = std::max(area.width() / image.width(), area.height() / image.height());
        const QSizeF shown(area.width() / scale, area.height() / scale);
        const QRectF source((image.width() - shown.width()) / 2.0,
                            (image.height() - shown.height()) / 2.0, shown.width(), shown.height());
        drawUpright(painter, area, image, source);
    }
    // Hovering trades the offset album overlay for a light white veil over the whole view.
    if (hover_) {
        painter.fillRect(area, QColor::fromRgbF(1, 1, 1, kVeilAlpha));
    } else {
        OVImages::named(QStringLiteral("album-overlay"))
            .draw(painter, area.translated(0, kCoverOverlayRise));
    }
}

void OVPanelNowPlayingView::drawAlbumInfo(QPainter &painter, const QRectF &area) {
    const Geometry &shape = geometry();
    OVImages::named(QStringLiteral("view-album-info-bg"))
        .draw(painter,
              QRectF(area.x() + (area.width() - kAlbumInfoBackgroundSize.width()) / 2.0,
                     area.y() + (area.height() - kAlbumInfoBackgroundSize.height()) / 2.0 - 1.0,
                     kAlbumInfoBackgroundSize.width(), kAlbumInfoBackgroundSize.height()));
    // The CD's square sits 4 points in from the left edge of the background image, and 1 point
    // past the pill's y.
    const QRectF cdSquare(roundAway((area.width() - kAlbumInfoBackgroundSize.width()) / 2.0) + 4.0,
                          shape.pill.boundingRect().y() + 1.0, kCDSquare, kCDSquare);
    // Hovering the pill grows the CD from 25 to the full 27-point square, still centred.
    const double cdSize = infoTextHover_ ? kCDSquare : kCDSize;
    OVImages::named(infoTextHover_ ? QStringLiteral("cd-hover") : QStringLiteral("cd"))
        .draw(painter, QRectF(cdSquare.center().x() - cdSize / 2.0,
                              cdSquare.center().y() - cdSize / 2.0, cdSize, cdSize));
    UITextRenderer &text = infoTextHover_ ? textRendererInfoTextHover_ : textRendererInfoText_;
    // The frame is set on every draw because either renderer may be the one drawn.
    text.setFrame(shape.infoText);
    text.drawInContext(painter);
}

void OVPanelNowPlayingView::drawRating(QPainter &painter, const QRectF &area) const {
    const double top = area.y() + area.height();
    // The rate panel is drawn at a fixed x of −1 and a width of 205, not derived from area's
    // width.
    OVImages::named(QStringLiteral("rate-panel"))
        .draw(painter, QRectF(-1.0, top - kRatePanelHeight + 2.0, 205.0, kRatePanelHeight));
    // The row is centred: five 15-point squares at a pitch of 25 span 4 × 25 + 15 = 115, which is
    // kStarsWidth.
    const double left = area.x() + roundAway((area.width() - kStarsWidth) / 2.0);
    const double y = top - kRatePanelHeight + 10.0 + 3.0;
    const UIImagePair &slot = OVImages::named(QStringLiteral("star-slot"));
    const UIImagePair &star = OVImages::named(QStringLiteral("star"));
    for (int i = 0; i < 5; ++i) {
        drawCentred(painter, slot, QRectF(left + kStarPitch * i, y, kStarSquare, kStarSquare));
    }
    painter.save();
    // The filled stars are the same five squares drawn over the empty slots and clipped from the
    // left, so only the part of the row within the clip width shows filled.
    painter.setClipRect(QRectF(left, y, ratingClipWidth(ratingAverage_), kStarSquare));
    for (int i = 0; i < 5; ++i) {
        drawCentred(painter, star, QRectF(left + kStarPitch * i, y, kStarSquare, kStarSquare));
    }
    painter.restore();
}

bool OVPanelNowPlayingView::pointInside(const QPointF &point, const UIEvent *) const {
    return geometry().hit.contains(point);
}

void OVPanelNowPlayingView::mouseEntered(const UIEvent &event) {
    hoverAt(event.locationInView(this));
}

void OVPanelNowPlayingView::mouseMoved(const UIEvent &event) {
    const QPointF point = event.locationInView(this);
    // Until both flags are set, each move goes through hoverAt. Once the pill is hovered, moves
    // only watch for leaving it, and hover_ stays set until the pointer exits.
    if (!hover_ || !infoTextHover_) {
        hoverAt(point);
    } else if (!geometry().pill.contains(point)) {
        infoTextHover_ = false;
        setPointingCursor(false);
        fade();
    }
}

void OVPanelNowPlayingView::hoverAt(const QPointF &point) {
    // Without artwork or a link there is nothing to reveal, so the pointer never turns hover on.
    if (artwork_.isNull() || infoURL_.isEmpty()) {
        return;
    }
    if (!hover_) {
        hover_ = true;
        // The first hover fades in over 0.75 s after a 0.05 s delay, and tells observers that
        // hover started.
        fade(0.75, 0.05);
        platform::NotificationCenter::defaultCenter().post(app::kNowPlayingViewHoverUpdated, true);
    }
    if (!infoTextHover_ && geometry().pill.contains(point)) {
        infoTextHover_ = true;
        setPointingCursor(true);
        fade();
    }
}

void OVPanelNowPlayingView::mouseExited(const UIEvent &) {
    if (hover_) {
        hover_ = false;
        fade();
        platform::NotificationCenter::defaultCenter().post(app::kNowPlayingViewHoverUpdated, false);
    }
    if (infoTextHover_) {
        infoTextHover_ = false;
        setPointingCursor(false);
        fade();
    }
}

void OVPanelNowPlayingView::mouseDown(const UIEvent &event) {
    mouseDownPoint_ = event.locationInView(this);
    // A double-click goes only to the like handler and is not passed on, so it never reaches the
    // default mouse-down handling.
    if (event.clickCount == 2) {
        if (likeToggle_) {
            likeToggle_();
        }
        return;
    }
    // The artwork is most of the panel: a press there may start moving the window.
    UIView::mouseDown(event);
}

void OVPanelNowPlayingView::mouseUp(const UIEvent &event) {
    const QPointF point = event.locationInView(this);
    // A release counts only over the pill while hovering. It ends the hover as if the pointer had
    // left, whether or not the link opens.
    if (!hover_ || !geometry().pill.contains(point)) {
        return;
    }
    hover_ = false;
    infoTextHover_ = false;
    setPointingCursor(false);
    platform::NotificationCenter::defaultCenter().post(app::kNowPlayingViewHoverUpdated, false);
    // The release must be within kClickSlop of the press by Manhattan distance: a press at (10,
    // 10) and a release at (11, 12) travel 3, so nothing opens.
    if ((point - mouseDownPoint_).manhattanLength() <= kClickSlop && !artwork_.isNull() &&
        openURL_) {
        openURL_(infoURL_);
    }
    fade();
}

void OVPanelNowPlayingView::setPointingCursor(bool pointing) {
    // The flag is recorded even when the view has no widget, and a call with the value already set
    // does nothing.
    if (pointing == pointingCursor_) {
        return;
    }
    pointingCursor_ = pointing;
    if (UINSView *widget = nsView()) {
        if (pointing) {
            widget->setCursor(Qt::PointingHandCursor);
        } else {
            widget->unsetCursor();
        }
    }
}

void OVPanelNowPlayingView::fade(double duration, double delay) {
    // Redrawing inside the animation block makes the change fade rather than jump.
    beginAnimations();
    UIViewAnimation::setAnimationDuration(duration);
    UIViewAnimation::setAnimationDelay(delay);
    redraw();
    commitAnimations();
}

}  // namespace ui
