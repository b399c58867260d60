/*
 * Builds a fixed view tree under the given root: a dark background, a clipped artwork image, a
 * translucent control bar holding five round icons and a drawn title strip, a rounded clipped
 * badge holding an image, a faded volume image, and one last image view. The image helper paints
 * an antialiased filled ellipse into a transparent bitmap at twice the view's point size. The view
 * helper pairs each bitmap with a contents scale of 2, so one point maps to two pixels. It then
 * hands the new view to its parent and returns the pointer used to style it or add children to it.
 */
#pragma once

#include <QImage>
#include <QPainter>
#include <memory>

#include "toolkit/UIView.h"

// A tree shaped like the player panel: 202 × 263 points, artwork, a dozen image and drawn views.
// Answers the view the benchmarks animate.
inline UIView *buildPanelTree(UIView &root) {
    auto image = [](int width, int height, QColor color) {
        // The bitmap is twice the frame in each direction: a 24 × 24 icon gets a 48 × 48 image,
        // which matches the contents scale of 2 set on its layer.
        QImage made(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
        // Clearing first leaves the corners outside the ellipse transparent instead of holding
        // whatever the new image memory held.
        made.fill(Qt::transparent);
        QPainter painter(&made);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(made.rect());
        return made;
    };
    auto imageView = [&](UIView &parent, QRectF frame, QColor color) {
        auto view = std::make_unique<UIView>(frame);
        view->layer().setContentsScale(2.0);
        // The frame's real width and height are truncated to int here; every frame in this tree is
        // a whole number of points, so nothing is lost.
        view->layer().setContents(image(frame.width(), frame.height(), color));
        return parent.addSubview(std::move(view));
    };

    root.setBackgroundColor(QColor(40, 40, 40));
    UIView *artwork = imageView(root, QRectF(0, 61, 202, 202), QColor(200, 120, 60));
    artwork->setClipsToBounds(true);
    auto bar = std::make_unique<UIView>(QRectF(0, 0, 202, 61));
    bar->setBackgroundColor(QColor(250, 250, 250, 230));
    UIView *controls = root.addSubview(std::move(bar));
    // The icons start at x = 12, 50, 88, 126 and 164, 38 points apart, so the last one ends at
    // 188, inside the 202-point bar.
    for (int i = 0; i < 5; ++i)
        imageView(*controls, QRectF(12 + i * 38, 20, 24, 24), QColor(60, 60, 60));
    auto title = std::make_unique<UIView>(QRectF(10, 4, 182, 14));
    title->setDrawRect([](UIView &view, QPainter &painter, const QRectF &) {
        // The insets shrink the bounds by 3 at the top and bottom and by 40 on the right: a 182 ×
        // 14 title gives a 142 × 8 bar.
        painter.fillRect(view.bounds().adjusted(0, 3, -40, -3), QColor(30, 30, 30));
    });
    controls->addSubview(std::move(title));
    // 141 + 50 = 191 and 202 + 50 = 252, so the badge lies inside the artwork, which spans y 61 to
    // 263.
    auto overlay = std::make_unique<UIView>(QRectF(141, 202, 50, 50));
    overlay->setBackgroundColor(QColor(0, 0, 0, 120));
    overlay->layer().setCornerRadius(8);
    overlay->setClipsToBounds(true);
    UIView *badge = root.addSubview(std::move(overlay));
    // A 5-point inset on each side centres the 40 × 40 image in the 50 × 50 badge.
    imageView(*badge, QRectF(5, 5, 40, 40), QColor(255, 255, 255));
    UIView *volume = imageView(root, QRectF(10, 210, 120, 12), QColor(255, 255, 255, 200));
    volume->setAlpha(0.8);
    // This view is added to the root after all the others, and it is the one the caller animates.
    return imageView(root, QRectF(80, 120, 42, 42), QColor(255, 255, 255, 220));
}
