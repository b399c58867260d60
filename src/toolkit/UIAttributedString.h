#pragma once

#include "toolkit/UIFont.h"

#include <QColor>
#include <QString>

enum class UITextAlignment { Left = 0, Centred = 1, Right = 2, Justified = 3 };

enum class UILineBreakMode {
    WordWrap = 0,
    CharacterWrap = 1,
    Clip = 2,
    TruncateHead = 3,
    TruncateMiddle = 4,
    TruncateTail = 5,
};

// Text with one font, one colour, one alignment and one line-break mode over all of it.
class UIAttributedString {
public:
    UIAttributedString() = default;
    explicit UIAttributedString(QString text) : text_(std::move(text)) {}

    // The numeric codes of the interface files: an alignment above 3 means left, a line-break
    // code outside 0 … 5 truncates at the end.
    static UITextAlignment alignmentForCode(int code);
    static UILineBreakMode lineBreakModeForCode(int code);

    void setFont(const UIFont &font) { font_ = font; }
    void setColor(const QColor &color) { color_ = color; }
    void setAlignment(UITextAlignment alignment, UILineBreakMode lineBreakMode) {
        alignment_ = alignment;
        lineBreakMode_ = lineBreakMode;
    }

    const QString &text() const { return text_; }
    const UIFont &font() const { return font_; }
    const QColor &color() const { return color_; }
    UITextAlignment alignment() const { return alignment_; }
    UILineBreakMode lineBreakMode() const { return lineBreakMode_; }

    bool operator==(const UIAttributedString &other) const = default;

private:
    QString text_;
    UIFont font_ = UIFont::fontWithName(QStringLiteral("Helvetica"), 12);
    QColor color_ = Qt::black;
    UITextAlignment alignment_ = UITextAlignment::Left;
    UILineBreakMode lineBreakMode_ = UILineBreakMode::WordWrap;
};
