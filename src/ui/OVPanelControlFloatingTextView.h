#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <memory>

#include "toolkit/UIFont.h"
#include "toolkit/UITextRenderer.h"
#include "toolkit/UIView.h"

namespace ui {

// One line of the control view's text, as wide as the text itself inside a clipping view of
// its initial width: a text wider than that slides back and forth so all of it can be read.
//
// Main thread.
class OVPanelControlFloatingTextView : public UIView {
public:
    // The shadow's colour, offset (points, y up) and blur.
    struct Shadow {
        QColor color;
        QPointF offset;
        qreal blur = 0;
    };

    OVPanelControlFloatingTextView(const QRectF &initialRect, UIFont font, QColor color,
                                   Shadow shadow);
    ~OVPanelControlFloatingTextView() override;

    // Sets the text, takes its width and plans the slide anew.
    void updateText(const QString &text);
    const QString &text() const { return m_renderer.attributedString().text(); }
    double initialWidth() const { return m_initialRect.width(); }

    void drawRect(QPainter &painter, const QRectF &dirtyRect) override;

private:
    void planAnimation();

    UITextRenderer m_renderer;
    UIFont m_font;
    QColor m_color;
    QRectF m_initialRect;
    // Tells a slide planned for the next frame that the view has gone, or that a newer text
    // planned its own.
    std::shared_ptr<int> m_plan = std::make_shared<int>(0);
};

}  // namespace ui
