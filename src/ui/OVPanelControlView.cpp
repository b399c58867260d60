/*
 * Draws the panel's button bar and the playing track's title and artist, and turns presses, the
 * space key and playback notifications into calls on the playback host and the Douban client. The
 * constructor builds the music-note view and two sliding text lines, then subscribes to the
 * notification center. Each notification updates the like, trash or play/pause flag, and drawRect
 * reads those flags on the next redraw. A press is tracked from mouseDown through mouseDragged to
 * mouseUp, where the button still held runs its action. Observers are removed in the destructor,
 * so the center must outlive the view.
 */
#include "ui/OVPanelControlView.h"

#include <QPainter>
#include <cmath>

#include "app/NotificationNames.h"
#include "douban/DoubanClient.h"
#include "douban/Track.h"
#include "engine/PlaybackHost.h"
#include "toolkit/UIImagePair.h"
#include "ui/OVImages.h"
#include "ui/OVPanelControlFloatingTextView.h"

namespace ui {

namespace {

// Only the origin and the height are used; drawRect replaces the zero width with the view's own
// width.
constexpr QRectF kPanelImageRect{0, 0, 0, 35};  // as wide as the view
constexpr QRectF kLikeImageRect{29, 10, 11, 12};
constexpr QRectF kTrashImageRect{73, 9, 12, 14};
constexpr QSizeF kPlayImageSize{11, 12};
constexpr QSizeF kPauseImageSize{10, 14};
constexpr QRectF kInitialTrackNameRect{36, 70, 140, 16};
constexpr QRectF kInitialArtistNameRect{70, 55, 100, 14};
constexpr QRectF kMusicNoteRect{18, 69, 15, 16};
constexpr double kChangeDuration = 0.3;
constexpr double kHoverFadeDuration = 0.75;
// What a pressed button's shape is filled with.
constexpr int kPressedGrey = 51;  // 0.2

// The size is passed with the bytes, so the string view need not end in a terminator.
QString text(const XString &string) {
    return QString::fromUtf8(string.view().data(), static_cast<qsizetype>(string.view().size()));
}

// On whole points, so a picture stays crisp at the standard scale.
QRectF centred(QSizeF size, const QRectF &in) {
    // Example: the 11×12 play image in kRectPlayPause {118, 9, 11, 14} gives x = round(118 + 0) =
    // 118 and y = round(9 + 1) = 10; the 10×14 pause image gives x = round(118.5) = 119 and y = 9.
    return QRectF(std::round(in.x() + (in.width() - size.width()) / 2.0),
                  std::round(in.y() + (in.height() - size.height()) / 2.0), size.width(),
                  size.height());
}

// A text line inside a clipping view of its initial rect, added to `parent`.
OVPanelControlFloatingTextView *addTextLine(UIView &parent, const QRectF &rect, const QString &font,
                                            qreal size, qreal shadowAlpha, qreal shadowBlur) {
    // The clip keeps the rect it was given, while the text view inside it is resized to its text,
    // so a long title is cut at the clip's edge.
    auto clip = std::make_unique<UIView>(rect);
    clip->setClipsToBounds(true);
    clip->setUserInteractionEnabled(false);
    QColor shadow(Qt::black);
    shadow.setAlphaF(shadowAlpha);
    const QColor grey = QColor::fromRgbF(0.97f, 0.97f, 0.97f);
    // With the header's y-up offsets, the shadow falls two points below the text.
    auto *line = clip->addSubview(std::make_unique<OVPanelControlFloatingTextView>(
        QRectF(0, 0, rect.width(), rect.height()), UIFont::fontWithName(font, size), grey,
        OVPanelControlFloatingTextView::Shadow{shadow, QPointF(0, -2), shadowBlur}));
    // The returned pointer stays valid only as long as the parent keeps the clip, which owns the
    // line.
    parent.addSubview(std::move(clip));
    return line;
}

}  // namespace

OVPanelControlView::OVPanelControlView(const QRectF &frame, engine::PlaybackHost &host,
                                       DoubanClient &client, platform::NotificationCenter &center)
    : UIView(frame), m_host(host), m_client(client), m_center(center) {
    auto note = std::make_unique<UIView>(kMusicNoteRect);
    note->setUserInteractionEnabled(false);
    m_musicNoteView = addSubview(std::move(note));
    m_textViewTrackName =
        addTextLine(*this, kInitialTrackNameRect, QStringLiteral("Arial-Bold"), 13, 1.0, 4.0);
    m_textViewArtistName =
        addTextLine(*this, kInitialArtistNameRect, QStringLiteral("Helvetica-Light"), 11, 0.5, 2.0);
    m_musicNoteView->setDrawRect([this](UIView &view, QPainter &painter, const QRectF &) {
        // updateText sets the width to zero for an empty title, so the note appears only next to a
        // real title.
        if (m_textViewTrackName->frame().width() > 0)
            OVImages::named(QStringLiteral("note")).draw(painter, view.bounds());
    });
    setNeedsDisplay();
    m_musicNoteView->setNeedsDisplay();

    m_center.addObserver(this, app::kPlaybackHostTrackWillPlayNotification,
                         [this](const auto &) { trackWillPlay(); });
    m_center.addObserver(this, app::kPlayPauseDidTrigger, [this](const auto &) {
        // The shown image is read from the host after the toggle, so it shows play exactly when
        // the host is not playing.
        m_useImagePlay = !m_host.isPlaying();
        animateRedraw();
    });
    // The engine stops and starts on its own too (a failed playlist request, a new channel).
    m_center.addObserver(this, app::kPlaybackHostStateDidChangeNotification, [this](const auto &) {
        // Redraws only when the image disagrees with the host, so a change already shown by
        // playPauseAction or the trigger observer is not animated twice.
        if (m_useImagePlay != !m_host.isPlaying()) {
            m_useImagePlay = !m_host.isPlaying();
            animateRedraw();
        }
    });
    m_center.addObserver(this, app::kRateUnrateDidTrigger, [this](const auto &) {
        if (Douban::Track *track = m_host.currentTrack()) {
            m_like = track->like;
            animateRedraw();
        }
    });
    m_center.addObserver(this, app::kNowPlayingViewHoverUpdated, [this](const auto &object) {
        // Any object that is not a bool counts as no hover, so the texts fade back in.
        const bool *hover = std::get_if<bool>(&object);
        setHover(hover && *hover);
    });
}

OVPanelControlView::~OVPanelControlView() {
    m_center.removeObserver(this);
}

void OVPanelControlView::trackWillPlay() {
    Douban::Track *track = m_host.currentTrack();
    if (!track)
        return;
    m_like = track->like;
    // A new track clears the trash mark set by trashAction and takes its like flag from the track
    // itself.
    m_trash = false;
    m_useImagePlay = !m_host.isPlaying();
    // Each updateText resizes its line and plans a new slide if the text is wider than its clip.
    m_textViewTrackName->updateText(text(track->title));
    m_textViewArtistName->updateText(text(track->artist));
    m_musicNoteView->setNeedsDisplay();
    animateRedraw();
}

void OVPanelControlView::animateRedraw() {
    UIView::animateWithDuration(kChangeDuration, [this] { redraw(); });
}

void OVPanelControlView::setHover(bool hover) {
    // Hovering fades the note and both lines out over 0.75 s; leaving fades them back in.
    const double alpha = hover ? 0.0 : 1.0;
    UIView::animateWithDuration(kHoverFadeDuration, [this, alpha] {
        m_musicNoteView->setAlpha(alpha);
        m_textViewTrackName->setAlpha(alpha);
        m_textViewArtistName->setAlpha(alpha);
    });
}

// None maps to an empty rect. The four button rects do not overlap, so buttonAt finds at most one
// match.
QRectF OVPanelControlView::rectOf(Button button) {
    switch (button) {
        case Button::Like:
            return kRectLike;
        case Button::Trash:
            return kRectTrash;
        case Button::PlayPause:
            return kRectPlayPause;
        case Button::Next:
            return kRectNext;
        case Button::None:
            break;
    }
    return {};
}

OVPanelControlView::Button OVPanelControlView::buttonAt(const QPointF &point) const {
    for (Button button : {Button::Like, Button::Trash, Button::PlayPause, Button::Next})
        if (rectOf(button).contains(point))
            return button;
    return Button::None;
}

// Only the four button rects count as inside, so presses elsewhere in the view are not delivered
// to it.
bool OVPanelControlView::pointInside(const QPointF &point, const UIEvent *) const {
    return buttonAt(point) != Button::None;
}

void OVPanelControlView::drawPressed(QPainter &painter, const UIImagePair &image,
                                     const QRectF &rect) {
    // Falls back to scale 1.0 when the painter has no device.
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // copy() gives a separate image, so the fill below leaves the pair's own picture untouched.
    QImage shape = image.imageForScale(scale).copy();
    if (shape.isNull())
        return;
    // SourceIn keeps each pixel's alpha and takes the grey as its colour; the premultiplied format
    // lets the picture's shape survive the fill.
    shape = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The painter is scoped so that it ends before shape is read again.
        QPainter fill(&shape);
        fill.setCompositionMode(QPainter::CompositionMode_SourceIn);
        fill.fillRect(shape.rect(), QColor(kPressedGrey, kPressedGrey, kPressedGrey));
    }
    // The filled copy is used for both scales, because it was taken at the painter's scale.
    UIImagePair(shape, shape).draw(painter, rect);
}

