#pragma once

#include <QRectF>

#include "platform/NotificationCenter.h"
#include "toolkit/UIView.h"

namespace engine {
class PlaybackHost;
}

namespace ui {

// The volume bar under the artwork: shows the output's volume and sets it where it is clicked or
// dragged.
//
// Main thread.
class OVPanelVolumeIndicator : public UIView {
public:
    static constexpr QRectF kBarRect{25, 6, 152, 4};

    // host outlives the view; observes center until destroyed.
    OVPanelVolumeIndicator(const QRectF &frame, engine::PlaybackHost &host,
                           platform::NotificationCenter &center);
    ~OVPanelVolumeIndicator() override;

    // The filled part of the bar for a volume.
    static QRectF filledRect(float volume);
    // The knob straddling the end of the filled part.
    static QRectF buttonRect(float volume);

    void drawRect(QPainter &painter, const QRectF &dirtyRect) override;
    void mouseDown(const UIEvent &event) override;
    // A right click opens the panel's menu.
    QMenu *menuForEvent(const UIEvent &event) override {
        return superview() ? superview()->menuForEvent(event) : nullptr;
    }
    void mouseDragged(const UIEvent &event) override;
    void mouseUp(const UIEvent &event) override;

private:
    void adjustVolumeWithPoint(const QPointF &point);

    engine::PlaybackHost &m_host;            // outlives the view
    platform::NotificationCenter &m_center;  // outlives the view
};

}  // namespace ui
