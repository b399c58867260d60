#pragma once

#include "toolkit/UIAttributedString.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextLayout;
class QTextLine;

// Lays out and draws one attributed string inside a frame, with an optional blurred shadow.
// Wrapping modes break lines at the frame's width; clipping and truncating modes keep each
// paragraph on one line, cut at or elided to that width. Lines run down from the frame's top
// edge. Main thread only, like the views that own renderers.
class UITextRenderer {
public:
    UITextRenderer();
    ~UITextRenderer();
    UITextRenderer(const UITextRenderer &) = delete;
    UITextRenderer &operator=(const UITextRenderer &) = delete;

    void setAttributedString(const UIAttributedString &string);
    const UIAttributedString &attributedString() const { return string_; }

    // In the user coordinates of the painter given to drawInContext. When those run y up (a
    // painter flipped for a view with its origin at the bottom left), the frame's top edge is
    // its larger y and the text is still drawn upright.
    void setFrame(const QRectF &frame);
    const QRectF &frame() const { return frame_; }

    // Offset in points with y up, whatever the painter: (0, −2) puts the shadow 2 points below
    // the text.
    void setShadowOffset(QPointF offset) { shadowOffset_ = offset; }
    // Blur in points (twice the Gaussian's standard deviation); 0 or less gives a sharp shadow.
    void setShadowBlur(qreal blur);
    // No shadow is drawn while the colour is invalid, as it is at creation.
    void setShadowColor(const QColor &color);

    // The laid-out size at the frame's width.
    QSizeF size() const;
    // The text of each line laid out at the frame's width, as drawn (elided where truncated).
    QStringList lines() const;
    // The laid-out size for a width: the widest line (at most the width) by the lines' height.
    QSizeF sizeConstrainedToWidth(qreal width) const;

    void drawInContext(QPainter &painter);

    // How many times a shadow has been rendered and blurred: the shadow is kept until the
    // text, the frame's size, the blur, the colour or the painter's scale changes.
    std::uint64_t shadowRenderCount() const { return shadowRenderCount_; }

private:
    struct Layout {
        std::vector<std::unique_ptr<QTextLayout>> paragraphs;
        QSizeF size{0, 0};
    };

    Layout layOut(qreal width) const;
    std::vector<QTextLine> drawnLines(const Layout &layout) const;
    void drawText(QPainter &painter, const std::vector<QTextLine> &lines,
                  const QColor &color) const;
    void drawShadow(QPainter &painter, const std::vector<QTextLine> &lines);

    UIAttributedString string_;
    QRectF frame_;
    QPointF shadowOffset_;
    qreal shadowBlur_ = 0;
    QColor shadowColor_;
    // The layout at the frame's width, kept until the text or the frame's width changes.
    std::optional<Layout> frameLayout_;
    // The blurred shadow in device pixels at shadowScale_, and where its top left falls in the
    // frame (points, y down) before the offset.
    QImage shadow_;
    qreal shadowScale_ = 0;
    QPointF shadowOrigin_;
    std::uint64_t shadowRenderCount_ = 0;
};
