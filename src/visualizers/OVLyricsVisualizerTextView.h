#pragma once

#include <QString>

#include <optional>

#include "toolkit/UITextRenderer.h"
#include "toolkit/UIView.h"

namespace visualizers {

// Draws one line of lyrics: bold white text, centred and cut short at the end, over a soft dark
// rounded box that spans the text and a margin, never the whole window. A new line cross-fades
// in. Main thread only.
class OVLyricsVisualizerTextView : public UIView {
public:
    static constexpr double kFontSize = 32;
    // Space kept free on either side of the text, and the box's margin around it.
    static constexpr double kTextInset = 10;
    static constexpr double kBackdropMargin = 20;
    static constexpr double kBackdropRadius = 12;
    static constexpr double kBackdropAlpha = 0.2;
    static constexpr double kChangeDuration = 0.2;

    explicit OVLyricsVisualizerTextView(const QRectF &frame);

    // Nothing clears the view. Backslashes are left out: lyrics sources escape with them.
    void setText(std::optional<QString> text);
    const std::optional<QString> &text() const { return text_; }

    // Where the text and the box go, in the view's coordinates (origin at the bottom left);
    // empty without text.
    QRectF textFrame() const { return renderer_.frame(); }
    QRectF backdropRect() const;
    // The text as laid out, elided where it is cut short.
    QStringList lines() const { return renderer_.lines(); }

    void drawRect(QPainter &painter, const QRectF &dirtyRect) override;
    // Centres the text again in the view's new size.
    void layoutSubviews() override;

private:
    void layOutText();

    std::optional<QString> text_;
    UITextRenderer renderer_;
};

}  // namespace visualizers
