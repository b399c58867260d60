#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

namespace ui {

// The tray item's pictures: the "menubar" drawing rasterised at the standard and the double
// scale, and the highlighted alternative shown while one of its menus is open: the drawing used
// as a mask over a fill of the highlighted-text colour, on the highlight colour, which the tray
// cannot draw behind an item itself. A missing or unreadable drawing leaves both icons empty.
//
// Main thread (QImage and QIcon are not shared between threads here).
class OVStatusItemImages {
public:
    // The icon's side in device-independent pixels, the size of a tray slot.
    static constexpr int kSide = 22;

    OVStatusItemImages(const QString &svgPath, const QColor &highlightedText,
                       const QColor &highlight);

    const QIcon &normal() const { return normal_; }
    const QIcon &alternative() const { return alternative_; }

    // The image's alpha as a mask over a fill of `text`, on a rounded fill of `background`; a
    // null image for an image narrower or lower than one pixel.
    static QImage alternativeImage(const QImage &image, const QColor &text,
                                   const QColor &background);

private:
    QIcon normal_;
    QIcon alternative_;
};

}  // namespace ui