void OVPanelControlView::drawRect(QPainter &painter, const QRectF &) {
    OVImages::named(QStringLiteral("panel"))
        .draw(painter, QRectF(kPanelImageRect.topLeft(),
                              QSizeF(bounds().width(), kPanelImageRect.height())));
    // A held button draws its lit picture at once, before the action runs on release.
    if (m_like || m_tracking == Button::Like)
        OVImages::named(QStringLiteral("like-button")).draw(painter, kLikeImageRect);
    if (m_trash || m_tracking == Button::Trash)
        OVImages::named(QStringLiteral("trash-button")).draw(painter, kTrashImageRect);

    const UIImagePair &playPause = OVImages::named(m_useImagePlay ? QStringLiteral("play-button")
                                                                  : QStringLiteral("pause-button"));
    const QRectF playPauseRect =
        centred(m_useImagePlay ? kPlayImageSize : kPauseImageSize, kRectPlayPause);
    if (m_tracking == Button::PlayPause)
        drawPressed(painter, playPause, playPauseRect);
    else
        playPause.draw(painter, playPauseRect);

    const UIImagePair &next = OVImages::named(QStringLiteral("next-button"));
    if (m_tracking == Button::Next)
        drawPressed(painter, next, kRectNext);
    else
        next.draw(painter, kRectNext);
}

