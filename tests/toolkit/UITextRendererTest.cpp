/*
 * Checks UITextRenderer's line breaking, truncation, measuring, alignment, shadows and shadow
 * caching, mostly by drawing into transparent images and measuring the ink. sample builds a
 * 12-point Arial-Bold black string with a chosen line break mode and alignment, and natural
 * measures the sentence on one line under an effectively unbounded width. Most widths below are
 * fractions of that natural width, so the checks hold without depending on exact glyph metrics.
 * inkBounds finds the smallest rectangle of pixels with any alpha, which is what the drawing
 * checks compare.
 */
#include "toolkit/UITextRenderer.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <functional>

namespace {

const QString kSentence = QStringLiteral("The quick brown fox jumps over the lazy dog");
// One ellipsis character, counted once per truncated line.
const QString kEllipsis = QStringLiteral("\u2026");

UIAttributedString sample(UILineBreakMode mode, const QString &text = kSentence,
                          UITextAlignment alignment = UITextAlignment::Left) {
    UIAttributedString string(text);
    // One font and size for every string, so each measurement is comparable with natural().
    string.setFont(UIFont::fontWithName(QStringLiteral("Arial-Bold"), 12));
    string.setColor(Qt::black);
    string.setAlignment(alignment, mode);
    return string;
}

QImage blankImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect inkBounds(const QImage &image) {
    // A null QRect united with a pixel rectangle gives that rectangle, so bounds stays null only
    // when nothing was drawn.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

class UITextRendererTest : public testing::Test {
protected:
    // The sentence's width and height on one line.
    QSizeF natural() {
        UITextRenderer measure;
        measure.setAttributedString(sample(UILineBreakMode::WordWrap));
        // A million points wide so the sentence never wraps.
        return measure.sizeConstrainedToWidth(1'000'000);
    }
};

}  // namespace

TEST_F(UITextRendererTest, TruncationModesElideTheirEndAndClipKeepsEverything) {
    struct Case {
        UILineBreakMode mode;
        QString first;
        QString last;
    };
    const Case cases[] = {
        {UILineBreakMode::TruncateTail, QStringLiteral("The quick"), kEllipsis},
        {UILineBreakMode::TruncateHead, kEllipsis, QStringLiteral("lazy dog")},
        {UILineBreakMode::TruncateMiddle, QStringLiteral("The"), QStringLiteral("dog")},
        {UILineBreakMode::Clip, QStringLiteral("The quick"), QStringLiteral("lazy dog")},
    };
    // Half the natural width forces every mode to drop or hide about half the sentence.
    const qreal width = std::round(natural().width() / 2);
    for (const Case &c : cases) {
        UITextRenderer renderer;
        renderer.setAttributedString(sample(c.mode));
        renderer.setFrame(QRectF(0, 0, width, 40));
        const QStringList lines = renderer.lines();
        // Truncation and Clip keep one line instead of wrapping.
        ASSERT_EQ(lines.size(), 1) << static_cast<int>(c.mode);
        EXPECT_TRUE(lines[0].startsWith(c.first)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith(c.last)) << lines[0].toStdString();
        // Even Clip, whose line keeps the whole sentence, reports a size within the frame.
        EXPECT_LE(renderer.size().width(), width);
        EXPECT_EQ(renderer.size().height(), natural().height());
        if (c.mode == UILineBreakMode::Clip) {
            EXPECT_EQ(lines[0], kSentence);
        } else {
            // Truncation inserts exactly one ellipsis and leaves a shorter string.
            EXPECT_EQ(lines[0].count(kEllipsis), 1) << lines[0].toStdString();
            EXPECT_LT(lines[0].size(), kSentence.size());
        }
    }
}

TEST_F(UITextRendererTest, TruncationLeavesTextThatFitsAlone) {
    UITextRenderer renderer;
    renderer.setAttributedString(sample(UILineBreakMode::TruncateTail));
    // ceil plus 1 keeps a fractional natural width from tipping the sentence into truncation.
    renderer.setFrame(QRectF(0, 0, std::ceil(natural().width()) + 1, 40));
    EXPECT_EQ(renderer.lines(), QStringList{kSentence});
}

TEST_F(UITextRendererTest, ClipDrawsTheStartAndNothingPastTheFrame) {
    const qreal width = std::round(natural().width() / 2);
    UITextRenderer renderer;
    renderer.setAttributedString(sample(UILineBreakMode::Clip));
    renderer.setFrame(QRectF(10, 5, width, 20));
    QImage image = blankImage(400, 30);
    QPainter painter(&image);
    renderer.drawInContext(painter);
    painter.end();
    const QRect ink = inkBounds(image);
    ASSERT_FALSE(ink.isNull());
    // Ink starts within 2 pixels of the frame's x of 10, allowing for the first glyph's side
    // bearing.
    EXPECT_LE(ink.left(), 12);
    EXPECT_LE(ink.right(), 10 + width);
    // Ink ends at or before the frame's right edge and no more than 8 pixels short of it, so text
    // reaches the edge and is cut there.
    EXPECT_GE(ink.right(), 10 + width - 8);
}

TEST_F(UITextRendererTest, WrappingIntoMoreLinesMeasuresTaller) {
    const QSizeF line = natural();
    ASSERT_GT(line.width(), 0);
    ASSERT_GT(line.height(), 0);
    // A third of the width needs at least three lines.
    const qreal third = std::round(line.width() / 3);

    UITextRenderer words;
    words.setAttributedString(sample(UILineBreakMode::WordWrap));
    const QSizeF wrapped = words.sizeConstrainedToWidth(third);
    EXPECT_LE(wrapped.width(), third);
    EXPECT_GE(wrapped.height(), 3 * line.height());
    words.setFrame(QRectF(0, 0, third, wrapped.height()));
    // Setting a frame of exactly the measured size reproduces that size.
    EXPECT_EQ(words.size(), wrapped);
    // Joining the lines gives back the sentence, so the spaces where lines break are kept at line
    // ends, not dropped.
    EXPECT_EQ(words.lines().join(QString()), kSentence);
    for (const QString &wordLine : words.lines()) {
        EXPECT_FALSE(wordLine.startsWith(u' '))
            << "broke inside a word: " << wordLine.toStdString();
    }

    UITextRenderer characters;
    characters.setAttributedString(sample(UILineBreakMode::CharacterWrap));
    characters.setFrame(QRectF(0, 0, third, 100));
    // Breaking anywhere packs lines at least as full as breaking at spaces.
    EXPECT_LE(characters.lines().size(), words.lines().size());
    EXPECT_EQ(characters.lines().join(QString()), kSentence);

    UITextRenderer truncated;
    truncated.setAttributedString(sample(UILineBreakMode::TruncateTail));
    // A truncating mode measures one line whatever the width.
    EXPECT_EQ(truncated.sizeConstrainedToWidth(third).height(), line.height());
}

TEST_F(UITextRendererTest, ParagraphsAreLinesAndEmptyTextHasNoSize) {
    UITextRenderer renderer;
    renderer.setAttributedString(sample(UILineBreakMode::TruncateTail, QStringLiteral("one\ntwo")));
    const QSizeF size = renderer.sizeConstrainedToWidth(1'000'000);
    // A newline starts a new line even in a truncating mode, so the height doubles.
    EXPECT_EQ(size.height(), 2 * natural().height());
    renderer.setFrame(QRectF(0, 0, 1000, 100));
    // The newline itself is in neither line.
    EXPECT_EQ(renderer.lines(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    renderer.setAttributedString(sample(UILineBreakMode::WordWrap, QString()));
    // Empty text measures 0 × 0 and has no lines.
    EXPECT_EQ(renderer.sizeConstrainedToWidth(100), QSizeF(0, 0));
    EXPECT_TRUE(renderer.lines().isEmpty());
}

TEST_F(UITextRendererTest, FrameShowsOnlyTheLinesThatFit) {
    UITextRenderer renderer;
    renderer.setAttributedString(sample(UILineBreakMode::WordWrap));
    const qreal third = std::round(natural().width() / 3);
    // The frame is one line tall and a third wide, though the text needs at least three lines.
    renderer.setFrame(QRectF(0, 0, third, natural().height()));
    QImage image = blankImage(200, 100);
    QPainter painter(&image);
    renderer.drawInContext(painter);
    painter.end();
    const QRect ink = inkBounds(image);
    ASSERT_FALSE(ink.isNull());
    // Only what fits is drawn; nothing falls below the frame's height.
    EXPECT_LE(ink.bottom(), natural().height());
}

TEST_F(UITextRendererTest, AlignmentPlacesTheLineInTheFrame) {
    // Expected positions in a 200-wide frame: left edge at 0, centre at 100, right edge at 200.
    const struct {
        UITextAlignment alignment;
        int expectedCentre;
    } cases[] = {
        {UITextAlignment::Left, 0}, {UITextAlignment::Centred, 100}, {UITextAlignment::Right, 200}};
    for (const auto &c : cases) {
        UITextRenderer renderer;
        renderer.setAttributedString(
            sample(UILineBreakMode::TruncateTail, QStringLiteral("Hi"), c.alignment));
        renderer.setFrame(QRectF(0, 0, 200, 20));
        QImage image = blankImage(200, 20);
        QPainter painter(&image);
        renderer.drawInContext(painter);
        painter.end();
        const QRect ink = inkBounds(image);
        ASSERT_FALSE(ink.isNull());
        // Each alignment is measured at its own edge; ink.right() + 1 turns the last inked column
        // into the exclusive right edge.
        const int anchor = c.alignment == UITextAlignment::Left    ? ink.left()
                           : c.alignment == UITextAlignment::Right ? ink.right() + 1
                                                                   : ink.center().x();
        // 3 pixels of slack cover the glyphs' side bearings.
        EXPECT_NEAR(anchor, c.expectedCentre, 3) << static_cast<int>(c.alignment);
    }
}

TEST_F(UITextRendererTest, PainterRunningYUpDrawsTheSameUprightText) {
    const QRectF topDown(12, 8, 150, 40);
    auto draw = [&](bool flipped) {
        QImage image = blankImage(200, 60);
        QPainter painter(&image);
        UITextRenderer renderer;
        renderer.setAttributedString(sample(UILineBreakMode::WordWrap));
        renderer.setShadowColor(QColor(0, 0, 0, 128));
        renderer.setShadowOffset(QPointF(1, -2));
        renderer.setShadowBlur(3);
        if (flipped) {
            // Translating then scaling by −1 makes y run up from the image's bottom.
            painter.translate(0, image.height());
            painter.scale(1, -1);
            // The same rectangle in y-up terms: y = 60 − (8 + 40) = 12.
            renderer.setFrame(QRectF(topDown.x(), image.height() - topDown.bottom(),
                                     topDown.width(), topDown.height()));
        } else {
            renderer.setFrame(topDown);
        }
        renderer.drawInContext(painter);
        return image;
    };
    const QImage upright = draw(false);
    EXPECT_FALSE(inkBounds(upright).isNull());
    // Both images must match pixel for pixel, shadow included.
    EXPECT_EQ(draw(true), upright);
}

TEST_F(UITextRendererTest, ShadowFallsByItsOffsetBelowTheText) {
    for (const UITextAlignment alignment : {UITextAlignment::Left, UITextAlignment::Right}) {
        auto inkWithShadow = [&](const QColor &shadow) {
            UITextRenderer renderer;
            renderer.setAttributedString(
                sample(UILineBreakMode::TruncateTail, QStringLiteral("Hg"), alignment));
            renderer.setFrame(QRectF(10, 10, 100, 20));
            // A −4 y offset puts the shadow 4 pixels lower in this top-down image.
            renderer.setShadowOffset(QPointF(0, -4));
            renderer.setShadowColor(shadow);
            QImage image = blankImage(120, 50);
            QPainter painter(&image);
            renderer.drawInContext(painter);
            painter.end();
            return inkBounds(image);
        };
        // An invalid QColor draws no shadow, giving the text alone.
        const QRect text = inkWithShadow(QColor());
        const QRect both = inkWithShadow(Qt::black);
        ASSERT_FALSE(text.isNull());
        // Without blur, the shadow only extends the ink 4 rows down; top, left and right stay put
        // for both alignments.
        EXPECT_EQ(both.top(), text.top()) << static_cast<int>(alignment);
        EXPECT_EQ(both.bottom(), text.bottom() + 4) << static_cast<int>(alignment);
        EXPECT_EQ(both.left(), text.left()) << static_cast<int>(alignment);
        EXPECT_EQ(both.right(), text.right()) << static_cast<int>(alignment);
    }
}

TEST_F(UITextRendererTest, ShadowIsBlurredAgainOnlyWhenWhatItShowsChanges) {
    UITextRenderer renderer;
    renderer.setAttributedString(sample(UILineBreakMode::TruncateTail));
    renderer.setFrame(QRectF(0, 0, 150, 20));
    renderer.setShadowColor(QColor(0, 0, 0, 128));
    renderer.setShadowBlur(3);
    QImage image = blankImage(200, 40);
    QImage sharp = blankImage(400, 80);
    sharp.setDevicePixelRatio(2);
    auto drawInto = [&](QImage &target) {
        // The painter ends with the lambda, before the target is drawn into again.
        QPainter painter(&target);
        renderer.drawInContext(painter);
    };

    drawInto(image);
    // The first draw with a shadow blurs it once.
    EXPECT_EQ(renderer.shadowRenderCount(), 1u);
    drawInto(image);
    renderer.setFrame(QRectF(20, 10, 150, 20));
    renderer.setShadowOffset(QPointF(2, -2));
    renderer.setAttributedString(sample(UILineBreakMode::TruncateTail));
    drawInto(image);
    // Drawing again, moving the frame, changing only the offset or setting equal text all reuse
    // the blurred shadow.
    EXPECT_EQ(renderer.shadowRenderCount(), 1u) << "moved, offset or same text re-blurred";

    const struct {
        const char *change;
        std::function<void()> apply;
    } changes[] = {
        {"text", [&] { renderer.setAttributedString(sample(UILineBreakMode::Clip)); }},
        {"frame size", [&] { renderer.setFrame(QRectF(20, 10, 120, 20)); }},
        {"blur", [&] { renderer.setShadowBlur(5); }},
        {"colour", [&] { renderer.setShadowColor(Qt::red); }},
    };
    // Each change below must cause exactly one new blur.
    std::uint64_t expected = 1;
    for (const auto &change : changes) {
        change.apply();
        drawInto(image);
        EXPECT_EQ(renderer.shadowRenderCount(), ++expected) << change.change;
    }
    drawInto(sharp);
    // A device pixel ratio of 2 needs the shadow blurred at the new scale.
    EXPECT_EQ(renderer.shadowRenderCount(), ++expected) << "backing scale";

    renderer.setShadowColor(QColor());
    drawInto(image);
    // With no shadow colour nothing is blurred at all.
    EXPECT_EQ(renderer.shadowRenderCount(), expected) << "no shadow colour";
}
