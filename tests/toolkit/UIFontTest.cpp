/*
 * Tests of UIFont::fontWithName and of UIAttributedString's code tables. The parameterised cases
 * map interface font names to installed families, skipping any family that is absent. They compare
 * the face Qt picks with nearestInstalledStyle, which searches the family's upright styles by
 * weight distance. Other tests check that an unknown family keeps its name, weight, italic flag
 * and whole pixel size, and that alignment and line-break codes outside their ranges fall back to
 * a fixed default.
 */
#include "toolkit/UIAttributedString.h"
#include "toolkit/UIFont.h"

#include <gtest/gtest.h>
#include <QFontDatabase>
#include <QFontInfo>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

// The upright installed style of a family whose weight is nearest to the one asked for.
QString nearestInstalledStyle(const QString &family, int wanted) {
    // Only a strictly smaller distance replaces the current pick, so of two styles equally far
    // from the wanted weight, the first one listed wins. A family with no upright style gives an
    // empty string.
    QString nearest;
    int distance = std::numeric_limits<int>::max();
    for (const QString &style : QFontDatabase::styles(family)) {
        if (QFontDatabase::italic(family, style)) {
            continue;
        }
        // Weights from QFontDatabase are compared on the same scale as QFont::Weight. Asking for
        // Light from a family with only Regular and Bold therefore picks Regular, the nearer of
        // the two.
        const int weight = QFontDatabase::weight(family, style);
        if (std::abs(weight - wanted) < distance) {
            distance = std::abs(weight - wanted);
            nearest = style;
        }
    }
    return nearest;
}

struct FontCase {
    const char *name;
    const char *family;
    QFont::Weight weight;
};

class UIFontMapTest : public testing::TestWithParam<FontCase> {};

}  // namespace

TEST_P(UIFontMapTest, InterfaceNameResolvesToTheInstalledFamilyAndNearestWeight) {
    const FontCase c = GetParam();
    const QString family = QString::fromLatin1(c.family);
    // A missing family skips the case instead of failing it, since the result depends on which
    // fonts the machine has.
    if (!QFontDatabase::hasFamily(family)) {
        GTEST_SKIP() << c.family << " is not installed";
    }
    // 12 is a whole number of pixels, so the resolved pixel size must come out exactly 12.
    const UIFont font = UIFont::fontWithName(QString::fromLatin1(c.name), 12);
    const QFontInfo resolved(font.qFont());
    EXPECT_EQ(resolved.family(), family);
    // Qt reports the weight asked for; the style names the face actually chosen.
    EXPECT_EQ(resolved.styleName(), nearestInstalledStyle(family, c.weight));
    // None of these names asks for italic, so an italic face would mean a wrong match.
    EXPECT_FALSE(resolved.italic());
    EXPECT_EQ(resolved.pixelSize(), 12);
}

// The names the interface uses; fonts-noto-cjk alone has no Light or Medium, so those fall to
// Regular unless fonts-noto-cjk-extra is installed.
INSTANTIATE_TEST_SUITE_P(
    InterfaceFonts, UIFontMapTest,
    testing::Values(FontCase{"HeitiSC-Light", "Noto Sans CJK SC", QFont::Light},
                    FontCase{"HeitiSC-Medium", "Noto Sans CJK SC", QFont::Medium},
                    FontCase{"Arial-Bold", "Liberation Sans", QFont::Bold},
                    FontCase{"Helvetica-Light", "Liberation Sans", QFont::Light},
                    FontCase{"Helvetica", "Liberation Sans", QFont::Normal}));

TEST(UIFontTest, UnknownFamilyIsPassedOnWithItsWeight) {
    // The BoldItalic suffix becomes bold weight plus italic, 13.4 comes out as pixel size 13, and
    // name() keeps the full string given.
    const UIFont font = UIFont::fontWithName(QStringLiteral("Nowhere Sans-BoldItalic"), 13.4);
    EXPECT_EQ(font.qFont().family(), QStringLiteral("Nowhere Sans"));
    EXPECT_EQ(font.qFont().weight(), QFont::Bold);
    EXPECT_TRUE(font.qFont().italic());
    EXPECT_EQ(font.qFont().pixelSize(), 13);
    EXPECT_EQ(font.name(), QStringLiteral("Nowhere Sans-BoldItalic"));

    // A suffix that names no style is part of the family.
    EXPECT_EQ(UIFont::fontWithName(QStringLiteral("Noto-Sans"), 12).qFont().family(),
              QStringLiteral("Noto-Sans"));
}

TEST(UIAttributedStringTest, CodesMapToModesAndOutOfRangeCodesFallBack) {
    // Codes 0 to 3 select the alignments in order. 4 and −1 lie on either side of that range and
    // both give Left.
    const std::pair<int, UITextAlignment> alignments[] = {
        {0, UITextAlignment::Left},  {1, UITextAlignment::Centred},
        {2, UITextAlignment::Right}, {3, UITextAlignment::Justified},
        {4, UITextAlignment::Left},  {-1, UITextAlignment::Left}};
    for (const auto &[code, alignment] : alignments) {
        EXPECT_EQ(UIAttributedString::alignmentForCode(code), alignment) << code;
    }
    // Codes 0 to 5 select the modes in order. 6 and −3 lie outside and give TruncateTail.
    const std::pair<int, UILineBreakMode> modes[] = {
        {0, UILineBreakMode::WordWrap},       {1, UILineBreakMode::CharacterWrap},
        {2, UILineBreakMode::Clip},           {3, UILineBreakMode::TruncateHead},
        {4, UILineBreakMode::TruncateMiddle}, {5, UILineBreakMode::TruncateTail},
        {6, UILineBreakMode::TruncateTail},   {-3, UILineBreakMode::TruncateTail}};
    for (const auto &[code, mode] : modes) {
        EXPECT_EQ(UIAttributedString::lineBreakModeForCode(code), mode) << code;
    }
}
