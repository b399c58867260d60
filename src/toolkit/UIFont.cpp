/*
 * Builds a font from a name such as Helvetica-BoldOblique. A style suffix after the last dash sets
 * the weight and slant, a known family is swapped for its Linux counterpart, and the size becomes
 * a whole pixel size.
 */
#include "toolkit/UIFont.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Families of the other platform that Linux installs under metric-compatible or look-alike
// names; any other family is passed on for fontconfig to match or substitute.
constexpr std::pair<const char *, const char *> kFamilies[] = {
    {"HeitiSC", "Noto Sans CJK SC"},
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
};

struct Style {
    const char *name;
    QFont::Weight weight;
    bool italic;
};

constexpr Style kStyles[] = {
    {"UltraLight", QFont::ExtraLight, false}, {"Thin", QFont::Thin, false},
    {"Light", QFont::Light, false},           {"Regular", QFont::Normal, false},
    {"Roman", QFont::Normal, false},          {"Medium", QFont::Medium, false},
    {"Semibold", QFont::DemiBold, false},     {"Bold", QFont::Bold, false},
    {"Heavy", QFont::ExtraBold, false},       {"Black", QFont::Black, false},
    {"Italic", QFont::Normal, true},          {"Oblique", QFont::Normal, true},
    {"LightItalic", QFont::Light, true},      {"BoldItalic", QFont::Bold, true},
    {"BoldOblique", QFont::Bold, true},
};

}  // namespace

UIFont UIFont::fontWithName(const QString &name, qreal size) {
    UIFont font;
    font.name_ = name;
    // The name and size are kept as given, for example 0.4; the QFont below gets lround(0.4) = 0,
    // raised to the one-pixel minimum.
    font.size_ = size;

    QString family = name;
    QFont::Weight weight = QFont::Normal;
    bool italic = false;
    const qsizetype dash = name.lastIndexOf(u'-');
    // A dash at position 0 is not a separator. An unknown suffix keeps the whole name, dash
    // included, as the family.
    if (dash > 0) {
        const QString styleName = name.mid(dash + 1);
        for (const Style &style : kStyles) {
            // The match ignores case, so Helvetica-boldoblique also gives family Helvetica, Bold
            // weight and italic.
            if (styleName.compare(QLatin1String(style.name), Qt::CaseInsensitive) == 0) {
                family = name.left(dash);
                weight = style.weight;
                italic = style.italic;
                break;
            }
        }
    }
    // Only exact, case-sensitive family names are swapped, and only after the style suffix has
    // been stripped.
    for (const auto &[theirs, ours] : kFamilies) {
        if (family == QLatin1String(theirs)) {
            family = QLatin1String(ours);
            break;
        }
    }

    font.font_.setFamily(family);
    font.font_.setWeight(weight);
    font.font_.setItalic(italic);
    // Sizes are whole points in practice; QFont takes no fractional pixel size.
    font.font_.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return font;
}
