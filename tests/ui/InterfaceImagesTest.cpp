#include <gtest/gtest.h>

#include <QImage>
#include <QSizeF>
#include <QString>
#include <utility>

#include "ui/OVImages.h"

namespace {

struct Drawing {
    const char *name;
    QSizeF points;
};

// Each picture at the size the panel, the browser and the menus draw it at, so none is stretched.
const Drawing kDrawings[] = {
    {"menubar", {22, 22}},
    {"select-menu", {202, 36}},
    {"close-normal", {13, 15}},
    {"close-hover", {13, 15}},
    {"close-pressed", {13, 15}},
    {"start-cover", {202, 193}},
    {"maintitle", {131, 45}},
    {"cover-stroke", {202, 193}},
    {"album-overlay", {202, 193}},
    {"view-album-info-bg", {146, 32}},
    {"cd", {27, 27}},
    {"cd-hover", {27, 27}},
    {"rate-panel", {205, 35}},
    {"star-slot", {15, 15}},
    {"star", {15, 15}},
    {"panel", {202, 35}},
    {"note", {15, 16}},
    {"like-button", {11, 12}},
    {"trash-button", {12, 14}},
    {"play-button", {11, 12}},
    {"pause-button", {10, 14}},
    {"next-button", {15, 10}},
    {"volume-panel", {202, 18}},
    {"volume-bar", {152, 4}},
    {"volume-button", {5, 14}},
    {"shadow", {220, 278}},
    {"artwork-default", {500, 500}},
    {"menu-hover", {200, 27}},
    {"wave_1", {17, 18}},
    {"wave_2", {17, 18}},
    {"wave_3", {17, 18}},
    {"wave_4", {17, 18}},
    {"branch", {10, 16}},
    {"branch-dark", {10, 16}},
};

bool hasVisiblePixel(const QImage &image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) > 0)
                return true;
    }
    return false;
}

// A missing file, a size that does not match where the picture is drawn, or a drawing made only
// of elements the SVG renderer skips (filters, masks, text without the font) shows up here.
TEST(InterfaceImagesTest, EveryPictureLoadsAtItsDrawnSizeAndShowsSomething) {
    for (const Drawing &drawing : kDrawings) {
        SCOPED_TRACE(drawing.name);
        const UIImagePair &pair = ui::OVImages::named(QString::fromLatin1(drawing.name));
        ASSERT_FALSE(pair.isNull());
        EXPECT_EQ(std::make_pair(pair.size().width(), pair.size().height()),
                  std::make_pair(drawing.points.width(), drawing.points.height()));
        for (const double scale : {1.0, 2.0}) {
            const QImage &image = pair.imageForScale(scale);
            EXPECT_EQ(image.width(), qRound(drawing.points.width() * scale));
            EXPECT_TRUE(hasVisiblePixel(image)) << "nothing drawn at scale " << scale;
        }
    }
}

}  // namespace