// A miss leaves m_tracking at None, and nothing is redrawn.
void OVPanelControlView::mouseDown(const UIEvent &event) {
    m_tracking = buttonAt(event.locationInView(this));
    if (m_tracking != Button::None)
        redraw();
}

void OVPanelControlView::mouseDragged(const UIEvent &event) {
    // Leaving the button gives it up for this press; coming back does not take it again.
    if (m_tracking != Button::None && !rectOf(m_tracking).contains(event.locationInView(this))) {
        m_tracking = Button::None;
        redraw();
    }
}

void OVPanelControlView::mouseUp(const UIEvent &) {
    const Button tracked = m_tracking;
    // Cleared before the action, so the redraw shows the button released. A press given up by
    // dragging away reaches None and returns without any action.
    m_tracking = Button::None;
    switch (tracked) {
        case Button::Like:
            likeAction();
            break;
        case Button::Trash:
            trashAction();
            break;
        case Button::PlayPause:
            playPauseAction();
            break;
        case Button::Next:
            nextAction();
            break;
        case Button::None:
            return;
    }
    redraw();
}

bool OVPanelControlView::performKeyAction(const UIEvent &event) {
    // Only the space key is taken; any other key returns false, leaving it to other handlers.
    if (event.characters != QStringLiteral(" "))
        return false;
    playPauseAction();
    redraw();
    return true;
}

void OVPanelControlView::likeAction() {
    Douban::Track *track = m_host.currentTrack();
    if (!track)
        return;
    // The flag flips first, and the client is told to rate or unrate to match it; with no track,
    // nothing changes.
    m_like = !m_like;
    if (m_like)
        m_client.rate(track);
    else
        m_client.unrate(track);
}

void OVPanelControlView::trashAction() {
    Douban::Track *track = m_host.currentTrack();
    if (!track)
        return;
    // m_trash stays set until trackWillPlay clears it for the next track.
    m_trash = true;
    m_client.ban(track);
    m_host.skip();
}

void OVPanelControlView::playPauseAction() {
    // The image flips first, and the host is then brought to match it: play shown means paused. No
    // call is made when the host is already in that state.
    m_useImagePlay = !m_useImagePlay;
    if (m_useImagePlay && m_host.isPlaying())
        m_host.pause();
    else if (!m_useImagePlay && !m_host.isPlaying())
        m_host.play();
}

void OVPanelControlView::nextAction() {
    // Skips only when there is a current track.
    if (m_host.currentTrack())
        m_host.skip();
}

}  // namespace ui
