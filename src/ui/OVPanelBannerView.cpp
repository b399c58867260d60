/*
 * Draws the panel's banner: a background picture, a close button with normal, hover and pressed
 * pictures, and two channel labels. The main label shows the category, or the name for the two
 * personal channels, and the sub label shows the channel name. Each label has a bright and a dim
 * hover renderer sharing one frame, so hovering only switches which one draws. Mouse events track
 * which of the three areas is under the pointer and run the matching callback on release. The view
 * follows channel choices the menus post on the default notification center.
 */
#include "ui/OVPanelBannerView.h"

#include <QPainter>
#include <cmath>

#include "app/NotificationNames.h"
#include "douban/Channel.h"
#include "douban/DoubanClient.h"
#include "platform/NotificationCenter.h"
#include "ui/OVImages.h"

namespace ui {

namespace {

constexpr QRectF kButtonCloseRect(10.0, 9.0, 13.0, 15.0);  // y = round((36 - 15) / 2) - 1
constexpr double kMainChannelX = 56.0;
constexpr double kMainChannelWidth = 49.0;
// The sub label's width is the frame width less 133 and the 8-point margin; a 300-wide banner
// gives 159.
constexpr double kSubChannelX = 133.0;
constexpr double kSubChannelRightMargin = 8.0;
constexpr double kChannelY = 1.0;
constexpr double kChannelHeight = 32.0;

void configure(UITextRenderer &renderer, const QString &text, double grey) {
    UIAttributedString string(text);
    string.setFont(UIFont::fontWithName(QStringLiteral("HeitiSC-Light"), 12));
    string.setColor(QColor::fromRgbF(grey, grey, grey));
    string.setAlignment(UIAttributedString::alignmentForCode(0),
                        UIAttributedString::lineBreakModeForCode(5));
    renderer.setAttributedString(string);
    renderer.setShadowOffset({0, -2});
    renderer.setShadowBlur(3.0);
    renderer.setShadowColor(QColor::fromRgbF(0, 0, 0, 0.5));
}

QString qString(const XName &name) {
    return QString::fromUtf8(name.cString());
}

}  // namespace

OVPanelBannerView::OVPanelBannerView(const QRectF &frame, DoubanClient &client)
    : UIView(frame), client_(client) {
    setOpaque(false);
    // toAlignedRect rounds out to whole pixels; these boxes stay fixed while the text rectangles
    // inside them are recomputed.
    mainChannelBoundingRect_ =
        QRectF(kMainChannelX, kChannelY, kMainChannelWidth, kChannelHeight).toAlignedRect();
    subChannelBoundingRect_ =
        QRectF(kSubChannelX, kChannelY, frame.width() - kSubChannelX - kSubChannelRightMargin,
               kChannelHeight)
            .toAlignedRect();
    // Filled in before the observer is added, so the banner starts on the client's current
    // channel.
    updateForChannel(client_.currentChannel());
    platform::NotificationCenter::defaultCenter().addObserver(
        this, app::kMenuChannelSelectionDidTrigger,
        [this](const platform::NotificationCenter::Object &object) {
            const int64_t *index = std::get_if<int64_t>(&object);
            const DoubanClient::ChannelList &channels = client_.channels();
            // Anything but an in-range int64_t index is ignored, including the -1 the menu posts
            // for an unmatched item.
            if (!index || *index < 0 || *index >= channels.count()) {
                return;
            }
            Douban::Channel *channel = channels.at(static_cast<int32_t>(*index));
            // Choosing the channel the client already reports as current leaves the banner alone.
            if (channel != client_.currentChannel()) {
                updateForChannel(channel);
                animateWithDuration(0.3, [this] { redraw(); });
            }
        });
}

OVPanelBannerView::~OVPanelBannerView() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void OVPanelBannerView::updateForChannel(const Douban::Channel *channel) {
    QString main;
    QString sub;
    if (channel) {
        const DoubanClient::ChannelList &channels = client_.channels();
        // Personal means one of the first two catalog entries, the same two the menu puts at top
        // level.
        const bool personal = (channels.count() > 0 && channels.at(0) == channel) ||
                              (channels.count() > 1 && channels.at(1) == channel);
        sub = qString(channel->name);
        main = personal ? sub : qString(channel->category);
    }
    configure(textRendererMainChannel_, main, 0.94);
    configure(textRendererMainChannelHover_, main, 0.54);
    configure(textRendererSubChannel_, sub, 0.94);
    configure(textRendererSubChannelHover_, sub, 0.54);
    layOutTexts();
    setNeedsDisplay();
}

QString OVPanelBannerView::mainChannelText() const {
    return textRendererMainChannel_.attributedString().text();
}

QString OVPanelBannerView::subChannelText() const {
    return textRendererSubChannel_.attributedString().text();
}

QRectF OVPanelBannerView::closeButtonRect() const {
    return kButtonCloseRect;
}

void OVPanelBannerView::layOutTexts() {
    auto place = [](const QRectF &bounding, UITextRenderer &normal, UITextRenderer &hover) {
        // Width is capped by the box; the text is centred vertically and moved down one point, so
        // a 14-high text in the 32-high box at y 1 lands at y 1 + 9 + 1 = 11.
        const QSizeF size = normal.sizeConstrainedToWidth(bounding.width());
        const QRectF text(bounding.x(),
                          bounding.y() + (bounding.height() - size.height()) / 2.0 + 1.0,
                          size.width(), size.height());
        normal.setFrame(text);
        hover.setFrame(text);
        return text;
    };
    mainChannelTextRect_ =
        place(mainChannelBoundingRect_, textRendererMainChannel_, textRendererMainChannelHover_);
    subChannelTextRect_ =
        place(subChannelBoundingRect_, textRendererSubChannel_, textRendererSubChannelHover_);
}

void OVPanelBannerView::drawRect(QPainter &painter, const QRectF &) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    OVImages::named(QStringLiteral("select-menu")).draw(painter, bounds());
    const QString close = buttonCloseIsPressed_    ? QStringLiteral("close-pressed")
                          : buttonCloseIsHovering_ ? QStringLiteral("close-hover")
                                                   : QStringLiteral("close-normal");
    OVImages::named(close).draw(painter, kButtonCloseRect);
    // Laid out on every draw, so the hit rectangles match the text just drawn.
    layOutTexts();
    (mainChannelIsHovering_ ? textRendererMainChannelHover_ : textRendererMainChannel_)
        .drawInContext(painter);
    (subChannelIsHovering_ ? textRendererSubChannelHover_ : textRendererSubChannel_)
        .drawInContext(painter);
}

