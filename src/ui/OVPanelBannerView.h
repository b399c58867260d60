#pragma once

#include <QRectF>
#include <QString>

#include <functional>

#include "toolkit/UITextRenderer.h"
#include "toolkit/UIView.h"

class DoubanClient;

namespace Douban {
class Channel;
}

namespace ui {

// The strip along the panel's top: the close button and the playing channel in two lines, each
// line opening the channel browser where it names. Only those three areas take the pointer; the
// rest of the strip moves the window. Main thread.
class OVPanelBannerView : public UIView {
public:
    static constexpr double kHeight = 36.0;

    // client outlives the view. Shows the current channel and follows the user's choices.
    OVPanelBannerView(const QRectF &frame, DoubanClient &client);
    ~OVPanelBannerView() override;

    void setMainChannelAction(std::function<void()> action) { mainAction_ = std::move(action); }
    void setSubChannelAction(std::function<void()> action) { subAction_ = std::move(action); }
    void setCloseAction(std::function<void()> action) { closeAction_ = std::move(action); }

    // The personal channels name themselves on both lines; the others their category above.
    void updateForChannel(const Douban::Channel *channel);
    QString mainChannelText() const;
    QString subChannelText() const;
    QRectF mainChannelTextRect() const { return mainChannelTextRect_; }
    QRectF subChannelTextRect() const { return subChannelTextRect_; }
    QRectF closeButtonRect() const;
    bool isMainChannelHovering() const { return mainChannelIsHovering_; }
    bool isSubChannelHovering() const { return subChannelIsHovering_; }
    bool isCloseButtonHovering() const { return buttonCloseIsHovering_; }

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
    // Sizes the renderers to their lines and finds the clickable text rects.
    void layOutTexts();
    void hoverAt(const QPointF &point);

    DoubanClient &client_;  // outlives the view
    QRectF mainChannelBoundingRect_;
    QRectF subChannelBoundingRect_;
    QRectF mainChannelTextRect_;
    QRectF subChannelTextRect_;
    bool buttonCloseIsHovering_ = false;
    bool buttonCloseIsPressed_ = false;
    bool mainChannelIsHovering_ = false;
    bool subChannelIsHovering_ = false;
    UITextRenderer textRendererMainChannel_;
    UITextRenderer textRendererMainChannelHover_;
    UITextRenderer textRendererSubChannel_;
    UITextRenderer textRendererSubChannelHover_;
    std::function<void()> mainAction_;
    std::function<void()> subAction_;
    std::function<void()> closeAction_;
};

}  // namespace ui
