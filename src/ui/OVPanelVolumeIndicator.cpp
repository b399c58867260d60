/*
 * Draws the panel's volume bar from the playback host's current volume and sets the volume from
 * the pointer's horizontal position on press, drag and release. Drawing stacks three images: the
 * panel, the bar clipped to the filled part, and the knob centred on the fill's end. filledRect
 * and buttonRect derive both from a volume clamped to 0..1. Each change made here is written to
 * the host, redrawn, and posted as kVolumeDidChange. The view also redraws whenever that
 * notification comes from elsewhere.
 */
#include "ui/OVPanelVolumeIndicator.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "app/NotificationNames.h"
#include "engine/PlaybackHost.h"
#include "toolkit/UIImagePair.h"
#include "ui/OVImages.h"

namespace ui {

namespace {

constexpr QSizeF kButtonSize{5, 14};

}  // namespace

OVPanelVolumeIndicator::OVPanelVolumeIndicator(const QRectF &frame, engine::PlaybackHost &host,
                                               platform::NotificationCenter &center)
    : UIView(frame), m_host(host), m_center(center) {
    // Draws once at creation, before any volume notification arrives.
    setNeedsDisplay();
    // The volume also changes by scrolling over the panel and from other programs' controls.
    m_center.addObserver(this, app::kVolumeDidChange, [this](const auto &) { setNeedsDisplay(); });
}

OVPanelVolumeIndicator::~OVPanelVolumeIndicator() {
    // The center outlives the view, so without this it would later call a lambda whose captured
    // this is gone.
    m_center.removeObserver(this);
}

QRectF OVPanelVolumeIndicator::filledRect(float volume) {
    QRectF filled = kBarRect;
    // Width is the bar's 152 points times the clamped volume, rounded: 0.5 gives 76, so the fill
    // spans x 25 to 101; 1.3 clamps to 1 and fills all 152.
    filled.setWidth(std::round(kBarRect.width() * std::clamp(volume, 0.0f, 1.0f)));
    return filled;
}

QRectF OVPanelVolumeIndicator::buttonRect(float volume) {
    const QRectF filled = filledRect(volume);
    // Centres the 5 by 14 knob on the fill's right edge: at volume 0.5 the edge is 101, so x is
    // round(98.5) = 99, and with the bar's middle at y 8 the knob's y is 1.
    return QRectF(std::round(filled.right() - kButtonSize.width() / 2.0),
                  std::round(filled.center().y() - kButtonSize.height() / 2.0), kButtonSize.width(),
                  kButtonSize.height());
}

void OVPanelVolumeIndicator::drawRect(QPainter &painter, const QRectF &) {
    const float volume = m_host.volume();
    OVImages::named(QStringLiteral("volume-panel")).draw(painter, bounds());
    painter.save();
    // The bar image is drawn at full size and clipped, not scaled, so only the filled part of it
    // shows.
    painter.setClipRect(filledRect(volume));
    OVImages::named(QStringLiteral("volume-bar")).draw(painter, kBarRect);
    painter.restore();
    OVImages::named(QStringLiteral("volume-button")).draw(painter, buttonRect(volume));
}

void OVPanelVolumeIndicator::adjustVolumeWithPoint(const QPointF &point) {
    // Maps x across the bar to 0..1: x 101 gives (101 - 25) / 152 = 0.5. Points left of 25 give 0,
    // and points right of 177 give 1.
    const double volume = std::clamp((point.x() - kBarRect.x()) / kBarRect.width(), 0.0, 1.0);
    m_host.setVolume(static_cast<float>(volume));
    setNeedsDisplay();
    // This post also reaches this view's own observer.
    m_center.post(app::kVolumeDidChange);
}

void OVPanelVolumeIndicator::mouseDown(const UIEvent &event) {
    adjustVolumeWithPoint(event.locationInView(this));
}

void OVPanelVolumeIndicator::mouseDragged(const UIEvent &event) {
    adjustVolumeWithPoint(event.locationInView(this));
}

void OVPanelVolumeIndicator::mouseUp(const UIEvent &event) {
    adjustVolumeWithPoint(event.locationInView(this));
}

}  // namespace ui