bool OVPanelBannerView::pointInside(const QPointF &point, const UIEvent *) const {
    // Only the two labels and the close button count as inside; the rest of the banner does not.
    return mainChannelTextRect_.contains(point) || subChannelTextRect_.contains(point) ||
           kButtonCloseRect.contains(point);
}

void OVPanelBannerView::hoverAt(const QPointF &point) {
    const bool main = mainChannelTextRect_.contains(point);
    // Where areas overlap, main wins over sub and both over close, so at most one hovers.
    const bool sub = !main && subChannelTextRect_.contains(point);
    const bool close = !main && !sub && kButtonCloseRect.contains(point);
    // Redraws only when a hover flag changes, so moves within one area draw nothing.
    if (main == mainChannelIsHovering_ && sub == subChannelIsHovering_ &&
        close == buttonCloseIsHovering_) {
        return;
    }
    mainChannelIsHovering_ = main;
    subChannelIsHovering_ = sub;
    buttonCloseIsHovering_ = close;
    redraw();
}

void OVPanelBannerView::mouseEntered(const UIEvent &event) {
    hoverAt(event.locationInView(this));
}

void OVPanelBannerView::mouseMoved(const UIEvent &event) {
    hoverAt(event.locationInView(this));
}

void OVPanelBannerView::mouseExited(const UIEvent &) {
    if (mainChannelIsHovering_ || subChannelIsHovering_ || buttonCloseIsHovering_) {
        mainChannelIsHovering_ = subChannelIsHovering_ = buttonCloseIsHovering_ = false;
        redraw();
    }
}

void OVPanelBannerView::mouseDown(const UIEvent &event) {
    // Only the close button has a pressed state; labels act on release alone.
    if (kButtonCloseRect.contains(event.locationInView(this))) {
        buttonCloseIsPressed_ = true;
        redraw();
    }
}

void OVPanelBannerView::mouseUp(const UIEvent &event) {
    const QPointF point = event.locationInView(this);
    const bool wasPressed = std::exchange(buttonCloseIsPressed_, false);
    if (mainChannelTextRect_.contains(point)) {
        if (mainAction_) {
            mainAction_();
        }
    } else if (subChannelTextRect_.contains(point)) {
        if (subAction_) {
            subAction_();
        }
    } else if (kButtonCloseRect.contains(point) && wasPressed) {
        redraw();
        if (closeAction_) {
            closeAction_();
        }
        return;
    }
    if (wasPressed) {
        // Released away from the button: it springs back without closing.
        redraw();
    }
}

}  // namespace ui
