#pragma once

#include <QFont>
#include <QString>

// A font named as on the other platform ("HeitiSC-Light", "Arial-Bold"), at a size in points,
// resolved to an installed family. The part after the last '-' names the weight; fontconfig
// answers the nearest installed weight when the exact one is missing.
class UIFont {
public:
    UIFont() = default;
    static UIFont fontWithName(const QString &name, qreal size);

    const QString &name() const { return name_; }
    qreal size() const { return size_; }
    // The font to lay text out with; its pixel size is the size in points, a point being one
    // pixel at the standard backing scale.
    const QFont &qFont() const { return font_; }

    bool operator==(const UIFont &other) const {
        return name_ == other.name_ && size_ == other.size_;
    }

private:
    QString name_;
    qreal size_ = 0;
    QFont font_;
};
