/*
 * Checks the layout of the lyrics text view. The backdrop is the text frame widened by 20 pixels
 * on each side, spans the view's height and is centred across it. After a frame change,
 * layoutIfNeeded centres the text again. An overlong line is cut to one line ending in an
 * ellipsis, with its backdrop kept inside the view. Backslashes are removed from the text, and
 * absent or empty text leaves no backdrop.
 */
#include "visualizers/OVLyricsVisualizerTextView.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using visualizers::OVLyricsVisualizerTextView;

const QRectF kWindow(0, 0, 1000, 60);

}  // namespace

TEST(OVLyricsVisualizerTextViewTest, BackdropSpansTheTextAndAMarginCentredInTheView) {
    OVLyricsVisualizerTextView view(kWindow);
    view.setText(QStringLiteral("Short line"));
    const QRectF text = view.textFrame();
    const QRectF box = view.backdropRect();
    ASSERT_GT(text.width(), 0);
    EXPECT_LT(text.width(), 400);
    // The 40 is 20 pixels of margin on each side of the text.
    EXPECT_EQ(box.width(), text.width() + 40);
    EXPECT_EQ(box.left(), text.left() - 20);
    EXPECT_EQ(box.height(), 60);
    EXPECT_EQ(box.top(), 0);
    // Centred: the same space on either side, to the rounding of a pixel.
    EXPECT_NEAR(box.left(), kWindow.right() - box.right(), 1.0);
    EXPECT_NEAR(text.center().y(), 30, 0.5);
    EXPECT_EQ(view.lines(), QStringList{QStringLiteral("Short line")});
}

TEST(OVLyricsVisualizerTextViewTest, TheTextIsCentredAgainWhenTheViewChangesSize) {
    OVLyricsVisualizerTextView view(QRectF(0, 0, 640, 480));
    view.setText(QStringLiteral("Set before the window had its size"));
    view.setFrame(kWindow);
    // Geometry is read only after layoutIfNeeded, so it reflects the new 1000 by 60 frame rather
    // than the 640 by 480 one the text was set in.
    view.layoutIfNeeded();
    const QRectF box = view.backdropRect();
    EXPECT_NEAR(box.left(), kWindow.right() - box.right(), 1.0);
    EXPECT_NEAR(view.textFrame().center().y(), 30, 0.5);
    EXPECT_EQ(box.height(), 60);
}

TEST(OVLyricsVisualizerTextViewTest, ALongLineIsCutAtTheEndAndItsBoxStaysInTheView) {
    OVLyricsVisualizerTextView view(kWindow);
    QString line;
    for (int i = 0; i < 12; ++i) {
        line += QStringLiteral("A very long line of lyrics ");
    }
    view.setText(line);
    const QRectF text = view.textFrame();
    // The text keeps a 10-pixel inset on each side, so its width is at most 1000 - 2 × 10 = 980.
    EXPECT_LE(text.width(), 980);
    EXPECT_GE(text.left(), 10);
    EXPECT_LE(text.right(), 990);
    // The widened box is clipped to the window. For example, text starting at x = 10 would put the
    // box at -10, and the intersection moves its left edge to 0.
    EXPECT_EQ(view.backdropRect(),
              QRectF(text.left() - 20, 0, text.width() + 40, 60).intersected(kWindow));
    ASSERT_EQ(view.lines().size(), 1);
    EXPECT_TRUE(view.lines()[0].endsWith(QStringLiteral("\u2026")));
    EXPECT_GE(view.backdropRect().left(), 0);
    EXPECT_LE(view.backdropRect().right(), 1000);
}

TEST(OVLyricsVisualizerTextViewTest, TextIsShownWithoutBackslashesAndNothingClearsIt) {
    OVLyricsVisualizerTextView view(kWindow);
    // The literal holds It\'s a \"song\", and the view drops each backslash.
    view.setText(QStringLiteral("It\\'s a \\\"song\\\""));
    EXPECT_EQ(view.text(), QStringLiteral("It's a \"song\""));
    EXPECT_EQ(view.lines(), QStringList{QStringLiteral("It's a \"song\"")});

    // Both an absent value and an empty string count as no text.
    for (const std::optional<QString> &none :
         {std::optional<QString>(), std::optional(QString())}) {
        view.setText(none);
        EXPECT_TRUE(view.backdropRect().isEmpty());
    }
}
