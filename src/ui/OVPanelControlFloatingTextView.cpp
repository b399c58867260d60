#include "ui/OVPanelControlFloatingTextView.h"

#include <QPainter>
#include <limits>

#include "toolkit/UIAnimationDriver.h"
#include "toolkit/UIBasicAnimation.h"
#include "toolkit/UILayerProperty.h"

namespace ui {

namespace {

// Wide enough for any line, so the text is measured at its own width.
constexpr qreal kMeasureWidth = 1000000;
// Characters a second the slide moves through.
constexpr double kCharactersPerSecond = 10.0;

}  // namespace

OVPanelControlFloatingTextView::OVPanelControlFloatingTextView(const QRectF &initialRect,
                                                               UIFont font, QColor color,
                                                               Shadow shadow)
    : UIView(initialRect),
      m_font(std::move(font)),
      m_color(std::move(color)),
      m_initialRect(initialRect) {
    m_renderer.setShadowColor(shadow.color);
    m_renderer.setShadowOffset(shadow.offset);
    m_renderer.setShadowBlur(shadow.blur);
}

OVPanelControlFloatingTextView::~OVPanelControlFloatingTextView() = default;

void OVPanelControlFloatingTextView::updateText(const QString &text) {
    UIAttributedString string(text);
    string.setFont(m_font);
    string.setColor(m_color);
    string.setAlignment(UITextAlignment::Left, UILineBreakMode::Clip);
    m_renderer.setAttributedString(string);
    const qreal width =
        text.isEmpty() ? 0.0 : m_renderer.sizeConstrainedToWidth(kMeasureWidth).width();
    QRectF frame = this->frame();
    frame.setWidth(width);
    setFrame(frame);
    redraw();
    planAnimation();
}

void OVPanelControlFloatingTextView::planAnimation() {
    layer().removeAnimation(kPositionAnimationKey);
    m_plan = std::make_shared<int>(0);
    const double overflow = frame().width() - m_initialRect.width();
    if (overflow <= 0.0)
        return;
    // On the next frame, so the new width is in place before the slide starts from it.
    std::weak_ptr<int> plan = m_plan;
    const double duration = text().size() / kCharactersPerSecond;
    UIAnimationDriver::shared().postToNextFrame([this, plan, overflow, duration] {
        if (plan.expired())
            return;
        auto slide = std::make_unique<UIBasicAnimation>(UILayerProperty::Position);
        slide->fromValue = center();
        slide->toValue = center() - QPointF(overflow, 0.0);
        slide->duration = duration;
        slide->curve = UIViewAnimationCurve::EaseInOut;
        slide->autoreverses = true;
        slide->repeatCount = std::numeric_limits<double>::infinity();
        slide->fillMode = UIFillMode::Forwards;
        layer().addAnimation(std::move(slide), kPositionAnimationKey);
    });
}

void OVPanelControlFloatingTextView::drawRect(QPainter &painter, const QRectF &) {
    const QRectF area = bounds();
    const qreal height = m_renderer.sizeConstrainedToWidth(kMeasureWidth).height();
    // Lines run down from the frame's top edge, which is its larger y here.
    m_renderer.setFrame(
        QRectF(area.x(), area.y() + (area.height() - height) / 2.0, area.width(), height));
    m_renderer.drawInContext(painter);
}

}  // namespace ui
